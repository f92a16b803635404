// The database folder form: saving and loading, the built-in database, what
// a broken folder does, paths that would leave the folder, failed writes.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>

#include "profilery/config_db_helper.h"

namespace
{

using namespace Kyt;

// Creates the parent folders first, so tests can write "/A/a.json" into an empty temporary folder.
// A failed ASSERT leaves only this helper, not the test that called it.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// A file that cannot be opened reads as empty, so comparing with non-empty text also proves that
// the file exists.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Paths come back relative and sorted, since the iterator promises no order. Hidden files are
// included, so leftovers of a save would show up; folders are not listed.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        files << QDir(folder).relativeFilePath(it.next());
    }
    files.sort();
    return files;
}

// Fills a plain value, a schema item and a nested support condition, so that a round trip covers
// each kind of content. The weight 1.5 is exact in binary and compares equal after passing through
// JSON. The type goes into Meta only; the category is whatever the caller passes to Upsert.
std::shared_ptr<ConfigSet> sampleSet(const QString& type, const QString& key)
{
    auto set = std::make_shared<ConfigSet>();
    set->Version = 2;
    set->Key = key;
    set->ID = "id-" + key;
    set->Meta.Type = type;
    set->Meta.DisplayName = "Name of " + key;
    set->Values["layer_height"] = "0.2";
    set->Schemas["speed"].default_value = "60";
    SupportCondition condition;
    condition.Support = { "m1" };
    condition.Weight = { 1.5f };
    set->Meta.Supported["Machine"] = condition;
    return set;
}

//! Collects the Qt messages of critical level while it lives.
class CriticalLines
{
public:
    // While an object lives, messages go to this handler alone and are not passed on to the
    // previous one. The list is cleared here, so each object starts counting at zero.
    CriticalLines() { previous_ = qInstallMessageHandler(&CriticalLines::handle); lines().clear(); }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~CriticalLines() { qInstallMessageHandler(previous_); }
    // A copy would put the previous handler back while the original still collects.
    CriticalLines(const CriticalLines&) = delete;
    CriticalLines& operator=(const CriticalLines&) = delete;

    // Static because Qt takes a plain function pointer as handler, which carries no object. All
    // instances therefore share one list.
    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }
    //! Whether one line holds \p part.
    bool has(const QString& part) const { return ! lines().filter(part).isEmpty(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtCriticalMsg)
        {
            lines() << message;
        }
    }
    QtMessageHandler previous_;
};

// Gives an empty object if the index is missing or does not parse, so the checks on its keys fail
// instead of crashing.
QJsonObject indexOf(const QString& folder)
{
    return QJsonDocument::fromJson(readText(folder + "/meta.json")).object();
}

//! Every category, key and set of a database as one JSON object.
QJsonObject dump(const std::shared_ptr<ConfigDb>& db)
{
    // Two databases count as equal when these objects do, so the comparison sees what toJson
    // writes and nothing else. A category without keys still appears, as an empty object.
    QJsonObject all;
    for (const QString& category : db->Categories())
    {
        QJsonObject sets;
        for (const QString& key : db->Keys(category))
        {
            sets.insert(key, db->Get(category, key)->toJson());
        }
        all.insert(category, sets);
    }
    return all;
}

TEST(ConfigDbHelper, SavedDatabaseLoadsBackIdentical)
{
    QTemporaryDir dir;
    auto db = std::make_shared<ConfigDb>();
    db->Upsert("Material", "pla", sampleSet("Material", "pla"));
    db->Upsert("Quality", "fine", sampleSet("Quality", "fine"));
    db->Delete("Nozzle", "none"); // a category without keys
    const QString folder = dir.path() + "/db";
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, db));

    // The exact list also proves that the save leaves no temporary files behind.
    EXPECT_EQ(filesUnder(folder), (QStringList{ "Material/pla.json", "Quality/fine.json", "meta.json" }));
    EXPECT_TRUE(QFileInfo(folder + "/Nozzle").isDir());
    const QJsonObject index = QJsonDocument::fromJson(readText(folder + "/meta.json")).object();
    // The empty category has to be in the index as an empty object; otherwise it would be lost on
    // loading and the two dumps at the end would differ.
    EXPECT_EQ(index.value("Nozzle"), QJsonValue(QJsonObject()));
    // Index paths start with a slash but count from the database folder, not from the file
    // system's root.
    EXPECT_EQ(index.value("Material").toObject().value("pla"), "/Material/pla.json");
    EXPECT_TRUE(readText(folder + "/Material/pla.json").startsWith("{\n    \"")) << "indented by four spaces";

    auto loaded = std::make_shared<ConfigDb>();
    ASSERT_TRUE(ConfigDbHelper::LoadDb(folder, loaded));
    EXPECT_EQ(dump(loaded), dump(db));
}

TEST(ConfigDbHelper, BuiltInDatabaseLoadsFromTheResourceAndRoundTrips)
{
    auto builtIn = std::make_shared<ConfigDb>();
    // A path starting with ":/" names a Qt resource built into the program, so this loads through
    // the same call as a folder on disk.
    ASSERT_TRUE(ConfigDbHelper::LoadDb(":/ConfigDb", builtIn));
    QJsonObject index;
    ASSERT_TRUE(ConfigDbHelper::ReadFile(":/ConfigDb/meta.json", index));
    // The index is read a second time on its own and compared with what was loaded, so a set that
    // was skipped shows up as a wrong count or a null set.
    for (auto category = index.begin(); category != index.end(); ++category)
    {
        EXPECT_EQ(int(builtIn->Keys(category.key()).size()), category.value().toObject().size());
        for (const QString& key : category.value().toObject().keys())
        {
            const auto set = builtIn->Get(category.key(), key);
            ASSERT_NE(set, nullptr) << key.toStdString();
            EXPECT_EQ(set->Meta.Type, category.key()) << key.toStdString();
            EXPECT_FALSE(set->ID.isEmpty()) << key.toStdString();
        }
    }
    // The loop above would pass on an empty index; this one demands that each of these categories
    // has at least one key.
    for (const char* category : { "Extruder", "Machine", "Material", "Nozzle", "Quality", "Schema", "SliceConfig" })
    {
        EXPECT_FALSE(builtIn->Keys(category).empty()) << category;
    }
    // Every machine has a chain of two schemas, every extruder one.
    for (const QString& key : builtIn->Keys("Machine"))
    {
        // GetAncester fills the vector it is given, so each machine needs a new one; a shared one
        // could carry over entries from the machine before.
        std::vector<std::shared_ptr<ConfigSet>> chain;
        builtIn->GetAncester(builtIn->Get("Machine", key).get(), chain);
        EXPECT_EQ(chain.size(), 2u) << key.toStdString();
    }
    // The short key leads to a longer one with a time stamp at its end, while Get still finds the
    // set stored under the short key itself, which is marked internal.
    EXPECT_EQ(builtIn->GetNewestKey("Material", "mervikhx_pla"), "mervikhx_pla_20250115093000");
    EXPECT_TRUE(builtIn->Get("Material", "mervikhx_pla")->Meta.Internal);

    QTemporaryDir dir;
    // The resource cannot be written to, so the round trip goes through a copy on disk.
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path() + "/copy", builtIn));
    auto again = std::make_shared<ConfigDb>();
    ASSERT_TRUE(ConfigDbHelper::LoadDb(dir.path() + "/copy", again));
    EXPECT_EQ(dump(again), dump(builtIn));
}

TEST(ConfigDbHelper, SecondFolderReplacesEqualKeysAndKeepsTheOthers)
{
    QTemporaryDir dir;
    auto first = std::make_shared<ConfigDb>();
    first->Upsert("Material", "pla", sampleSet("Material", "pla"));
    first->Upsert("Material", "abs", sampleSet("Material", "abs"));
    auto second = std::make_shared<ConfigDb>();
    auto replacement = sampleSet("Material", "pla");
    // Without a different ID the replaced set could not be told from the first, since sampleSet
    // gives equal content for equal keys.
    replacement->ID = "replacement";
    second->Upsert("Material", "pla", replacement);
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path() + "/a", first));
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path() + "/b", second));

    auto db = std::make_shared<ConfigDb>();
    ASSERT_TRUE(ConfigDbHelper::LoadDb(dir.path() + "/a", db));
    // Loading adds to what the database holds, and the later folder wins: pla comes from b, abs
    // remains from a.
    ASSERT_TRUE(ConfigDbHelper::LoadDb(dir.path() + "/b", db));
    EXPECT_EQ(db->Get("Material", "pla")->ID, "replacement");
    EXPECT_NE(db->Get("Material", "abs"), nullptr);
}

TEST(ConfigDbHelper, MissingIndexOrSetFileFailsAndLoadsTheRest)
{
    QTemporaryDir dir;
    auto db = std::make_shared<ConfigDb>();
    EXPECT_FALSE(ConfigDbHelper::LoadDb(dir.path() + "/absent", db));
    EXPECT_TRUE(db->Categories().empty());

    // The file for "b" is never written. It lies between "a" and "c", so finding "c" proves that
    // loading goes on past the failure.
    writeText(dir.path() + "/meta.json", R"({ "A": { "a": "/A/a.json", "b": "/A/b.json", "c": "/A/c.json" } })");
    writeText(dir.path() + "/A/a.json", R"({ "ID": "a" })");
    writeText(dir.path() + "/A/c.json", R"({ "ID": "c" })");
    EXPECT_FALSE(ConfigDbHelper::LoadDb(dir.path(), db));
    EXPECT_EQ(db->Keys("A"), (std::vector<QString>{ "a", "c" })) << "the rest still loads";
}

TEST(ConfigDbHelper, UnparsableSetFileIsSkippedAndSurvivesTheNextSave)
{
    // Each is skipped, named in problems with why, and the folder did not load whole.
    const struct
    {
        // The text is a QByteArray because the UTF-16 rows contain zero bytes, where a C string
        // would end. Their lengths are therefore given: two bytes of mark and four of text make 6,
        // without the mark 4.
        const char* name;
        QByteArray text;
        const char* why;
    } unreadable[] = {
        { "cut short", "{ \"ID\": \"the user's work\", ", "at byte" },
        { "Latin-1", "{ \"ID\": \"Qualit\xE9\" }", "not UTF-8" },
        { "UTF-16 with a byte-order mark", QByteArray("\xFF\xFE{\0}\0", 6), "UTF-16" },
        { "UTF-16 without one", QByteArray("{\0}\0", 4), "UTF-16" },
        { "JSON that is not an object", "[]", "not an object" },
    };
    for (const auto& c : unreadable)
    {
        // Adds the row's name to a failure message, which would otherwise not tell which of the
        // texts failed.
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        writeText(dir.path() + "/meta.json", R"({ "A": { "bad": "/A/bad.json", "good": "/A/good.json" } })");
        writeText(dir.path() + "/A/bad.json", c.text);
        // A readable neighbour that starts with a UTF-8 byte-order mark: one bad file must not
        // take it along.
        writeText(dir.path() + "/A/good.json", "\xEF\xBB\xBF{ \"ID\": \"good\" }");
        auto db = std::make_shared<ConfigDb>();
        CriticalLines critical;
        QStringList problems;
        EXPECT_FALSE(ConfigDbHelper::LoadDb(dir.path(), db, &problems));
        EXPECT_TRUE(critical.has("not a JSON object, skipped")) << critical.lines().join("\n").toStdString();
        // An ASSERT, because the next line reads problems[0].
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0].contains("/A/bad.json") && problems[0].contains(c.why)) << problems[0].toStdString();
        EXPECT_EQ(db->Keys("A"), (std::vector<QString>{ "good" }));
        EXPECT_EQ(db->Get("A", "good")->ID, "good") << "a byte-order mark is accepted";
    }
    // Larger than a set file may be: not read whole, named the same way.
    {
        QTemporaryDir dir;
        writeText(dir.path() + "/meta.json", R"({ "A": { "big": "/A/big.json" } })");
        QDir().mkpath(dir.path() + "/A");
        QFile big(dir.path() + "/A/big.json");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // That is 67108865 bytes, one more than 64 MiB. Resizing sets the length without writing
        // the data, so the test stays quick.
        ASSERT_TRUE(big.resize(64 * 1024 * 1024 + 1)); // a sparse file
        big.close();
        auto db = std::make_shared<ConfigDb>();
        QStringList problems;
        EXPECT_FALSE(ConfigDbHelper::LoadDb(dir.path(), db, &problems));
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems[0].contains("/A/big.json") && problems[0].contains("larger than"))
            << problems[0].toStdString();
    }

    QTemporaryDir dir;
    writeText(dir.path() + "/meta.json", R"({ "A": { "bad": "/A/bad.json", "good": "/A/good.json" } })");
    writeText(dir.path() + "/A/bad.json", "{ \"ID\": \"the user's work\", ");
    writeText(dir.path() + "/A/good.json", "\xEF\xBB\xBF{ \"ID\": \"good\" }");
    auto db = std::make_shared<ConfigDb>();
    // From here on the database holds "good" but knows no set "bad"; only the folder still has it.
    EXPECT_FALSE(ConfigDbHelper::LoadDb(dir.path(), db));

    // The file and its index entry stay through a save and a user-index
    // refresh, so that the set is back once the file is mended.
    db->Upsert("B", "new", sampleSet("B", "new"));
    // The save succeeds although the folder holds a file that cannot be read. The entry "bad" has
    // to come from the index on disk, since the database has no such set.
    EXPECT_TRUE(ConfigDbHelper::SaveDb(dir.path(), db));
    EXPECT_EQ(readText(dir.path() + "/A/bad.json"), "{ \"ID\": \"the user's work\", ");
    EXPECT_EQ(indexOf(dir.path()).value("A").toObject().keys(), (QStringList{ "bad", "good" }));
    EXPECT_EQ(indexOf(dir.path()).value("B").toObject().keys(), QStringList{ "new" });
    // This rewrites the index for the user's own sets: "good" is not marked as one and drops out,
    // while "bad" stays listed because its file could not be read.
    ASSERT_TRUE(ConfigDbHelper::UpdateMetaForUserRepo(dir.path(), db));
    EXPECT_EQ(indexOf(dir.path()).value("A").toObject().keys(), QStringList{ "bad" }) << "the user's sets and it";

    // Only the file is mended, not the index, so finding the set again depends on the entry having
    // been kept.
    writeText(dir.path() + "/A/bad.json", R"({ "ID": "the user's work" })");
    auto mended = std::make_shared<ConfigDb>();
    EXPECT_TRUE(ConfigDbHelper::LoadDb(dir.path(), mended));
    ASSERT_NE(mended->Get("A", "bad"), nullptr);
    EXPECT_EQ(mended->Get("A", "bad")->ID, "the user's work");

    // A set the database holds again under that key replaces the entry.
    auto replacing = std::make_shared<ConfigDb>();
    // Unreadable again, but this time the database has a set for the same key. The save then
    // writes over the file, and the load that follows is whole.
    writeText(dir.path() + "/A/bad.json", "garbage");
    replacing->Upsert("A", "bad", sampleSet("A", "bad"));
    EXPECT_TRUE(ConfigDbHelper::SaveDb(dir.path(), replacing));
    auto reloaded = std::make_shared<ConfigDb>();
    EXPECT_TRUE(ConfigDbHelper::LoadDb(dir.path(), reloaded));
    EXPECT_EQ(reloaded->Get("A", "bad")->ID, "id-bad");
}

TEST(ConfigDbHelper, NumbersBooleansAndListsInValuesAndSchemaItemsAreKeptAsTheirText)
{
    // Written by hand or by another tool: values that are not JSON strings,
    // and a schema item whose default is a list, as definition files write one.
    QTemporaryDir dir;
    // Each value is chosen for its text: 1000000 must not turn into 1e+06, true becomes "True",
    // null an empty string, and lists become JSON without spaces.
    const QByteArray set = R"({ "ID": "m", "Meta": { "UserConfigMap": { "count": 2 } },
        "Values": { "layer_height": 0.25, "wall_line_count": 3, "big": 1000000, "support_enable": true,
                    "infill_sparse_density": "20", "areas": [[0, 0], [1, 1]], "none": null },
        "Schemas": { "machine_disallowed_areas": { "type": "polygons", "default_value": [[[0, 0], [1, 1], [1, 0]]],
                                                   "maximum_value": { "x": 1 }, "minimum_value": 2 } } })";
    // Two keys with the same file content, so that one can be changed and the other left alone.
    writeText(dir.path() + "/meta.json", R"({ "Material": { "m": "/Material/m.json", "n": "/Material/n.json" } })");
    writeText(dir.path() + "/Material/m.json", set);
    writeText(dir.path() + "/Material/n.json", set);
    auto db = std::make_shared<ConfigDb>();
    ASSERT_TRUE(ConfigDbHelper::LoadDb(dir.path(), db));
    const QMap<QString, QString> expected = { { "layer_height", "0.25" }, { "wall_line_count", "3" },
                                              { "big", "1000000" }, { "support_enable", "True" },
                                              { "infill_sparse_density", "20" }, { "areas", "[[0,0],[1,1]]" },
                                              { "none", "" } };
    EXPECT_EQ(db->Get("Material", "m")->Values, expected);
    EXPECT_EQ(db->Get("Material", "m")->Meta.UserConfigMap.value("count"), "2");

    // The next save of the set keeps them (as texts); a set not changed keeps its file.
    db->Get("Material", "m")->Values["infill_sparse_density"] = "30";
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path(), db));
    // The file must match byte for byte. Writing the set again would turn its numbers into
    // strings, so equality proves that the file was left alone.
    EXPECT_EQ(readText(dir.path() + "/Material/n.json"), set);
    auto reloaded = std::make_shared<ConfigDb>();
    ASSERT_TRUE(ConfigDbHelper::LoadDb(dir.path(), reloaded));
    QMap<QString, QString> changed = expected;
    changed["infill_sparse_density"] = "30";
    // The values are strings in the file by now and must read back as the same texts, so saving
    // and loading again changes nothing further.
    EXPECT_EQ(reloaded->Get("Material", "m")->Values, changed);
    SchemaItem item;
    // An ASSERT, since item holds nothing useful if the schema is not found.
    ASSERT_TRUE(reloaded->Get("Material", "m")->GetSchema("machine_disallowed_areas", item));
    EXPECT_EQ(item.default_value, "[[[0,0],[1,1],[1,0]]]");
    EXPECT_EQ(item.maximum_value, "{\"x\":1}");
    EXPECT_EQ(item.minimum_value, "2");
    EXPECT_EQ(item.type, "polygons");
}

TEST(ConfigDbHelper, DamagedIndexFailsTheLoadAndIsNotSavedOver)
{
    // The first three do not parse at all; the last two are an array and a bare string where an
    // object is needed.
    const QByteArray damaged[] = {
        R"({ "A": { "a": "/A/a.json", "b": "/A/b.j)", // truncated
        "", "not json at all", R"([ "A", "B" ])", "\"text\"",
    };
    for (const QByteArray& text : damaged)
    {
        QTemporaryDir dir;
        writeText(dir.path() + "/meta.json", text);
        writeText(dir.path() + "/A/a.json", R"({ "ID": "a" })");
        auto db = std::make_shared<ConfigDb>();
        // Gives the save something to write, so the missing folder B at the end shows that the
        // index is checked before set files are written.
        db->Upsert("B", "new", sampleSet("B", "new"));
        CriticalLines critical;
        EXPECT_FALSE(ConfigDbHelper::LoadDb(dir.path(), db)) << text.toStdString();
        EXPECT_TRUE(critical.has("is damaged")) << text.toStdString();
        EXPECT_EQ(db->Categories(), std::vector<QString>{ "B" }) << "the database is untouched";

        // Refusing is what keeps the user's entries: an index built from this database would list
        // only B and drop whatever the damaged one named.
        EXPECT_FALSE(ConfigDbHelper::SaveDb(dir.path(), db)) << text.toStdString();
        EXPECT_FALSE(ConfigDbHelper::UpdateMetaForUserRepo(dir.path(), db)) << text.toStdString();
        EXPECT_EQ(readText(dir.path() + "/meta.json"), text) << "nothing saves over it";
        EXPECT_FALSE(QFileInfo(dir.path() + "/B").exists());
    }
}

TEST(ConfigDbHelper, EmptyOrReservedNamesNeverTakeTheFoldersOwnFiles)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    auto db = std::make_shared<ConfigDb>();
    db->Upsert("Material", "pla", sampleSet("Material", "pla"));
    CriticalLines critical;
    // With an empty category this set's path would be /meta.json, the index itself. A category
    // named meta.json would need a folder where the index file lies.
    db->Upsert("", "meta", sampleSet("Material", "meta"));
    db->Upsert("", "other", sampleSet("Material", "other"));
    db->Upsert("meta.json", "x", sampleSet("Material", "x"));
    db->Upsert("Material", "", sampleSet("Material", "empty"));
    // One line for each of the four refused calls, so pla is the only set left to save.
    EXPECT_EQ(critical.lines().size(), 4) << critical.lines().join("\n").toStdString();
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, db));
    EXPECT_EQ(filesUnder(folder), (QStringList{ "Material/pla.json", "meta.json" }));
    auto loaded = std::make_shared<ConfigDb>();
    ASSERT_TRUE(ConfigDbHelper::LoadDb(folder, loaded));
    EXPECT_EQ(dump(loaded), dump(db));

    // Such names in an index written elsewhere are skipped, each with a
    // critical line and a problem named, and so is a category that is not
    // an object; the folder did not load whole.
    writeText(folder + "/meta.json", R"({ "": { "meta": "/meta.json", "other": "/other.json" },
                                           "META.JSON": { "x": "/Material/pla.json" },
                                           "Material": { "": "/Material/pla.json", "pla": "/Material/pla.json" },
                                           "Nozzle": "not an object", "Quality": [ "/Quality/q.json" ] })");
    writeText(folder + "/other.json", R"({ "ID": "other" })");
    // The list still holds the four lines from above, and the counts below are for this load
    // alone.
    critical.lines().clear();
    auto skipping = std::make_shared<ConfigDb>();
    QStringList problems;
    EXPECT_FALSE(ConfigDbHelper::LoadDb(folder, skipping, &problems));
    EXPECT_EQ(dump(skipping), dump(db));
    // Five things are skipped: the empty category, counted once although it has two entries,
    // META.JSON, the empty key in Material, Nozzle and Quality.
    EXPECT_EQ(critical.lines().size(), 5) << critical.lines().join("\n").toStdString();
    EXPECT_EQ(problems.size(), 5) << problems.join("\n").toStdString();
    EXPECT_EQ(problems.filter("Nozzle").size(), 1) << problems.join("\n").toStdString();
    EXPECT_TRUE(critical.has("Nozzle")) << critical.lines().join("\n").toStdString();
    EXPECT_TRUE(critical.has("Quality")) << critical.lines().join("\n").toStdString();
}

TEST(ConfigDbHelper, KeysAndIndexPathsNeverReachOutsideTheFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    auto db = std::make_shared<ConfigDb>();
    // Keys that climb out of a folder or contain path separators, a colon or a percent sign. They
    // are accepted as keys; only their file names have to differ.
    for (const char* key : { "../x", "..", "a/b", "c:d", "e\\f", "100%" })
    {
        db->Upsert("Material", key, sampleSet("Material", key));
    }
    // The same for a category, which becomes a folder name.
    db->Upsert("..", "up", sampleSet("Material", "up"));
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, db));
    // Both counts are equal only if each file under the temporary folder lies below db.
    EXPECT_EQ(filesUnder(dir.path()).filter(QRegExp("^db/")).size(), filesUnder(dir.path()).size())
        << filesUnder(dir.path()).join(", ").toStdString();
    // Six material sets, the one named "up" and the index make eight. Two keys sharing one encoded
    // name would give fewer.
    EXPECT_EQ(filesUnder(folder).size(), 8);

    auto loaded = std::make_shared<ConfigDb>();
    ASSERT_TRUE(ConfigDbHelper::LoadDb(folder, loaded));
    EXPECT_EQ(dump(loaded), dump(db)) << "encoded names load back under their keys";

    // An index written by someone else may point anywhere; such entries are skipped.
    writeText(dir.path() + "/secret.json", R"({ "ID": "secret" })");
    // Both paths lead to the same file: the first climbs directly, the second enters A and climbs
    // twice. The file exists, so the entries are not skipped for want of it.
    writeText(folder + "/meta.json", R"({ "A": { "s": "/../secret.json", "t": "/A/../../secret.json" } })");
    auto hostile = std::make_shared<ConfigDb>();
    QStringList problems;
    EXPECT_FALSE(ConfigDbHelper::LoadDb(folder, hostile, &problems));
    EXPECT_TRUE(hostile->Keys("A").empty());
    EXPECT_EQ(problems.filter("outside the database folder").size(), 2) << problems.join("\n").toStdString();
}

TEST(ConfigDbHelper, FailedWriteReportsFailureAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/set.json";
    writeText(path, "old content");
    QJsonObject big;
    // 4096 characters are well over the limit of 1024 bytes set below, so the write has to fail.
    big.insert("text", QString(4096, 'x'));

    // A full disk, made by a file-size limit (read-only folders do not stop root).
    std::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit returns an error instead of ending the
    // process. The old limit is kept so that it can be put back.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Only the soft limit is lowered. A process may raise that again up to its hard limit, while
    // raising the hard limit takes special rights.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Results are only stored while the limit holds and checked after it is lifted. A failed
    // ASSERT in between would return and leave the limit in place for later tests.
    const bool written = ConfigDbHelper::WriteFile(path, big);
    auto db = std::make_shared<ConfigDb>();
    auto set = sampleSet("Material", "pla");
    set->Values["text"] = QString(4096, 'x');
    db->Upsert("Material", "pla", set);
    const bool saved = ConfigDbHelper::SaveDb(dir.path() + "/db", db);
    setrlimit(RLIMIT_FSIZE, &before);

    EXPECT_FALSE(written);
    EXPECT_EQ(readText(path), "old content");
    EXPECT_FALSE(saved) << "a set file that could not be written fails the save";
    // The index is small enough for the limit and is written even though the set file failed, so
    // its presence does not mean that the save succeeded.
    EXPECT_TRUE(QFileInfo(dir.path() + "/db/meta.json").isFile());
    // The limit is lifted by now, so this fails because of the missing parent folder: SaveDb
    // creates the database folder but not the ones above it.
    EXPECT_FALSE(ConfigDbHelper::SaveDb(dir.path() + "/no/parent", db));
}

TEST(ConfigDbHelper, UserRepositoryIndexListsOnlyTheUsersSetsWithFiles)
{
    QTemporaryDir dir;
    auto db = std::make_shared<ConfigDb>();
    db->Upsert("Material", "builtin", sampleSet("Material", "builtin"));
    auto mine = sampleSet("Material", "mine");
    // This flag marks a set as the user's own; "builtin" lacks it.
    mine->Meta.UserConfig = true;
    db->Upsert("Material", "mine", mine);
    auto unsaved = sampleSet("Quality", "unsaved");
    unsaved->Meta.UserConfig = true;
    db->Upsert("Quality", "unsaved", unsaved);

    // The repo folder does not exist yet, so the call has to create it.
    ASSERT_TRUE(ConfigDbHelper::UpdateMetaForUserRepo(dir.path() + "/repo", db));
    QJsonObject index;
    ASSERT_TRUE(ConfigDbHelper::ReadFile(dir.path() + "/repo/meta.json", index));
    // No set has a file yet, so even "mine" is left out, but the categories stay as empty objects.
    EXPECT_EQ(index, QJsonDocument::fromJson(R"({ "Material": {}, "Quality": {} })").object());

    QDir().mkpath(dir.path() + "/repo/Material");
    ASSERT_TRUE(ConfigDbHelper::WriteFile(dir.path() + "/repo/Material/mine.json", mine->toJson()));
    // Nothing in the database has changed; the new file alone brings "mine" into the index.
    ASSERT_TRUE(ConfigDbHelper::UpdateMetaForUserRepo(dir.path() + "/repo", db));
    ASSERT_TRUE(ConfigDbHelper::ReadFile(dir.path() + "/repo/meta.json", index));
    EXPECT_EQ(index.value("Material").toObject().keys(), QStringList{ "mine" });

    // Refused because the set is not marked as the user's, and it stays in the database. An
    // unknown key gives false as well.
    EXPECT_FALSE(ConfigDbHelper::DeleteConfigFromUserRepo("Material", "builtin", db));
    EXPECT_NE(db->Get("Material", "builtin"), nullptr);
    EXPECT_FALSE(ConfigDbHelper::DeleteConfigFromUserRepo("Material", "absent", db));
    EXPECT_TRUE(ConfigDbHelper::DeleteConfigFromUserRepo("Material", "mine", db));
    EXPECT_EQ(db->Get("Material", "mine"), nullptr);
    // Deleting takes the set out of the database only. The call is given no folder, and the file
    // in the repository is still there.
    EXPECT_TRUE(QFileInfo(dir.path() + "/repo/Material/mine.json").isFile()) << "the file stays";
}

} // namespace
