// Saves that fail, are cut short or race another save: the folder's previous
// database stays loadable and whole, and no index entry is lost. Also the file
// names of names a file system refuses or folds, and links out of the folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <set>

#include "profilery/config_db_helper.h"
#include "profilery/profilery.h"

namespace
{

using namespace Kyt;

// The ID comes from the key, so two sets made with the same type, key and value agree in every
// field filled here. The "both add the same set" case further down needs that: adds made in two
// databases must compare as equal.
std::shared_ptr<ConfigSet> makeSet(const QString& type, const QString& key, const QString& value = "0.2")
{
    auto set = std::make_shared<ConfigSet>();
    set->Version = 1;
    set->Key = key;
    set->ID = "id-" + key;
    set->Meta.Type = type;
    set->Values["layer_height"] = value;
    return set;
}

// A file that cannot be opened and an empty file both give an empty array. A caller that must tell
// them apart has to check that the file exists.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes missing parent folders and replaces an existing file's content. The ASSERT leaves this
// helper and not the test that called it: a file that cannot be opened marks the test as failed,
// but its next lines still run.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// Reads the index straight from the disk, past ConfigDbHelper, so that entries whose set did not
// load can be seen too. A missing or broken index gives an empty object. QJsonObject returns its
// keys sorted, so tests compare them with sorted lists.
QJsonObject indexOf(const QString& folder)
{
    return QJsonDocument::fromJson(readText(folder + "/meta.json")).object();
}

//! Category → key → the value "layer_height" of every set.
std::map<QString, std::map<QString, QString>> contents(const std::shared_ptr<ConfigDb>& db)
{
    // Nested maps let two databases be compared with one ==, whatever order their sets were added
    // in. A category without keys gets no entry, because all[category] is first touched in the
    // inner loop; at() on such a category throws.
    std::map<QString, std::map<QString, QString>> all;
    for (const QString& category : db->Categories())
    {
        for (const QString& key : db->Keys(category))
        {
            all[category][key] = db->Get(category, key)->Values.value("layer_height");
        }
    }
    return all;
}

// Returns the database even when LoadDb reports a failure, so a test can look at the part that did
// load; pass whole where the result matters. Each call makes a separate database, and that is how
// two calls on one folder stand for two processes.
std::shared_ptr<ConfigDb> loaded(const QString& folder, bool* whole = nullptr)
{
    auto db = std::make_shared<ConfigDb>();
    const bool ok = ConfigDbHelper::LoadDb(folder, db);
    if (whole != nullptr)
    {
        *whole = ok;
    }
    return db;
}

//! A database of \p count sets in each of the categories "Quality" and "Material".
std::shared_ptr<ConfigDb> sampleDb(int count, const QString& value, const QString& prefix = "k")
{
    // Keys run from prefix + 0 to prefix + (count - 1). sampleDb(20, "old") gives k0 to k19 in
    // both categories, 40 sets in all, and each category gets its own set object for a key.
    auto db = std::make_shared<ConfigDb>();
    for (int i = 0; i < count; ++i)
    {
        for (const char* category : { "Material", "Quality" })
        {
            const QString key = prefix + QString::number(i);
            db->Upsert(category, key, makeSet(category, key, value));
        }
    }
    return db;
}

//! Runs body in a child process; the child's exit code (a signal gives 128 + it).
pid_t startChild(const std::function<int()>& body)
{
    // The child inherits a copy of the stdio buffers. Text still waiting in them could be printed
    // twice, once by each process, so they are emptied before the fork.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0)
    {
        // The child must not return into the test: its copy of the caller's QTemporaryDir would
        // then be destroyed and delete the folder the parent still works on. _exit also skips exit
        // handlers and static destructors inherited from the test program.
        _exit(body());
    }
    return child;
}

// Blocks until the child has ended, so what it wrote is on view afterwards. An exit with 1 gives
// 1; a death by SIGKILL, signal 9, gives 128 + 9 = 137. The bodies here return 0, 1 or 3, so the
// two kinds do not mix. It also reaps the child, so call it once for a child.
int waitChild(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child)
    {
        return -1;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// A folder that does not exist yet counts as 0 files, so a loop can poll it before the save has
// made it.
int filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files).size();
}

// Follows one index entry without a file through a load, a save and a second load, and sets it
// against an entry whose set was deleted on purpose.
TEST(ConfigDbSave, MissingSetFileLoadsTheRestAndNamesIt)
{
    QTemporaryDir dir;
    writeText(dir.path() + "/meta.json", R"({ "A": { "a": "/A/a.json", "b": "/A/b.json", "c": "/A/c.json" } })");
    writeText(dir.path() + "/A/a.json", R"({ "ID": "a" })");
    writeText(dir.path() + "/A/c.json", R"({ "ID": "c" })");
    auto db = std::make_shared<ConfigDb>();
    QStringList problems;
    // False means that something is missing, not that nothing was loaded: "a" and "c" are in the
    // database all the same.
    EXPECT_FALSE(ConfigDbHelper::LoadDb(dir.path(), db, &problems));
    EXPECT_EQ(db->Keys("A"), (std::vector<QString>{ "a", "c" }));
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.front().contains("/A/b.json")) << problems.front().toStdString();

    // The facade tells it too; a folder without an index is no problem.
    problems.clear();
    // The list was cleared, so the one problem counted below comes from this call: the missing "b"
    // of the second folder, with nothing added for the absent first one.
    const auto both = Profilery::LoadConfigDb(dir.path() + "/absent", dir.path(), &problems);
    EXPECT_EQ(both->Keys("A").size(), 2u);
    EXPECT_EQ(problems.size(), 1);

    // The entry never loaded stays through a save, and its set is back with its file.
    db->Upsert("A", "d", makeSet("A", "d"));
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path(), db));
    // The database holds a, c and d. That "b" is still listed shows that the save does not take a
    // set it could not load for one that was deleted.
    EXPECT_EQ(indexOf(dir.path()).value("A").toObject().keys(), (QStringList{ "a", "b", "c", "d" }));
    writeText(dir.path() + "/A/b.json", R"({ "ID": "b" })");
    bool whole = false;
    EXPECT_EQ(loaded(dir.path(), &whole)->Keys("A"), (std::vector<QString>{ "a", "b", "c", "d" }));
    EXPECT_TRUE(whole);

    // A set the database deleted leaves the index.
    auto again = loaded(dir.path());
    // Here "c" had been loaded before it went, unlike "b" above, which was in the index but not in
    // the database. That difference decides whether the save drops the entry or keeps it.
    again->Delete("A", "c");
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path(), again));
    EXPECT_EQ(indexOf(dir.path()).value("A").toObject().keys(), (QStringList{ "a", "b", "d" }));
}

// Breaks a save in two ways, first while set files are written and then while a category folder is
// made, and loads the folder after each. The flag whole shows that the index on the disk names no
// file that is missing or cut off.
TEST(ConfigDbSave, FailedWritesLeaveTheOldDatabaseLoadable)
{
    // A file-size limit cuts every larger set file short, as a full disk does.
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, sampleDb(20, "old")));
    auto db = loaded(folder);
    const auto before = contents(db);
    for (const QString& key : db->Keys("Quality"))
    {
        // 8000 characters are well above the 4096 bytes allowed below, so none of the changed
        // "Quality" files can be written in full. The "Material" sets are left as they were.
        db->Get("Quality", key)->Values["layer_height"] = QString(8000, 'n');
    }
    // A new set takes another path than a changed one: there is no old file to fall back on, so
    // its key must stay out of the index. The comparison with before would show it as an extra
    // key.
    db->Upsert("Quality", "new", makeSet("Quality", "new", QString(8000, 'n')));
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error instead, and the save gets to handle it.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = ConfigDbHelper::SaveDb(folder, db);
    // The limit holds for the whole process, including a test log that goes to a file. It is
    // lifted before the result is checked, so that a failure message cannot be cut off too.
    setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_FALSE(saved);
    bool whole = false;
    EXPECT_EQ(contents(loaded(folder, &whole)), before);
    EXPECT_TRUE(whole);

    // A category folder that cannot be made: the other categories are saved.
    auto more = loaded(folder);
    more->Upsert("Nozzle", "n1", makeSet("Nozzle", "n1"));
    more->Upsert("Material", "m-new", makeSet("Material", "m-new"));
    // A plain file with the category's name makes it impossible to create the folder. The save
    // must report false and still store the new "Material" set: 20 + 1 = 21 keys below, with no
    // "Nozzle" entry in the index.
    writeText(folder + "/Nozzle", "a file where the folder would be");
    EXPECT_FALSE(ConfigDbHelper::SaveDb(folder, more));
    auto after = loaded(folder, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(after->Keys("Quality").size(), 20u);
    EXPECT_EQ(after->Keys("Material").size(), 21u);
    EXPECT_TRUE(after->Keys("Nozzle").empty());
}

// The save runs in a child process because a change of user cannot be taken back: the parent keeps
// its rights to inspect the folder and to remove it at the end.
TEST(ConfigDbSave, ReadOnlyCategoryFolderOfAnotherUserFailsTheSaveAndKeepsItsSets)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, sampleDb(20, "old")));
    // The "Quality" folder is read-only to the user who saves: made so for
    // an ordinary user; as root (whom modes do not stop), the save runs as
    // another user who owns all but that folder.
    const bool root = geteuid() == 0;
    const uid_t other = 65534;
    if (root)
    {
        // QTemporaryDir makes its folder accessible to its owner alone. Without this mode the
        // other user could not reach the database inside it, and the save would fail for the wrong
        // reason.
        ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QStringList owned = QDir(folder + "/Material").entryList(QDir::Files);
        // Replacing the empty match at the start puts the folder in front of each name: "k0.json"
        // becomes "/Material/k0.json". In the list below, "" stands for the database folder
        // itself; "Quality" and its files are left out and stay with root.
        owned.replaceInStrings(QRegExp("^"), "/Material/");
        for (const QString& name : QStringList{ "", "/Material", "/meta.json" } + owned)
        {
            ASSERT_EQ(chown(QFile::encodeName(folder + name).constData(), other, other), 0) << name.toStdString();
        }
    }
    else
    {
        // Without the write bits no file can be created, renamed or removed in the folder, while
        // the files in it can still be read. The load in the child therefore works, and the save
        // is what fails.
        ASSERT_EQ(chmod(QFile::encodeName(folder + "/Quality").constData(), 0555), 0);
    }
    const pid_t child = startChild([&] {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 3 keeps a failed switch apart from the 1 expected of a failed save.
        if (root && (setgid(other) != 0 || setuid(other) != 0))
        {
            return 3;
        }
        auto db = loaded(folder);
        for (const char* category : { "Material", "Quality" })
        {
            for (const QString& key : db->Keys(category))
            {
                db->Get(category, key)->Values["layer_height"] = "new";
            }
        }
        db->Upsert("Quality", "added", makeSet("Quality", "added", "new"));
        return ConfigDbHelper::SaveDb(folder, db) ? 0 : 1;
    });
    EXPECT_EQ(waitChild(child), 1) << "the save reports its failure";
    bool whole = false;
    auto db = loaded(folder, &whole);
    EXPECT_TRUE(whole);
    // 20 and not 21: "added" could not be written, so it must not be listed. "Material" below has
    // its new values, so the failure of one category did not hold back the other.
    ASSERT_EQ(db->Keys("Quality").size(), 20u);
    ASSERT_EQ(db->Keys("Material").size(), 20u);
    EXPECT_EQ(db->Get("Quality", "k0")->Values.value("layer_height"), "old");
    EXPECT_EQ(db->Get("Material", "k0")->Values.value("layer_height"), "new");
    // Gives the owner write access again; an ordinary user could not delete the files in the
    // folder otherwise, and the temporary folder would be left behind.
    chmod(QFile::encodeName(folder + "/Quality").constData(), 0755);
}

// Kills a save in the middle and checks two things: the index still describes the state before it,
// and the set files left behind do not disturb the next save.
TEST(ConfigDbSave, KilledSaveLeavesTheOldDatabaseWhole)
{
    // A save killed once it has written part of the new files. Where files
    // are written fast, a save may end before the kill lands: tried again.
    bool killed = false;
    for (int attempt = 0; attempt < 5 && ! killed; ++attempt)
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/db";
        ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, sampleDb(100, "old")));
        const auto before = contents(loaded(folder));

        auto db = loaded(folder);
        // 2000 new sets give the save enough to write that a kill after about 200 files most
        // likely lands before its end.
        for (int i = 0; i < 2000; ++i)
        {
            const QString key = QStringLiteral("new%1").arg(i);
            db->Upsert("SliceConfig", key, makeSet("SliceConfig", key, "new"));
        }
        // The fork gives the child its own copy of db. Nothing the child's save does to that copy
        // reaches the parent, whose db is still unsaved and is used for the second save below.
        const pid_t child = startChild([&] { return ConfigDbHelper::SaveDb(folder, db) ? 0 : 1; });
        // Polls once a millisecond until 200 files are there. The limit of 20000 rounds, some 20
        // seconds, keeps a save that hangs or fails early from blocking the test for good.
        for (int waited = 0; filesIn(folder + "/SliceConfig") < 200 && waited < 20000; ++waited)
        {
            usleep(1000);
        }
        kill(child, SIGKILL);
        // A save that finished before the signal gives its exit code instead of 137, so killed
        // stays false and the loop tries again in a new folder.
        killed = waitChild(child) == 128 + SIGKILL;
        bool whole = false;
        auto after = loaded(folder, &whole);
        EXPECT_TRUE(whole);
        // Just a killed save has to leave the old content. One that ended in time has stored the
        // 2000 new sets, and then the load being whole is all that can be asked.
        if (killed)
        {
            EXPECT_EQ(contents(after), before);
        }

        // The lock the killed save left does not stop the next save.
        ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, db));
        auto saved = loaded(folder, &whole);
        EXPECT_TRUE(whole);
        EXPECT_EQ(contents(saved), contents(db));
    }
    EXPECT_TRUE(killed) << "every save ended before it could be killed";
}

// Both children may load the folder before either has saved. A save that wrote the index from its
// own database alone would then drop the 200 entries of the other; the 400 keys expected show that
// the two are merged.
TEST(ConfigDbSave, ConcurrentSavesOfOneFolderKeepBothSetsOfSets)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, sampleDb(10, "old")));
    std::vector<pid_t> children;
    for (const char* prefix : { "first", "second" })
    {
        children.push_back(startChild([&folder, prefix] {
            auto db = loaded(folder);
            for (int i = 0; i < 200; ++i)
            {
                // The prefix keeps the keys of the two children apart, "first-0" and "second-0",
                // so neither save meets a set changed by the other and both must succeed.
                const QString key = QStringLiteral("%1-%2").arg(prefix).arg(i);
                db->Upsert("SliceConfig", key, makeSet("SliceConfig", key));
            }
            return ConfigDbHelper::SaveDb(folder, db) ? 0 : 1;
        }));
    }
    for (const pid_t child : children)
    {
        EXPECT_EQ(waitChild(child), 0);
    }
    bool whole = false;
    auto db = loaded(folder, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(db->Keys("SliceConfig").size(), 400u);
    EXPECT_EQ(db->Keys("Quality").size(), 10u);
    EXPECT_FALSE(QFileInfo::exists(folder + "/meta.json.lock"));
}

//! Collects the critical log lines while it lives.
class CriticalLines
{
public:
    // qInstallMessageHandler takes a plain function, which cannot carry an object, so the lines go
    // to one static list. It is emptied here, so lines of an earlier object do not count. Two
    // objects alive at once would share the list, and the later one would clear it.
    CriticalLines() { previous_ = qInstallMessageHandler(&CriticalLines::handle); lines().clear(); }
    ~CriticalLines() { qInstallMessageHandler(previous_); }
    // A copy would put the previous handler back when it is destroyed, while the first object
    // still expects to collect.
    CriticalLines(const CriticalLines&) = delete;
    CriticalLines& operator=(const CriticalLines&) = delete;
    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }
    QString all() const { return lines().join('\n'); }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Messages of other types are dropped and not handed to the previous handler, so warnings
        // do not show up while an object lives.
        if (type == QtCriticalMsg)
        {
            lines() << message;
        }
    }
    QtMessageHandler previous_;
};

// The rule behind the cases: a save compares its set with what the database loaded and with what
// the folder holds now. A change on one side goes through, changes on both sides to different
// content are refused, and equal content is no conflict.
TEST(ConfigDbSave, TwoDatabasesOfOneFolderKeepEachOthersChangesOrRefuseTheSetBothChanged)
{
    // Two processes loaded the folder; each saves after the other has.
    struct Case
    {
        const char* name;
        std::function<void(ConfigDb&)> first;
        std::function<void(ConfigDb&)> second;
        bool secondSaves;
        std::map<QString, QString> expected; // "Material" key → value, "-" for absent
        const char* named; // the set the refused save names
    };
    // Edits the set that Get hands out, without an Upsert. The save has to notice such a change by
    // itself.
    auto change = [](const QString& key, const QString& value) {
        return [key, value](ConfigDb& db) { db.Get("Material", key)->Values["layer_height"] = value; };
    };
    auto remove = [](const QString& key) { return [key](ConfigDb& db) { db.Delete("Material", key); }; };
    auto add = [](const QString& key, const QString& value) {
        return [key, value](ConfigDb& db) { db.Upsert("Material", key, makeSet("Material", key, value)); };
    };
    // Traced for "both change one set": both databases load k1 as "old", the first saves "A", the
    // second holds "B". The folder is no longer at "old", so the second save returns false, names
    // "k1" in the log, and "A" stays.
    const std::vector<Case> cases = {
        { "different sets changed", change("k1", "A"), change("k2", "B"), true, { { "k1", "A" }, { "k2", "B" } }, "" },
        { "one deletes, one changes another", remove("k1"), change("k2", "B"), true,
          { { "k1", "-" }, { "k2", "B" } }, "" },
        { "both change one set", change("k1", "A"), change("k1", "B"), false, { { "k1", "A" } }, "k1" },
        { "a change after a delete", remove("k1"), change("k1", "B"), false, { { "k1", "-" } }, "k1" },
        { "a delete after a change", change("k1", "A"), remove("k1"), false, { { "k1", "A" } }, "k1" },
        { "both add one key", add("n", "A"), add("n", "B"), false, { { "n", "A" } }, "n" },
        { "both add the same set", add("n", "A"), add("n", "A"), true, { { "n", "A" } }, "" },
        { "both add other keys", add("n", "A"), add("o", "B"), true, { { "n", "A" }, { "o", "B" } }, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/db";
        ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, sampleDb(20, "old")));
        auto a = loaded(folder);
        // Both databases are loaded before either is changed or saved, so they start from the same
        // "old" content. Loaded after a's save, b would know of the change and there would be no
        // conflict to find.
        auto b = loaded(folder);
        c.first(*a);
        c.second(*b);
        ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, a));
        // Set up after a's save, so that the lines collected come from b's save alone.
        CriticalLines log;
        EXPECT_EQ(ConfigDbHelper::SaveDb(folder, b), c.secondSaves);
        if (*c.named != '\0')
        {
            EXPECT_TRUE(log.all().contains(QString("\"%1\" was changed").arg(c.named))) << log.all().toStdString();
        }
        bool whole = false;
        const auto after = contents(loaded(folder, &whole));
        EXPECT_TRUE(whole);
        for (const auto& [key, value] : c.expected)
        {
            const auto& material = after.at("Material");
            EXPECT_EQ(material.count(key) ? material.at(key) : QString("-"), value) << key.toStdString();
        }
        // Every set neither touched stays as it was, in both categories.
        EXPECT_EQ(after.at("Material").at("k7"), "old");
        EXPECT_EQ(after.at("Quality").size(), 20u);

        // A refused set stays refused until reloaded; the same database's
        // next change of another set is saved.
        change("k9", "later")(*b);
        // The result is the same as before. In the refused cases it is false again because the
        // conflict still stands, yet "k9" reaches the folder: one refused set does not hold back
        // the others.
        EXPECT_EQ(ConfigDbHelper::SaveDb(folder, b), c.secondSaves);
        EXPECT_EQ(contents(loaded(folder)).at("Material").at("k9"), "later");

        // A folder removed since gets every set of the database again.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        // The database has already saved its changes, so a save that wrote just what changed would
        // store nothing here. Nor may the missing entries be taken for deletions by another
        // process.
        EXPECT_TRUE(ConfigDbHelper::SaveDb(folder, a));
        EXPECT_EQ(contents(loaded(folder)), contents(a));
    }
}

// Checks UpdateMetaForUserRepo, which must judge set files that did not come from SaveDb: a file
// may be this process's own writing or another's, and just the latter stands in the way of a
// deletion.
TEST(ConfigDbSave, UserIndexRefreshFollowsTheSaveRuleForDeletedSets)
{
    // Two processes loaded a user repository; the host writes set files
    // itself and refreshes the index, as the application does.
    using Db = std::shared_ptr<ConfigDb>;
    auto userDb = [] {
        auto db = sampleDb(5, "old");
        for (const QString& category : db->Categories())
        {
            for (const QString& key : db->Keys(category))
            {
                db->Get(category, key)->Meta.UserConfig = true;
            }
        }
        return db;
    };
    // Writes the set file and leaves the index alone, which is the state a host leaves before it
    // refreshes. RelativePath starts with "/", so it can be appended to the folder directly.
    auto write = [](const Db& db, const QString& folder, const QString& key) {
        ASSERT_TRUE(ConfigDbHelper::WriteFile(folder + ConfigDbHelper::RelativePath("Material", key),
                                              db->Get("Material", key)->toJson()));
    };
    struct Case
    {
        const char* name;
        std::function<void(const Db& a, const Db& b, const QString& folder)> steps;
        bool refreshed;
        const char* value; // "Material" k1 in the folder afterwards, "-" for absent
    };
    const std::vector<Case> cases = {
        { "another process changed the set this one deletes",
          [&](const Db& a, const Db& b, const QString& folder) {
              // The folder gets "B" after a had loaded "old". The process behind a deletes a set
              // whose newest content it has not seen, so the refresh refuses and "B" stays listed.
              b->Get("Material", "k1")->Values["layer_height"] = "B";
              ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, b));
              ASSERT_TRUE(ConfigDbHelper::DeleteConfigFromUserRepo("Material", "k1", a));
          },
          false, "B" },
        { "this process deletes a set nobody else changed",
          [](const Db& a, const Db&, const QString&) { a->Delete("Material", "k1"); }, true, "-" },
        { "this process wrote its own change, then deletes the set",
          [&](const Db& a, const Db&, const QString& folder) {
              // The file differs from what a loaded, but a wrote it itself. A check against the
              // loaded content alone would take this for a change by another process and refuse
              // the deletion.
              a->Get("Material", "k1")->Values["layer_height"] = "A";
              write(a, folder, "k1");
              a->Delete("Material", "k1");
          },
          true, "-" },
        { "this process wrote and listed its change, edited the set again, then deletes it",
          [&](const Db& a, const Db&, const QString& folder) {
              a->Get("Material", "k1")->Values["layer_height"] = "A";
              write(a, folder, "k1");
              ASSERT_TRUE(ConfigDbHelper::UpdateMetaForUserRepo(folder, a));
              // At the deletion, memory holds "A, not written" while the file holds "A". What
              // counts is the content last written and listed; a comparison with the last state in
              // memory would find a conflict that does not exist.
              a->Get("Material", "k1")->Values["layer_height"] = "A, not written";
              ASSERT_TRUE(ConfigDbHelper::DeleteConfigFromUserRepo("Material", "k1", a));
          },
          true, "-" },
        { "another process wrote the set after this one listed its own change; this one deletes it",
          [&](const Db& a, const Db& b, const QString& folder) {
              a->Get("Material", "k1")->Values["layer_height"] = "A";
              write(a, folder, "k1");
              ASSERT_TRUE(ConfigDbHelper::UpdateMetaForUserRepo(folder, a));
              // Here b writes the file without touching the index, so the index gives no hint. The
              // refresh has to look at the file itself: it holds "B", whereas a had listed "A".
              b->Get("Material", "k1")->Values["layer_height"] = "B";
              write(b, folder, "k1");
              ASSERT_TRUE(ConfigDbHelper::DeleteConfigFromUserRepo("Material", "k1", a));
          },
          false, "B" },
        { "another process deleted the set this one changed",
          [&](const Db& a, const Db& b, const QString& folder) {
              b->Delete("Material", "k1");
              ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, b));
              // The edit brings the file back after b's save had taken the set out of the index.
              // The refresh must not list it again without a word: it returns false, and the set
              // stays absent.
              a->Get("Material", "k1")->Values["layer_height"] = "A";
              write(a, folder, "k1");
          },
          false, "-" },
        { "another process deleted the set this one left alone",
          [&](const Db&, const Db& b, const QString& folder) {
              // The database a still holds k1 as it was loaded. Since a did not change it, the
              // deletion by b wins, and the refresh must not put the entry back.
              b->Delete("Material", "k1");
              ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, b));
          },
          true, "-" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/repo";
        ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, userDb()));
        auto a = loaded(folder);
        auto b = loaded(folder);
        c.steps(a, b, folder);
        CriticalLines log;
        EXPECT_EQ(ConfigDbHelper::UpdateMetaForUserRepo(folder, a), c.refreshed);
        if (! c.refreshed)
        {
            EXPECT_TRUE(log.all().contains("\"k1\" was changed")) << log.all().toStdString();
        }
        bool whole = false;
        const auto after = contents(loaded(folder, &whole));
        EXPECT_TRUE(whole);
        const auto& material = after.at("Material");
        EXPECT_EQ(material.count("k1") ? material.at("k1").toStdString() : std::string("-"), c.value);
        // Each category starts with 5 sets; without k1 there are 4. A different number would mean
        // that the refresh lost or added entries it had no business with.
        EXPECT_EQ(material.size(), *c.value == '-' ? 4u : 5u) << "every other set stays listed";
    }
}

TEST(ConfigDbSave, ASetTheHostWroteAndARefreshListedSavesItsNextEdit)
{
    // The host writes a new user set itself and refreshes the index; the
    // next save of an edit to it is this database's own, not a conflict.
    QTemporaryDir dir;
    const QString folder = dir.path() + "/repo";
    // Saving an empty database makes the folder and its index, so the refresh below starts from a
    // stored repository without sets.
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, std::make_shared<ConfigDb>()));
    auto db = loaded(folder);
    auto set = makeSet("Material", "new", "written");
    set->Meta.UserConfig = true;
    db->Upsert("Material", "new", set);
    ASSERT_TRUE(QDir().mkpath(folder + "/Material"));
    ASSERT_TRUE(ConfigDbHelper::WriteFile(folder + ConfigDbHelper::RelativePath("Material", "new"), set->toJson()));
    ASSERT_TRUE(ConfigDbHelper::UpdateMetaForUserRepo(folder, db));
    // The database holds this same object, so the edit reaches it without a second Upsert. Its
    // file still has "written", the content the refresh listed; without that record the file would
    // look like another process's.
    set->Values["layer_height"] = "edited";
    CriticalLines log;
    EXPECT_TRUE(ConfigDbHelper::SaveDb(folder, db)) << log.all().toStdString();
    EXPECT_EQ(contents(loaded(folder)).at("Material").at("new"), "edited");
}

TEST(ConfigDbSave, ProcessesSavingAtOnceLoseNoChange)
{
    // How the three children interleave differs from run to run, so one pass proves little; four
    // runs give a lost update more chances to show.
    for (int run = 0; run < 4; ++run)
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/db";
        ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, sampleDb(20, "old")));
        std::vector<pid_t> children;
        for (const char* key : { "k1", "k2", "k3" })
        {
            children.push_back(startChild([&folder, key] {
                auto db = loaded(folder);
                // Each child changes one "Material" set and deletes the "Quality" set of the same
                // key. No two of them touch the same set, so each save must succeed, and 20 - 3 =
                // 17 "Quality" sets remain.
                db->Get("Material", key)->Values["layer_height"] = key;
                db->Delete("Quality", key);
                return ConfigDbHelper::SaveDb(folder, db) ? 0 : 1;
            }));
        }
        for (const pid_t child : children)
        {
            EXPECT_EQ(waitChild(child), 0);
        }
        const auto after = contents(loaded(folder));
        for (const char* key : { "k1", "k2", "k3" })
        {
            EXPECT_EQ(after.at("Material").at(key), key);
            EXPECT_EQ(after.at("Quality").count(key), 0u);
        }
        EXPECT_EQ(after.at("Quality").size(), 17u);
    }
}

// Stores keys that would clash or be refused if used as file names directly, then checks both the
// content that loads back and the names found on the disk.
TEST(ConfigDbSave, NamesFileSystemsRefuseOrFoldRoundTripWithDistinctFiles)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    // Two characters of 3 bytes each, 45 times: 90 characters but 270 bytes. A length limit that
    // counted characters would let this name through, although file systems commonly stop at 255
    // bytes.
    const QString chinese = QString::fromUtf8("\xe6\x9d\x90\xe6\x96\x99").repeated(45); // 270 bytes
    // The two 300-character keys differ in their last character alone, so plain cutting would give
    // them one name. CON, aux, nul and Com1 are device names on Windows, with an extension too,
    // and PLA, pla and Pla are one name where case is ignored.
    const QStringList keys = { QString(240, 'z'), // the longest name kept as it is
                               QString(300, 'x'),
                               QString(299, 'x') + "y",
                               chinese,
                               "CON",
                               "aux",
                               "nul.txt",
                               "Com1",
                               "a<b>c\"d|e?f*g",
                               "PLA",
                               "pla",
                               "Pla",
                               "plain key 1.75",
                               "100%" };
    auto db = std::make_shared<ConfigDb>();
    for (const QString& key : keys)
    {
        // The value is the key itself, so two sets that ended up in one file, or in each other's,
        // show as a difference when the content is compared.
        db->Upsert("Material", key, makeSet("Material", key, key));
    }
    // "material" and "Material" are one folder where case is ignored, so "pla" in both would share
    // a file there. The category "con" below is a reserved name used for a folder.
    db->Upsert("material", "pla", makeSet("material", "pla", "the other category"));
    db->Upsert("con", "x", makeSet("con", "x"));
    // A folder of sets saved before, and one long-named set among them.
    for (int i = 0; i < 70; ++i)
    {
        db->Upsert("Quality", QString::number(i), makeSet("Quality", QString::number(i)));
    }
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, db));
    bool whole = false;
    EXPECT_EQ(contents(loaded(folder, &whole)), contents(db));
    EXPECT_TRUE(whole);

    // Names that were plain keep their file names, so stored folders still load.
    EXPECT_EQ(ConfigDbHelper::RelativePath("Material", "plain key 1.75"), "/Material/plain key 1.75.json");
    // "%" starts an escape in file names, so a literal one has to be escaped itself, as "%25".
    // Otherwise the key "a%3Ab" and the escaped form of "a:b" would be one name.
    EXPECT_EQ(ConfigDbHelper::RelativePath("Material", "100%"), "/Material/100%25.json");
    EXPECT_EQ(ConfigDbHelper::RelativePath("Material", "pla"), "/Material/pla.json");
    EXPECT_EQ(ConfigDbHelper::RelativePath("Material", QString(240, 'z')), "/Material/" + QString(240, 'z') + ".json");

    std::set<QString> folded;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext())
    {
        const QString relative = QDir(folder).relativeFilePath(it.next());
        // Folders stop at the first half of the condition and do not enter the set. They are still
        // covered through their files, because the whole relative path is folded.
        EXPECT_TRUE(it.fileInfo().isDir() || folded.insert(relative.toCaseFolded()).second)
            << "two files differ only in case: " << relative.toStdString();
        const QString name = it.fileName();
        // A temporary file adds a dot and six characters, as in ".AbC123": 248 + 7 = 255. The
        // longest key kept as it is gives 240 + 5 for ".json" = 245 bytes.
        EXPECT_LE(name.toUtf8().size(), 248) << "with a temporary suffix it must fit 255 bytes: " << name.toStdString();
        EXPECT_EQ(name.indexOf(QRegExp("[<>\"|?*:\\\\]")), -1) << name.toStdString();
        // Takes the part before the first dot, since a device name stays reserved whatever follows
        // it: "nul.txt.json" would be caught as "nul".
        EXPECT_FALSE(QRegExp("(con|aux|nul|prn|com[1-9]|lpt[1-9])", Qt::CaseInsensitive)
                         .exactMatch(name.section('.', 0, 0)))
            << name.toStdString();
        files += it.fileInfo().isFile() ? 1 : 0;
    }
    // 14 keys, the 2 sets of the categories "material" and "con", 70 "Quality" sets and the index
    // make 87. Two keys sharing a file would make it fewer, a lock or temporary file left behind
    // would make it more.
    EXPECT_EQ(files, int(keys.size()) + 2 + 70 + 1);
}

// A surrogate without its partner has no valid UTF-8 form. A plain conversion puts the same
// substitute in its place for each one, so different keys would end at one file.
TEST(ConfigDbSave, KeysThatOnlyAnUnpairedSurrogateTellsApartGetTheirOwnFiles)
{
    const QString high(QChar(0xd800));
    const QString other(QChar(0xd801));
    // Compares the encoded names, because those bytes are what the file system gets. The two
    // strings could differ and still be encoded alike.
    EXPECT_NE(QFile::encodeName(ConfigDbHelper::RelativePath("Material", high)),
              QFile::encodeName(ConfigDbHelper::RelativePath("Material", other)));
    EXPECT_EQ(ConfigDbHelper::RelativePath("Material", QString::fromUtf8("\xF0\x9F\x98\x80")),
              QString::fromUtf8("/Material/\xF0\x9F\x98\x80.json"))
        << "a whole pair stays as it is";

    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    writeText(folder + "/meta.json", R"({ "Material": { "\ud800": "/Material/a.json", "\ud801": "/Material/b.json" } })");
    writeText(folder + "/Material/a.json", QJsonDocument(makeSet("Material", "a", "A")->toJson()).toJson());
    writeText(folder + "/Material/b.json", QJsonDocument(makeSet("Material", "b", "B")->toJson()).toJson());
    auto db = loaded(folder);
    // The added set makes the save write the index anew, with both odd keys in it, so the load
    // below tests the written form and not the one made by hand.
    db->Upsert("Material", "c", makeSet("Material", "c", "C"));
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, db));
    // Into a new folder every set is written under its own name.
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path() + "/copy", db));
    for (const QString& where : { folder, dir.path() + "/copy" })
    {
        const auto after = contents(loaded(where));
        EXPECT_EQ(after.at("Material").at(high), "A") << where.toStdString();
        EXPECT_EQ(after.at("Material").at(other), "B") << where.toStdString();
    }

    // The JSON reader takes a key with an unpaired surrogate and one with a
    // written-out U+FFFD for one key; each set still loads back as saved.
    auto mixed = std::make_shared<ConfigDb>();
    const QStringList keys = { high, QString(QChar(0xdc00)), QString(QChar(0xfffd)), "x" + high,
                               QString::fromUtf8("x\xEF\xBF\xBD") };
    for (const QString& key : keys)
    {
        // The value holds the code of the key's last character: 0xd800 gives "value 55296" and
        // 0xfffd gives "value 65533". The keys the reader takes for one, such as the two that
        // start with "x", therefore carry different values, and a mix-up shows.
        mixed->Upsert("Material", key, makeSet("Material", key, "value " + QString::number(key.at(key.size() - 1).unicode())));
    }
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path() + "/mixed", mixed));
    auto again = loaded(dir.path() + "/mixed");
    EXPECT_EQ(contents(again), contents(mixed));
    // Nor does the index find such a name beside a whole pair: a database
    // that changes every set still finds each where it read it.
    again->Upsert("Material", QString::fromUtf8("\xF0\x90\x80\x80"), makeSet("Material", "pair", "pair"));
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path() + "/mixed", again));
    again = loaded(dir.path() + "/mixed");
    for (const QString& key : again->Keys("Material"))
    {
        again->Get("Material", key)->Values["layer_height"] = "changed";
    }
    // A set looked up under the wrong entry would seem to have been changed by another process,
    // and the save would refuse it; true shows that this did not happen.
    EXPECT_TRUE(ConfigDbHelper::SaveDb(dir.path() + "/mixed", again));
    EXPECT_EQ(contents(loaded(dir.path() + "/mixed")), contents(again));
}

TEST(ConfigDbSave, NewFileNamesNeverTakeAPathTheOldIndexGivesAnotherSet)
{
    // An index of an older writer or of a hand: "a%3Ab" at the file that is
    // now the plain name of "a:b", and 30 sets each at the next one's name.
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    // "a:b" now gets the name "a%3Ab.json", which this index gives to the other key, whose own
    // name has become "a%253Ab.json". Written without a look at the index, the one set would
    // overwrite the other's file.
    QJsonObject material{ { "a%3Ab", "/Material/a%3Ab.json" }, { "a:b", "/Material/a:b.json" } };
    writeText(folder + "/Material/a%3Ab.json", QJsonDocument(makeSet("Material", "x", "first")->toJson()).toJson());
    writeText(folder + "/Material/a:b.json", QJsonDocument(makeSet("Material", "y", "second")->toJson()).toJson());
    for (int i = 0; i < 30; ++i)
    {
        const QString key = QString("m%1").arg(i);
        // Shifts the names by one: m0 lies in m1.json, m1 in m2.json, up to m29 in m30.json.
        // Writing m1 to its plain name m1.json would destroy the file the old index still gives to
        // m0.
        const QString relative = QString("/Material/m%1.json").arg(i + 1);
        material.insert(key, relative);
        writeText(folder + relative, QJsonDocument(makeSet("Material", key, "old " + key)->toJson()).toJson());
    }
    writeText(folder + "/meta.json", QJsonDocument(QJsonObject{ { "Material", material } }).toJson());
    const QByteArray oldIndex = readText(folder + "/meta.json");

    auto db = loaded(folder);
    for (const QString& key : db->Keys("Material"))
    {
        db->Get("Material", key)->Values["layer_height"] = "new " + key;
    }
    // The write of "a%3Ab" fails: its new name is taken by a folder.
    QDir().mkpath(folder + "/Material/a%253Ab.json");
    EXPECT_FALSE(ConfigDbHelper::SaveDb(folder, db));
    const auto after = contents(loaded(folder));
    // The failed set keeps its old file, and "a:b" next to it has its new content, so "a:b" was
    // not written to the file that "a%3Ab" still needs.
    EXPECT_EQ(after.at("Material").at("a%3Ab"), "first");
    EXPECT_EQ(after.at("Material").at("a:b"), "new a:b");
    for (int i = 0; i < 30; ++i)
    {
        const QString key = QString("m%1").arg(i);
        EXPECT_EQ(after.at("Material").at(key), "new " + key);
    }
    // A save cut short before its index: the old index still gives every set its own content.
    writeText(folder + "/meta.json", oldIndex);
    const auto cut = contents(loaded(folder));
    for (const auto& [key, value] : cut.at("Material"))
    {
        // A key may show its old or its new content, depending on whether its file was replaced in
        // place, but not another key's. If m0 read "new m1" here, a new file would have taken a
        // path still in use.
        EXPECT_TRUE(value == "new " + key || value == "old " + key || (key == "a%3Ab" && value == "first")
                    || (key == "a:b" && value == "second"))
            << key.toStdString() << " holds " << value.toStdString();
    }
}

TEST(ConfigDbSave, IndexPathsSpelledOtherwiseStillOwnTheirFile)
{
    // A hand-written index names files without the leading "/" or through
    // "..": the file is still the one a set's plain name would give another set.
    for (const QString& spelling : { QString("Material/m2.json"), QString("../db/Material/m2.json"),
                                     QString("Quality/../Material/./m2.json") })
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/db";
        writeText(folder + "/Material/m2.json", QJsonDocument(makeSet("Material", "m1", "one")->toJson()).toJson());
        writeText(folder + "/meta.json",
                  QJsonDocument(QJsonObject{ { "Material", QJsonObject{ { "m1", spelling } } } }).toJson());
        auto db = loaded(folder);
        ASSERT_EQ(contents(db)["Material"]["m1"], "one") << spelling.toStdString();
        // The plain name of the new set is "/Material/m2.json", the file m1 lives in. Compared as
        // strings, "Material/m2.json" is a different path and the clash would be missed; m1 would
        // then load as "two".
        db->Upsert("Material", "m2", makeSet("Material", "m2", "two"));
        EXPECT_TRUE(ConfigDbHelper::SaveDb(folder, db));
        const auto after = contents(loaded(folder));
        EXPECT_EQ(after.at("Material").at("m1"), "one") << spelling.toStdString();
        EXPECT_EQ(after.at("Material").at("m2"), "two") << spelling.toStdString();
    }
}

TEST(ConfigDbSave, SetsWrittenInAnotherFormAreNotChangesOfThisDatabase)
{
    // Files of a hand or an older writer: compact, CR LF line ends, a
    // support list with fewer weights than machines. A database that only
    // read them neither rewrites them nor refuses another process's change.
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    QJsonObject material;
    for (int i = 0; i < 3; ++i)
    {
        const QString key = QString("m%1").arg(i);
        QJsonObject set = makeSet("Material", key, "old")->toJson();
        QJsonObject meta = set.value("Meta").toObject();
        // Two names but one weight. Reading such a list and writing it out again may not give the
        // same text, so a difference in text alone must not count as a change.
        meta.insert("Supported", QJsonObject{ { "Machine", QJsonObject{ { "Support", QJsonArray{ "a", "b" } },
                                                                         { "Weight", QJsonArray{ 2 } } } } });
        set.insert("Meta", meta);
        // One layout for each file: m0 is indented, m1 compact, and m2 indented with its line ends
        // turned into CR LF.
        QByteArray text = QJsonDocument(set).toJson(i == 1 ? QJsonDocument::Compact : QJsonDocument::Indented);
        if (i == 2)
        {
            text.replace("\n", "\r\n");
        }
        writeText(folder + "/Material/" + key + ".json", text);
        material.insert(key, "/Material/" + key + ".json");
    }
    writeText(folder + "/meta.json", QJsonDocument(QJsonObject{ { "Material", material } }).toJson());
    const QByteArray untouched = readText(folder + "/Material/m2.json");

    auto first = loaded(folder);
    auto second = loaded(folder);
    first->Get("Material", "m0")->Values["layer_height"] = "first";
    first->Get("Material", "m1")->Values["layer_height"] = "first";
    EXPECT_TRUE(ConfigDbHelper::SaveDb(folder, first));
    // This database only adds a set. For m0 and m1 its copy still says "old" while the files say
    // "first"; the save must see that as the other side's change, neither refusing it nor writing
    // "old" back.
    second->Upsert("Material", "added", makeSet("Material", "added", "second"));
    EXPECT_TRUE(ConfigDbHelper::SaveDb(folder, second));
    // Compared byte for byte: neither database changed m2, so two saves must leave even its line
    // ends as they were.
    EXPECT_EQ(readText(folder + "/Material/m2.json"), untouched);
    const auto after = contents(loaded(folder));
    EXPECT_EQ(after.at("Material").at("m0"), "first");
    EXPECT_EQ(after.at("Material").at("m1"), "first");
    EXPECT_EQ(after.at("Material").at("m2"), "old");
    EXPECT_EQ(after.at("Material").at("added"), "second");
}

// Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end. A load that
// opened and read whatever the index names would hang on the first or run out of memory on the
// second.
TEST(ConfigDbSave, FifosAndDevicesInTheFolderNeitherBlockNorAreReadWhole)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, sampleDb(3, "old")));
    ASSERT_TRUE(QFile::remove(folder + "/Material/k1.json"));
    ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/Material/k1.json").constData(), 0600), 0);
    ASSERT_TRUE(QFile::remove(folder + "/Material/k2.json"));
    ASSERT_TRUE(QFile::link("/dev/zero", folder + "/Material/k2.json"));
    QStringList problems;
    auto db = std::make_shared<ConfigDb>();
    EXPECT_FALSE(ConfigDbHelper::LoadDb(folder, db, &problems));
    EXPECT_EQ(db->Keys("Material"), (std::vector<QString>{ "k0" }));
    EXPECT_EQ(problems.size(), 2);
    // The save replaces neither: the database does not hold their sets.
    db->Get("Material", "k0")->Values["layer_height"] = "new";
    EXPECT_TRUE(ConfigDbHelper::SaveDb(folder, db));
    EXPECT_TRUE(QFileInfo(folder + "/Material/k2.json").isSymLink());

    // An index that is a FIFO fails the load and the save at once.
    ASSERT_TRUE(QFile::rename(folder + "/meta.json", folder + "/index.json"));
    // The real index was moved aside first, as mkfifo fails on a path that exists. Load, save and
    // refresh all have to read the index, so each of the three is tried against it.
    ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/meta.json").constData(), 0600), 0);
    EXPECT_FALSE(ConfigDbHelper::LoadDb(folder, std::make_shared<ConfigDb>()));
    EXPECT_FALSE(ConfigDbHelper::SaveDb(folder, db));
    EXPECT_FALSE(ConfigDbHelper::UpdateMetaForUserRepo(folder, db));
}

TEST(ConfigDbSave, LocksThatNameNoProcessAndLeftTemporaryFilesAreClearedByTheNextSave)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, sampleDb(3, "old")));
    const QString lock = folder + "/meta.json.lock";
    auto age = [](const QString& path) {
        const timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
        // Sets the access and modification times far into the past. AT_SYMLINK_NOFOLLOW applies
        // them to the link itself: the target of one link does not exist, and another leads to a
        // device whose times are not the test's to change.
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
    };
    // None of these locks names a process that could be looked up to see whether it still runs.
    // Each is therefore made old first, so that its age can mark it as left over.
    const std::vector<std::pair<const char*, std::function<void()>>> locks = {
        { "empty", [&] { writeText(lock, ""); } },
        { "garbage", [&] { writeText(lock, "\xff\xfe not a lock\n\n\n"); } },
        { "a folder", [&] { QDir().mkdir(lock); } },
        { "a link to nothing", [&] { QFile::link(dir.path() + "/nowhere", lock); } },
        { "a link to garbage", [&] {
             writeText(dir.path() + "/garbage", "xyz");
             QFile::link(dir.path() + "/garbage", lock);
         } },
        { "a FIFO", [&] { mkfifo(QFile::encodeName(lock).constData(), 0600); } },
        { "a link to a device", [&] { QFile::link("/dev/zero", lock); } },
    };
    for (const auto& [name, make] : locks)
    {
        SCOPED_TRACE(name);
        make();
        age(lock);
        auto db = loaded(folder);
        // The name of the case serves as the value, so each round has a real change to write and
        // the check below cannot pass on the content of the round before.
        db->Get("Material", "k0")->Values["layer_height"] = name;
        EXPECT_TRUE(ConfigDbHelper::SaveDb(folder, db));
        EXPECT_EQ(contents(loaded(folder)).at("Material").at("k0"), name);
        // exists() follows links and says false for a link to nothing even while the link is
        // there, so isSymLink() is asked as well.
        EXPECT_FALSE(QFileInfo::exists(lock) || QFileInfo(lock).isSymLink());
    }
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/garbage")) << "only the link is removed";

    // Several saves that find the same old empty lock at once: one removes
    // it, the others find it gone and take the lock in turn.
    for (int round = 0; round < 8; ++round)
    {
        writeText(lock, "");
        age(lock);
        std::vector<pid_t> children;
        for (int i = 0; i < 6; ++i)
        {
            children.push_back(startChild([&folder, i] {
                auto db = loaded(folder);
                // Each child has a key of its own, r0 to r5. Later rounds put the same content
                // under the same keys, which is no conflict, so after 8 rounds there are still 6
                // sets.
                db->Upsert("Racing", QString("r%1").arg(i), makeSet("Racing", "r", "raced"));
                return ConfigDbHelper::SaveDb(folder, db) ? 0 : 1;
            }));
        }
        for (const pid_t child : children)
        {
            EXPECT_EQ(waitChild(child), 0) << "round " << round;
        }
    }
    EXPECT_EQ(contents(loaded(folder)).at("Racing").size(), 6u);

    // Temporary files of killed saves go; a fresh one (a save under way
    // elsewhere) and files that only look alike stay.
    const QStringList stale = { "/Material/k0.json.AbC123", "/meta.json.x1Y2z3" };
    // One name for each reason to stay: the first has the right form but is fresh, the second does
    // not belong to a set file, and the third ends in seven characters where a temporary file has
    // six.
    const QStringList kept = { "/Material/k1.json.Fresh1", "/Material/notes.txt.AbC123", "/Material/k0.json.long123" };
    for (const QString& name : stale + kept)
    {
        writeText(folder + name, "{");
    }
    // The fresh file is left out of the ageing on purpose; the two look-alikes are made old, so
    // that their names alone must protect them.
    for (const QString& name : stale + QStringList{ "/Material/notes.txt.AbC123", "/Material/k0.json.long123" })
    {
        age(folder + name);
    }
    auto db = loaded(folder);
    db->Upsert("Material", "k9", makeSet("Material", "k9"));
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, db));
    for (const QString& name : stale)
    {
        EXPECT_FALSE(QFileInfo::exists(folder + name)) << name.toStdString();
    }
    for (const QString& name : kept)
    {
        EXPECT_TRUE(QFileInfo::exists(folder + name)) << name.toStdString();
    }
}

// Tells two kinds of link apart: a link from a set file to another file inside the folder is
// followed, while links that lead out, and category folders that are links, are refused for
// reading and writing.
TEST(ConfigDbSave, LinksOutOfTheFolderAndLinkedCategoryFoldersAreNeitherReadNorWritten)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/db";
    ASSERT_TRUE(ConfigDbHelper::SaveDb(folder, sampleDb(3, "old")));
    // The field "Unknown" is not part of a set, so a load and save through this file would
    // probably lose it. The byte comparison below catches any write at all.
    const QByteArray outside = R"({ "ID": "outside", "Unknown": "kept" })";
    writeText(dir.path() + "/outside.json", outside);
    QDir().mkpath(dir.path() + "/elsewhere");
    writeText(dir.path() + "/elsewhere/n.json", R"({ "ID": "elsewhere" })");
    QFile::remove(folder + "/Material/k1.json");
    ASSERT_TRUE(QFile::link(dir.path() + "/outside.json", folder + "/Material/k1.json"));
    // A category folder linked out of the database, and one linked to another category.
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", folder + "/Nozzle"));
    // Through this link "/Shadow/k0.json" would reach the file of "Quality" k0, so one file would
    // serve two sets.
    ASSERT_TRUE(QFile::link(folder + "/Quality", folder + "/Shadow"));
    QJsonObject index = indexOf(folder);
    index.insert("Nozzle", QJsonObject{ { "n", "/Nozzle/n.json" } });
    index.insert("Shadow", QJsonObject{ { "k0", "/Shadow/k0.json" } });
    writeText(folder + "/meta.json", QJsonDocument(index).toJson());
    // A set file linked to another file inside the folder is read and written through.
    ASSERT_TRUE(QFile::rename(folder + "/Quality/k2.json", folder + "/Quality/real.json"));
    ASSERT_TRUE(QFile::link(folder + "/Quality/real.json", folder + "/Quality/k2.json"));

    auto db = std::make_shared<ConfigDb>();
    QStringList problems;
    EXPECT_FALSE(ConfigDbHelper::LoadDb(folder, db, &problems));
    // One problem each for "Material" k1, "Nozzle" n and "Shadow" k0. The link from k2.json to
    // real.json inside "Quality" is not among them.
    EXPECT_EQ(problems.size(), 3) << problems.join("\n").toStdString();
    EXPECT_FALSE(db->Get("Material", "k1")) << "the outside file is not filed as a set";
    EXPECT_TRUE(db->Keys("Nozzle").empty());
    EXPECT_TRUE(db->Keys("Shadow").empty());
    for (const QString& category : db->Categories())
    {
        for (const QString& key : db->Keys(category))
        {
            db->Get(category, key)->Values["layer_height"] = "new";
        }
    }
    db->Upsert("Nozzle", "n2", makeSet("Nozzle", "n2", "new"));
    // Written through the linked folder, this set would overwrite k1.json in "Quality". The save
    // must return false for the two linked categories and still store the changes in the others.
    db->Upsert("Shadow", "k1", makeSet("Shadow", "k1", "shadow"));
    EXPECT_FALSE(ConfigDbHelper::SaveDb(folder, db));
    EXPECT_EQ(readText(dir.path() + "/outside.json"), outside);
    EXPECT_EQ(QDir(dir.path() + "/elsewhere").entryList(QDir::Files), QStringList{ "n.json" });
    // The new content arrives in the file the link points to, so the save wrote through the link
    // and did not leave the old content behind it.
    EXPECT_TRUE(readText(folder + "/Quality/real.json").contains("new"));
    EXPECT_TRUE(readText(folder + "/Quality/k1.json").contains("new")) << "not the Shadow set's content";
    auto after = std::make_shared<ConfigDb>();
    // The result is not checked: the entry of "Material" k1 is still listed and still cannot be
    // read, so this load is not whole either.
    ConfigDbHelper::LoadDb(folder, after);
    EXPECT_EQ(after->Get("Material", "k0")->Values.value("layer_height"), "new");
    EXPECT_EQ(after->Get("Quality", "k1")->Values.value("layer_height"), "new");
    EXPECT_EQ(indexOf(folder).value("Material").toObject().value("k1").toString(), "/Material/k1.json")
        << "still listed, not written";
}

} // namespace
