// Import of an older installation: material and quality profiles, the
// template folders they come from, and the table of material setting names.
#include "velmor_import.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "ini_text.h"
#include "json_object_file.h"
#include "log_text.h"
#include "profilery/slice_config_records.h"

namespace Kyt
{

namespace
{

std::mutex g_labelMutex;
std::map<QString, QString> g_labels; // setting name in material files → setting key

//! Profile file names of a template folder with the profile name each gives.
std::vector<std::pair<QString, QString>> ListProfiles(const QString& installFolder, const VelmorMetaItem& templateItem,
                                                      const char* filter)
{
    std::vector<std::pair<QString, QString>> profiles;
    const QDir folder(installFolder + templateItem.path);
    if (! folder.exists())
    {
        return profiles;
    }
    for (const QString& file : folder.entryList({ QLatin1String(filter) }))
    {
        QString name = file;
        if (! templateItem.surfix.isEmpty())
        {
            name.remove(templateItem.surfix);
        }
        if (! templateItem.prefix.isEmpty())
        {
            name.remove(templateItem.prefix);
        }
        profiles.emplace_back(file, name);
    }
    return profiles;
}

//! The path of a listed profile file: the name the folder listed, whatever
//! the profile's key becomes.
QString ProfilePath(const VelmorMetaItem& templateItem, const QString& file)
{
    const QString folder = templateItem.path;
    return folder.endsWith(QLatin1Char('/')) ? folder + file : folder + QLatin1Char('/') + file;
}

//! How deep a material file's elements may nest. Real ones nest six or
//! seven levels; the tree builder recurses once per level, so a file nested
//! tens of thousands deep would end the program on its stack.
constexpr int kMaxMaterialDepth = 100;
//! Most attributes one element may carry. Real ones carry one or two; the
//! readers check each new attribute against all before it.
constexpr int kMaxMaterialAttributes = 256;
//! Most characters the entities of a material file may add to it. Real
//! files declare none; the tree builder expands them without a bound.
constexpr qint64 kMaxEntityCharacters = 1024 * 1024;
//! Most entities a material file may declare, and how deep they may nest.
constexpr int kMaxEntities = 1000;
constexpr int kMaxEntityNesting = 32;
//! The largest material file read, in bytes (real ones hold tens of kB).
constexpr qint64 kMaxMaterialFileBytes = 16 * 1024 * 1024;
//! The largest quality profile read, in bytes (real ones hold a few hundred).
constexpr qint64 kMaxQualityFileBytes = 16 * 1024 * 1024;

//! The name of an entity reference starting at text[at] ("&name;"), empty
//! when there is none (character references and a bare "&" give none).
QString ReferenceAt(const QString& text, int at, int& end)
{
    end = text.indexOf(QLatin1Char(';'), at + 1);
    if (end < 0 || end - at > 256)
    {
        end = at;
        return QString();
    }
    const QString name = text.mid(at + 1, end - at - 1);
    if (name.isEmpty() || name.startsWith(QLatin1Char('#')))
    {
        return QString();
    }
    return name;
}

/*!
 * How many characters the references to declared entities in \p text
 * expand to (at most the bound + 1), or -1 when a reference leads back to
 * itself or nests deeper than kMaxEntityNesting. \p sizes caches entities.
 */
qint64 ExpandedCharacters(const QString& text, const std::map<QString, QString>& values,
                          std::map<QString, qint64>& sizes, std::vector<QString>& path)
{
    qint64 total = 0;
    for (int at = text.indexOf(QLatin1Char('&')); at >= 0; at = text.indexOf(QLatin1Char('&'), at + 1))
    {
        int end = at;
        const QString name = ReferenceAt(text, at, end);
        const auto value = values.find(name);
        if (value == values.end())
        {
            continue;
        }
        auto known = sizes.find(name);
        if (known == sizes.end())
        {
            if (std::find(path.begin(), path.end(), name) != path.end()
                || static_cast<int>(path.size()) >= kMaxEntityNesting)
            {
                return -1;
            }
            path.push_back(name);
            const qint64 inner = ExpandedCharacters(value->second, values, sizes, path);
            path.pop_back();
            if (inner < 0)
            {
                return -1;
            }
            known = sizes.emplace(name, std::min(kMaxEntityCharacters + 1, value->second.size() + inner)).first;
        }
        total = std::min(kMaxEntityCharacters + 1, total + known->second);
        at = end;
    }
    return total;
}

/*!
 * Why the tree builder must not be given a material file's text, empty when
 * it may: an element with more than kMaxMaterialAttributes attributes,
 * entities that would add more than kMaxEntityCharacters characters or hold
 * markup, elements nested deeper than kMaxMaterialDepth, or any error of the
 * stream reader (the tree builder reads the same text with other rules, so
 * what the stream reader could not read is not checked and is refused).
 * Linear in the text.
 */
QString MaterialTextProblem(const QByteArray& text)
{
    // Attributes are counted on the raw text first: the stream reader itself
    // takes a time quadratic in the attributes of one element.
    const int n = text.size();
    for (int i = text.indexOf('<'); i >= 0 && i < n; i = text.indexOf('<', i + 1))
    {
        auto skipTo = [&](const char* end, int from) {
            const int found = text.indexOf(end, from);
            return found < 0 ? n : found;
        };
        auto startsAt = [&](const char* what) { return qstrncmp(text.constData() + i, what, qstrlen(what)) == 0; };
        if (startsAt("<!--"))
        {
            i = skipTo("-->", i + 4);
            continue;
        }
        if (startsAt("<![CDATA["))
        {
            i = skipTo("]]>", i + 9);
            continue;
        }
        if (i + 1 < n && (text.at(i + 1) == '?' || text.at(i + 1) == '!'))
        {
            continue;
        }
        int attributes = 0;
        char quote = 0;
        int j = i + 1;
        for (; j < n; ++j)
        {
            const char c = text.at(j);
            if (quote != 0)
            {
                quote = c == quote ? 0 : quote;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '=')
            {
                ++attributes;
            }
            else if (c == '>')
            {
                break;
            }
        }
        if (attributes > kMaxMaterialAttributes)
        {
            return QStringLiteral("an element carries more than %1 attributes").arg(kMaxMaterialAttributes);
        }
        i = j;
    }

    QXmlStreamReader reader(text);
    int depth = 0;
    while (! reader.atEnd())
    {
        switch (reader.readNext())
        {
        case QXmlStreamReader::DTD:
        {
            // Checked before the reader expands any of them in the content.
            const QXmlStreamEntityDeclarations declarations = reader.entityDeclarations();
            if (declarations.size() > kMaxEntities)
            {
                return QStringLiteral("it declares more than %1 entities").arg(kMaxEntities);
            }
            std::map<QString, QString> values;
            for (const QXmlStreamEntityDeclaration& declaration : declarations)
            {
                if (declaration.value().contains(QLatin1Char('<')))
                {
                    return QStringLiteral("the entity \"%1\" holds markup").arg(declaration.name().toString());
                }
                values.emplace(declaration.name().toString(), declaration.value().toString());
            }
            std::map<QString, qint64> sizes;
            std::vector<QString> path;
            const qint64 added = ExpandedCharacters(QString::fromUtf8(text), values, sizes, path);
            if (added < 0)
            {
                return QStringLiteral("its entities refer to themselves or nest too deeply");
            }
            if (added > kMaxEntityCharacters)
            {
                return QStringLiteral("its entities expand to more than %1 characters").arg(kMaxEntityCharacters);
            }
            break;
        }
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxMaterialDepth)
            {
                return QStringLiteral("elements nested deeper than %1 levels").arg(kMaxMaterialDepth);
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
    {
        return QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
    }
    return QString();
}

QDomElement FirstDescendant(const QDomElement& root, const char* name)
{
    return root.elementsByTagName(QLatin1String(name)).item(0).toElement();
}

QString ChildText(const QDomElement& parent, const char* name)
{
    return parent.isNull() ? QString() : parent.firstChildElement(QLatin1String(name)).text();
}

} // namespace

void InitMaterialLabelTable()
{
    static const char* const entries[][2] = {
        { "density", "material_density" },
        { "diameter", "material_diameter" },
        { "hardware compatible", "hardware_compatible" },
        { "print temperature", "material_print_temperature" },
        { "heated bed temperature", "material_bed_temperature" },
        { "standby temperature", "material_standby_temperature" },
        { "middle temperature", "middle_material_temperature" },
        { "print cooling", "cool_fan_speed" },
        { "initial fan speed", "cool_fan_speed_0" },
        { "raft fan speed", "raft_fan_speed" },
        { "raft top fan speed", "raft_surface_fan_speed" },
        { "raft middle fan speed", "raft_interface_fan_speed" },
        { "raft base fan speed", "raft_base_fan_speed" },
        { "retraction speed", "retraction_speed" },
        { "retraction retract speed", "retraction_retract_speed" },
        { "retraction prime speed", "retraction_prime_speed" },
        { "chamber temperature", "chamber_temperature" },
        { "retraction amount", "retraction_amount" },
        { "retraction compensation amount", "retraction_compensation_amount" },
        { "couter xy compensation size", "xy_contour_compensation_size" },
        { "hole xy compensation size", "xy_hole_compensation_size" },
        { "x size compensation ratio", "x_size_compensation_ratio" },
        { "y size compensation ratio", "y_size_compensation_ratio" },
        { "z size compensation ratio", "z_size_compensation_ratio" },
        { "support roof density", "support_roof_density" },
        { "support roof speed", "speed_support_roof" },
        { "support floor speed", "speed_support_bottom" },
        { "support interface speed", "speed_support_interface" },
        { "material flow", "material_flow" },
        { "wall flow", "wall_material_flow" },
        { "z offset overlap coefficient", "z_offset_overlap_coefficient" },
        { "nozzle switch retraction distance", "switch_extruder_retraction_amount" },
        { "nozzle switch retract speed", "switch_extruder_retraction_speed" },
        { "nozzle switch prime speed", "switch_extruder_prime_speed" },
        { "bottom speed", "speed_bottom" },
        { "layer height", "layer_height" },
        { "initital layer height", "layer_height_0" },
        { "raft air gap", "raft_airgap" },
        { "support infill rate", "support_infill_rate" },
        { "support bottom distance", "support_bottom_distance" },
        { "raft extra margin", "raft_margin" },
        { "infill density", "infill_sparse_density" },
        { "infill speed", "speed_infill" },
        { "infill overlap percent", "infill_overlap" },
        { "skin overlap percent", "skin_top_overlap" },
        { "skin top overlap percent", "skin_top_overlap" },
        { "skin bottom overlap percent", "skin_bottom_overlap" },
        { "support overhang angle", "support_overhang_angle" },
        { "enable support floor", "support_bottom_enable" },
        { "support speed", "speed_support" },
        { "enable extruder interval cleanup", "enable_extruder_interval_cleanup" },
        { "max interval extrusion value", "max_interval_extrusion_value" },
        { "top layers", "top_layers" },
        { "minumum extrusion distance window", "retraction_extrusion_window" },
        { "support horizontal expansion", "support_offset" },
        { "wall thickness", "wall_thickness" },
        { "wall line count", "wall_line_count" },
        { "skin top overlap percentage", "skin_top_overlap" },
        { "raft middle line width", "raft_interface_line_width" },
        { "raft middle spacing", "raft_interface_line_spacing" },
        { "top surface skin layers", "roofing_layer_count" },
        { "combing mode", "retraction_combing" },
        { "infill pattern", "infill_pattern" },
        { "support interface pattern", "support_interface_pattern" },
        { "support pattern", "support_pattern" },
        { "supported roof fan speed", "support_roof_fan_speed" },
        { "supported bottom fan speed", "support_bottom_fan_speed" },
        { "supported infill fan speed", "support_infill_fan_speed" },
        { "wall ordering", "inset_direction" },
    };
    std::lock_guard<std::mutex> lock(g_labelMutex);
    for (const auto& entry : entries)
    {
        g_labels[QString::fromLatin1(entry[0])] = QString::fromLatin1(entry[1]);
    }
}

QString MaterialLabelKey(const QString& name)
{
    std::lock_guard<std::mutex> lock(g_labelMutex);
    const auto found = g_labels.find(name);
    return found == g_labels.end() ? QString() : found->second;
}

QString QuotedLiteral(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    // A line break inside single quotes does not parse; it is kept as an escape.
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    escaped.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QStringList ListMaterialProfiles(const QString& installFolder, const VelmorMetaItem& templateItem)
{
    QStringList names;
    for (const auto& profile : ListProfiles(installFolder, templateItem, "*.fdm_material"))
    {
        names << profile.second;
    }
    return names;
}

QStringList ListQualityProfiles(const QString& installFolder, const VelmorMetaItem& templateItem)
{
    QStringList names;
    for (const auto& profile : ListProfiles(installFolder, templateItem, "*.cfg"))
    {
        names << profile.second.toLower();
    }
    return names;
}

bool ImportTemplate(const QString& installFolder, const VelmorMetaItem& templateItem,
                    const std::shared_ptr<ConfigDb>& db)
{
    const bool material = templateItem.type == QLatin1String("MaterialTemplate");
    for (const auto& [file, name] : ListProfiles(installFolder, templateItem, material ? "*.fdm_material" : "*.cfg"))
    {
        VelmorMetaItem item;
        item.path = ProfilePath(templateItem, file);
        item.support_machine = templateItem.support_machine;
        if (material)
        {
            item.type = QStringLiteral("Material");
            item.key = templateItem.key + name;
            item.machine_prefix = templateItem.key;
        }
        else
        {
            // Only the key is lower case: the file keeps the name it was listed under.
            const QString lower = name.toLower();
            item.type = QStringLiteral("Quality");
            item.key = templateItem.key + lower;
            SplitQualityName(lower, templateItem.key, item);
        }
        ImportMetaItem(installFolder, item, db);
    }
    return true;
}

void AddSecondaryMaterials(const QString& displayName, const QString& templateKey, QStringList& list)
{
    if (templateKey == QLatin1String("mervikhx_"))
    {
        return;
    }
    const bool is730 = templateKey == QLatin1String("mervikcore730_");
    const bool is520 =
        templateKey == QLatin1String("mervikcore520m1_") || templateKey == QLatin1String("mervikcore520m2_");
    const bool is420 = templateKey == QLatin1String("mervikcore420_");
    auto add = [&list, &templateKey](const char* name) { list << templateKey + QLatin1String(name); };
    const QString& d = displayName;
    if (d == QLatin1String("PLA"))
    {
        add("pva");
        if (is730)
        {
            add("tq1818");
        }
    }
    else if (d == QLatin1String("ABS") || d == QLatin1String("ASA") || d == QLatin1String("PC")
             || d == QLatin1String("PC/ABS"))
    {
        add("hips");
    }
    else if (d == QLatin1String("ABS+"))
    {
        add("tq1818");
        if (is730)
        {
            add("hips");
        }
    }
    else if (d == QLatin1String("PA6/66") || d == QLatin1String("PA6-CF"))
    {
        add("tq1818");
        if (is730)
        {
            add("pva");
        }
    }
    else if (d == QLatin1String("PA12-CF"))
    {
        add("tq1838");
    }
    else if (d == QLatin1String("PPS"))
    {
        if (is730)
        {
            add("tq2626");
        }
        if (is730 || is520)
        {
            add("hips");
        }
    }
    else if (d == QLatin1String("PEEK") || d == QLatin1String("PEEK-CF") || d == QLatin1String("PEEK-GF")
             || d == QLatin1String("PEKK"))
    {
        if (is730 || is520)
        {
            add("tq2626");
        }
    }
    else if (d == QLatin1String("PEI 1010") || d == QLatin1String("PPSU"))
    {
        if (is730)
        {
            add("tq2686");
        }
    }
    else if (d == QLatin1String("PEI 9085"))
    {
        if (is730)
        {
            add("tq2646");
        }
    }
    else if (d == QLatin1String("PC-FR") || d == QLatin1String("PC-PBT"))
    {
        if (is420 || is520)
        {
            add("hips");
        }
    }
}

bool ReadMaterialFile(const QString& path, const QString& templateKey, ConfigSet& set)
{
    QByteArray text;
    QString problem;
    const JsonFileState read = ReadRegularFile(path, text, problem, kMaxMaterialFileBytes);
    if (read == JsonFileState::CannotOpen)
    {
        qDebug() << "Failed to open xml file: " << path;
        return false;
    }
    if (read != JsonFileState::Object || ! (problem = MaterialTextProblem(text)).isEmpty())
    {
        qDebug() << "Failed to parse xml file: " << path << "(" << problem << ")";
        return false;
    }
    QDomDocument document;
    if (! document.setContent(text))
    {
        qDebug() << "Failed to parse xml file: " << path;
        return false;
    }
    const QDomElement root = document.documentElement();
    const QDomElement metadata = FirstDescendant(root, "metadata");
    const QDomElement name = metadata.isNull() ? QDomElement() : metadata.firstChildElement(QStringLiteral("name"));
    const QDomElement properties = FirstDescendant(root, "properties");

    set.Version = 1;
    set.ID = ChildText(metadata, "GUID");
    set.Meta.DisplayName = ChildText(name, "label").toUpper();
    MaterialMeta meta;
    meta.brand = ChildText(name, "brand").toUpper();
    meta.MaterialType = ChildText(metadata, "MaterialType");
    meta.color_code = ChildText(metadata, "color_code");
    QStringList secondary;
    AddSecondaryMaterials(set.Meta.DisplayName, templateKey, secondary);
    meta.recommended_secondary_material = secondary.toVector();
    if (set.Meta.DisplayName == QLatin1String("ABS"))
    {
        meta.color_code = QStringLiteral("#3764FF");
    }
    else if (set.Meta.DisplayName == QLatin1String("PEEK"))
    {
        meta.color_code = QStringLiteral("#8746FA");
    }
    set.Values.insert(MaterialLabelKey(QStringLiteral("density")), ChildText(properties, "density"));
    set.Values.insert(MaterialLabelKey(QStringLiteral("diameter")), ChildText(properties, "diameter"));

    // Settings whose value is a word: the word becomes a text literal of the
    // expression, so that nothing in the file can become code.
    static const QStringList words{ QStringLiteral("combing mode"), QStringLiteral("infill pattern"),
                                    QStringLiteral("support interface pattern"), QStringLiteral("support pattern"),
                                    QStringLiteral("wall ordering") };
    const QDomNodeList settings = root.elementsByTagName(QStringLiteral("setting"));
    for (int i = 0; i < settings.size(); ++i)
    {
        const QDomElement setting = settings.item(i).toElement();
        const QString label = setting.attribute(QStringLiteral("key")).toLower();
        const QString key = MaterialLabelKey(label);
        if (key.isEmpty())
        {
            continue;
        }
        const QString text = setting.text();
        set.Values.insert(key, words.contains(label) ? QuotedLiteral(text) : text);
    }
    set.ExtraMeta = meta.toJson();
    return true;
}

bool ReadQualityFile(const QString& path, ConfigSet& set)
{
    // Read as text: Qt's settings reader would decode a stored value
    // ("@Variant(...)") of someone else's file, which a few bytes can make
    // allocate without bound or recurse until the stack ends.
    QByteArray bytes;
    QString problem;
    const JsonFileState read = ReadRegularFile(path, bytes, problem, kMaxQualityFileBytes);
    if (read != JsonFileState::Object)
    {
        qDebug() << "Kyt::ReadQualityFile" << "cannot read" << path << problem;
        return false;
    }
    const IniText file = ReadIniText(bytes);
    if (! file.wellFormed)
    {
        qDebug() << "Kyt::ReadQualityFile" << "not an INI file:" << path;
        return false;
    }
    // A stored value is refused by its key; the rest of the profile is read.
    auto text = [&path](const QString& key, const IniValue& value) {
        if (! value.refused.isEmpty())
        {
            qWarning() << "Kyt::ReadQualityFile" << path << "the value of" << ShownInLog(key) << "is not read:"
                       << value.refused;
        }
        return value.text;
    };
    set.Version = 1;
    set.Meta.DisplayName = text(QStringLiteral("name"), file.values.value(QStringLiteral("name")));
    // The keys of the group "values" itself; those of its sub-groups are not settings.
    const QString group = QStringLiteral("values/");
    for (auto it = file.values.lowerBound(group); it != file.values.cend() && it.key().startsWith(group); ++it)
    {
        const QString key = it.key().mid(group.size());
        if (key.isEmpty() || key.contains(QLatin1Char('/')))
        {
            continue;
        }
        const QString value = text(key, it.value());
        if (it.value().refused.isEmpty())
        {
            set.Values.insert(key, value);
        }
    }
    return true;
}

void SplitQualityName(const QString& name, const QString& templateKey, VelmorMetaItem& item)
{
    const QStringList parts = name.split(QLatin1Char('_'));
    const int n = parts.size();
    if (n == 1)
    {
        item.support_quality = parts[0];
    }
    else if (n == 2)
    {
        item.support_quality = parts[1];
    }
    else
    {
        item.support_nozzle_size = parts[0];
        item.support_material = templateKey + parts.mid(1, n - 2).join(QLatin1Char('_'));
        item.support_quality = parts[n - 1];
    }
}

} // namespace Kyt
