// KytInput: a caption and a line edit bound to one text value.
#pragma once

#include <widgetry/kyt_view.h>

#include <QLineEdit>
#include <QPointer>

namespace Kyt {

// Only the user's edits are written back (each as DataChangeModify of the
// view's full id); refreshes from data are not reported.
class WIDGETRY_EXPORT KytInput : public KytViewImpl {
    Q_OBJECT

public:
    KytInput();
    KytInput(const KytInput& other);
    ~KytInput() override;

    void InitSelf(const QJsonObject& descriptor) override;
    bool UpdateViewSelf(const QString& id) override;

    QLineEdit* Edit() const { return m_edit; }

private:
    QPointer<QLineEdit> m_edit;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytInput)
