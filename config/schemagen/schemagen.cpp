// profilery_schemagen: builds a schema set of the built-in database from the
// engine's bundled setting definitions and an overlay of the configuration
// side's own fields, so that the defaults the suite shows are the defaults the
// engine was written for, with no second copy to keep in step.
//
//   profilery_schemagen <definition.def.json> <overlay.json> <output.json> [--listed-only]
//
// The definition file is read as the importer of an older installation reads
// one (type, default, unit and category of every setting). The overlay is a
// schema set whose items add what a definition file does not carry: value
// expressions, bounds, narrower type words, and the settings that only the
// configuration side knows (those give every field themselves). An overlay
// item of an engine setting may not change its default, and may change its
// type only to a narrower word of the same kind; the one default it may write
// in another form is an optional extruder's "-1" for the engine's 0 (see
// sameDefault). Without --listed-only every setting of the definition file
// goes into the output; with it, only the keys that the overlay lists.
//
// Any conflict stops the build with a line naming the key.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <set>
#include <tuple>
#include <utility>

#include "profilery/config_db_helper.h"
#include "profilery/config_set.h"
#include "Slice/setting_choices.h"
#include "velmor_import.h"

using Kyt::ConfigSet;
using Kyt::SchemaItem;

namespace
{

//! Type words of the evaluator's table.
const QSet<QString> kTypeWords = { "str", "enum", "int", "float", "bool", "extruder", "optional_extruder",
                                   "[int]", "polygon", "polygons", "gcode" };

//! Narrower words an overlay may give an engine setting: (definition's word, overlay's word).
const std::set<std::pair<QString, QString>> kRefinements = {
    { "str", "gcode" },              // multi-line machine code
    { "str", "[int]" },              // bracketed lists of angles
    { "extruder", "optional_extruder" }, // -1: the model's own extruder
};

int g_errors = 0;

/*!
 * The literal numeric bounds a definition file gives its settings (nested
 * under "settings" and "children"), by key: the command line checks values
 * against them, the schemas carry the overlay's, and the two must agree.
 */
void collectDefinitionBounds(const QJsonObject& settings, QHash<QString, std::pair<QJsonValue, QJsonValue>>& bounds)
{
    for (auto entry = settings.constBegin(); entry != settings.constEnd(); ++entry)
    {
        const QJsonObject setting = entry.value().toObject();
        if (setting.contains("minimum_value") || setting.contains("maximum_value"))
        {
            bounds.insert(entry.key(), { setting.value("minimum_value"), setting.value("maximum_value") });
        }
        collectDefinitionBounds(setting.value("children").toObject(), bounds);
    }
}

/*!
 * The words of every enumeration a definition file lists ("options"), by key.
 * The command line refuses other words by them; the configuration library
 * refuses other words by its own table of choices, which must name the same.
 */
void collectDefinitionOptions(const QJsonObject& settings, QHash<QString, QStringList>& options)
{
    for (auto entry = settings.constBegin(); entry != settings.constEnd(); ++entry)
    {
        const QJsonObject setting = entry.value().toObject();
        const QJsonObject words = setting.value("options").toObject();
        if (! words.isEmpty())
        {
            options.insert(entry.key(), words.keys());
        }
        collectDefinitionOptions(setting.value("children").toObject(), options);
    }
}

//! A definition's bound as text: a JSON number as the shortest text that reads back the same.
QString boundText(const QJsonValue& bound)
{
    return bound.isDouble() ? QString::number(bound.toDouble(), 'g', QLocale::FloatingPointShortest) : bound.toString();
}

void fail(const QString& text)
{
    std::fprintf(stderr, "profilery_schemagen: %s\n", qPrintable(text));
    ++g_errors;
}

/*!
 * Whether an overlay's default means what the engine's default means. An
 * optional extruder's "-1" resolves to the context extruder: the model's
 * extruder, else the main extruder, which is 0 in the composition a machine
 * starts with. So it is the engine's 0 there, and it follows the user's choice
 * when another extruder is the main one, where a literal 0 would name an
 * extruder the composition does not use. A plain "extruder" has no such
 * reading: its "-1" is the slave extruder, extruder 1 on a dual printer.
 */
bool sameDefault(const SchemaItem& overlay, const SchemaItem& engine)
{
    if (overlay.default_value == engine.default_value)
    {
        return true;
    }
    const QString type = overlay.type.isEmpty() ? engine.type : overlay.type;
    return type == "optional_extruder" && overlay.default_value == "-1" && engine.default_value == "0";
}

bool isLiteralNumber(const QString& text, double& number)
{
    bool ok = false;
    number = text.trimmed().toDouble(&ok);
    return ok;
}

//! A default outside literal bounds is a fault of the overlay or the definition.
void checkBounds(const QString& key, const SchemaItem& item)
{
    double value = 0;
    double bound = 0;
    if (! isLiteralNumber(item.default_value, value))
    {
        return;
    }
    if (isLiteralNumber(item.minimum_value, bound) && value < bound)
    {
        fail(QString("%1: the default %2 lies below the minimum %3").arg(key, item.default_value, item.minimum_value));
    }
    if (isLiteralNumber(item.maximum_value, bound) && value > bound)
    {
        fail(QString("%1: the default %2 lies above the maximum %3").arg(key, item.default_value, item.maximum_value));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 4 || arguments.size() > 5 || (arguments.size() == 5 && arguments[4] != "--listed-only"))
    {
        std::fprintf(stderr, "usage: profilery_schemagen <definition.def.json> <overlay.json> <output.json> [--listed-only]\n");
        return 2;
    }
    const QString definitionPath = arguments[1];
    const QString overlayPath = arguments[2];
    const QString outputPath = arguments[3];
    const bool listedOnly = arguments.size() == 5;

    ConfigSet definition;
    if (! Kyt::ReadDefinitionFile(definitionPath, definition) || definition.Schemas.isEmpty())
    {
        fail(definitionPath + ": not a definition file with settings");
        return 1;
    }
    QJsonObject overlayObject;
    if (! ConfigDbHelper::ReadFile(overlayPath, overlayObject) || overlayObject.isEmpty())
    {
        fail(overlayPath + ": not a JSON object");
        return 1;
    }
    QJsonObject definitionObject;
    QHash<QString, std::pair<QJsonValue, QJsonValue>> definitionBounds;
    if (ConfigDbHelper::ReadFile(definitionPath, definitionObject))
    {
        collectDefinitionBounds(definitionObject.value("settings").toObject(), definitionBounds);
        QHash<QString, QStringList> definitionOptions;
        collectDefinitionOptions(definitionObject.value("settings").toObject(), definitionOptions);
        for (auto entry = definitionOptions.constBegin(); entry != definitionOptions.constEnd(); ++entry)
        {
            const QStringList* choices = Kyt::SettingChoices(entry.key());
            if (choices == nullptr)
            {
                continue; // a word the configuration library leaves open (the G-code flavour)
            }
            QStringList ours = *choices;
            QStringList theirs = entry.value();
            ours.sort();
            theirs.sort();
            if (ours != theirs)
            {
                fail(QString("%1: the definition's options %2 differ from the configuration's choices %3")
                         .arg(entry.key(), theirs.join(", "), ours.join(", ")));
            }
        }
    }
    ConfigSet output;
    output.Init(overlayObject);
    // Which fields an overlay item gives, as written (an empty default is a default).
    const QJsonObject overlayItems = overlayObject.value("Schemas").toObject();

    for (auto entry = output.Schemas.begin(); entry != output.Schemas.end(); ++entry)
    {
        const QString& key = entry.key();
        SchemaItem& item = entry.value();
        const QJsonObject written = overlayItems.value(key).toObject();
        const auto engine = definition.Schemas.constFind(key);
        if (engine != definition.Schemas.constEnd())
        {
            if (written.contains("default_value") && ! sameDefault(item, *engine))
            {
                fail(QString("%1: the overlay's default %2 differs from the engine's %3")
                         .arg(key, item.default_value, engine->default_value));
            }
            if (! item.type.isEmpty() && item.type != engine->type && kRefinements.count({ engine->type, item.type }) == 0)
            {
                fail(QString("%1: the engine reads it as %2, the overlay calls it %3").arg(key, engine->type, item.type));
            }
            const auto bounds = definitionBounds.constFind(key);
            if (bounds != definitionBounds.constEnd())
            {
                for (const auto& [name, theirs, ours] : { std::tuple{ "minimum", bounds->first, item.minimum_value }, std::tuple{ "maximum", bounds->second, item.maximum_value } })
                {
                    double defined = 0;
                    double overlaid = 0;
                    if (isLiteralNumber(boundText(theirs), defined) && isLiteralNumber(ours, overlaid) && defined != overlaid)
                    {
                        fail(QString("%1: the definition's %2 %3 differs from the overlay's %4").arg(key, name, boundText(theirs), ours));
                    }
                }
            }
            item.Inherit(*engine);
        }
        else
        {
            for (const char* field : { "type", "category", "default_value" })
            {
                if (! written.contains(field))
                {
                    fail(QString("%1: a setting the engine does not define needs its %2").arg(key, field));
                }
            }
        }
    }
    if (! listedOnly)
    {
        for (auto engine = definition.Schemas.constBegin(); engine != definition.Schemas.constEnd(); ++engine)
        {
            if (! output.Schemas.contains(engine.key()))
            {
                output.Schemas.insert(engine.key(), engine.value());
            }
        }
    }
    for (auto entry = output.Schemas.constBegin(); entry != output.Schemas.constEnd(); ++entry)
    {
        if (! kTypeWords.contains(entry->type))
        {
            fail(QString("%1: the type word '%2' is not one the evaluator knows").arg(entry.key(), entry->type));
        }
        if (entry->category.isEmpty())
        {
            fail(entry.key() + ": no category");
        }
        checkBounds(entry.key(), entry.value());
    }
    if (g_errors != 0)
    {
        return 1;
    }
    if (! ConfigDbHelper::WriteFile(outputPath, output.toJson()))
    {
        fail(outputPath + ": cannot be written");
        return 1;
    }
    return 0;
}
