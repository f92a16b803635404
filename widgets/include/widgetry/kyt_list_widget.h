// KytListWidget: a vertical list whose rows are child views named by the
// descriptor's "listitems".
#pragma once

#include <widgetry/kyt_view.h>

#include "qserializer.h"

#include <QListWidget>

namespace Kyt {

class KytListWidgetItemRole : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(listitems, QVector<QString>); // keys of the row descriptors in the library
};

class WIDGETRY_EXPORT KytListWidget : public KytViewImpl {
    Q_OBJECT

public:
    KytListWidget();
    KytListWidget(const KytListWidget& other);
    ~KytListWidget() override;

    void InitSelf(const QJsonObject& descriptor) override;
    // Builds the rows from "listitems" instead of "children".
    void InitChildren(const UIBaseInfo& info, const QJsonObject& library) override;

    QListWidget* getListWidget() const { return m_list; }
    // Does nothing: the rows are built once.
    void Reset();

private:
    void CreateListItem(QListWidget* list, const KytListWidgetItemRole& role, const QJsonObject& library);

    KytListWidgetItemRole m_role;
    QListWidget* m_list = nullptr;
};

} // namespace Kyt

Q_DECLARE_METATYPE(Kyt::KytListWidget)
