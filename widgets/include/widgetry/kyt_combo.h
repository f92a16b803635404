// KytCombo: a combo box whose candidates come from the descriptor or from data.
//
// Candidates are a JSON object: the member names are the items' texts (listed
// in the object's order, sorted by name), the member values their data. The
// current item is the one whose data equals the view's data value.
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QComboBox>

namespace Kyt {

class KytComboRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(candidates_data_id, QString); // full data id of a candidates object; wins over "candidates"
    QS_FIELD(candidates, QJsonObject);     // candidates given in the descriptor
};

// Only the user's choice is written back. Refilling the candidates and
// following the data are programmatic changes that must not write: a refill
// passes through "no item" and the first candidate, and writing those would
// replace the value the user chose.
class WIDGETRY_EXPORT KytCombo : public KytViewImpl {
    Q_OBJECT

public:
    KytCombo();
    KytCombo(const KytCombo& other);
    ~KytCombo() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    QComboBox* ComboBox() const { return m_combo; }

private:
    void UpdateComboInfo();
    void SelectFromData();

    KytComboRole m_role;
    QComboBox* m_combo = nullptr;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytCombo)
