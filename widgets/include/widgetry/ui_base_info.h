// UIBaseInfo: the keys every view descriptor may carry.
//
// A view descriptor is a JSON object; a descriptor library is a JSON object
// of descriptors by name. A view reads this record and, where it has one,
// its own role record from the same descriptor object.
#pragma once

#include <widgetry/export.h>

#include "qserializer.h"

namespace Kyt {

class WIDGETRY_EXPORT UIBaseInfo : public QSerializer {
    Q_GADGET
    QS_SERIALIZABLE

    QS_FIELD(fixed_width, QString);       // pixels, decimal; empty: not fixed
    QS_FIELD(fixed_height, QString);      // pixels, decimal; empty: not fixed
    QS_FIELD(object_name, QString);       // Qt object name (style sheets, FindWidget)
    QS_FIELD(type, QString);              // registered view class, "KytLabel" or "Kyt::KytLabel"
    QS_FIELD(data, QString);              // data id relative to the parent's
    QS_FIELD(text, QString);              // caption text id
    QS_FIELD(tooltip, QString);           // carried, not applied
    QS_FIELD(ui_info_file, QString);      // JSON file whose object is the library of the children
    QS_FIELD(visible_condition, QString); // shows or hides the view
    QS_FIELD(enable_condition, QString);  // enables or disables the view
    QS_FIELD(create_condition, QString);  // false: the view is not created at all
    QS_FIELD(pos_id, QString);            // position id, the other key of FindWidget
    QS_FIELD(children, QVector<QString>); // names of the child descriptors, in display order
    QS_FIELD(quick_locate_text, QVector<QString>); // carried, not interpreted

public:
    UIBaseInfo();
    UIBaseInfo(const UIBaseInfo& other);
    UIBaseInfo(UIBaseInfo&& other);
    UIBaseInfo& operator=(const UIBaseInfo& other);
    UIBaseInfo& operator=(UIBaseInfo&& other);
    ~UIBaseInfo() override;
};

} // namespace Kyt
