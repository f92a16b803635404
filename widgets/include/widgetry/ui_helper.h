// UIHelper: creating views by class name and loading descriptor libraries.
#pragma once

#include <widgetry/export.h>

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Kyt {

class KytView;

class WIDGETRY_EXPORT UIHelper {
public:
    // A default-constructed view of the class registered under name (short or
    // qualified, see Widgetry::RegisterView); empty when name is not a
    // registered view class.
    static std::shared_ptr<KytView> CreateKytViewByName(const QString& name);

    // out = the member key of library as an object (empty when it is no
    // object); false, out unchanged, when library has no such member.
    static bool GetUiInfoByKey(const QJsonObject& library, const QString& key, QJsonObject& out);

    // Reads a descriptor library from a file. A file in the application's
    // folder under path without its colons wins over path itself, so
    // ":/ui/panel.json" is first looked for as <app folder>/ui/panel.json.
    // False, out unchanged, when neither can be read as a regular file; true
    // otherwise, out empty when the text is not a JSON object.
    static bool LoadUiInfoFromFile(const QString& path, QJsonObject& out);
};

} // namespace Kyt
