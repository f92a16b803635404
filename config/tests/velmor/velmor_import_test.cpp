// Import of an older installation, over the fixture installation in
// testdata/velmor (install/ and its custom data folder data/).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exprhost/evaluator.h>

#include "Slice/slice_config_impl.h"
#include "profilery/config_db_helper.h"
#include "profilery/profilery.h"
#include "velmor_import.h"

namespace
{

using namespace Kyt;

// Checks the import of an installation's definitions, extruders, materials and quality profiles
// into a ConfigDb, from the folder checks down to single files. Tests of the whole result read the
// fixture folders through imported(); tests that add or damage files of an installation copy the
// tree into a temporary folder first, so the fixture stays as it is. Input that could end the
// process is read in a forked child through expectInChild, which turns a crash into an ordinary
// failed test. imported() and the children that read materials call InitMaterialLabelTable first,
// because names in material files become setting keys through that table.
const QString kInstall = QStringLiteral(PLYRA_TESTDATA_DIR "/velmor/install");
const QString kData = QStringLiteral(PLYRA_TESTDATA_DIR "/velmor/data");

// Every call builds a new database, so a test may import into its own a second time. A failed
// import is reported but does not stop the test, as the fatal gtest macros cannot be used in a
// function that returns a value.
std::shared_ptr<ConfigDb> imported()
{
    InitMaterialLabelTable();
    auto db = std::make_shared<ConfigDb>();
    EXPECT_TRUE(ImportVelmorInstallation(kInstall, kData, db));
    return db;
}

// Lets an expected list of keys be written as plain literals and compared as a whole, so an extra
// key fails a test just as a missing one does.
std::vector<QString> keys(std::initializer_list<const char*> list)
{
    return std::vector<QString>(list.begin(), list.end());
}

// Copies a folder with its subfolders and hidden files. NoDotAndDotDot is what lets the recursion
// end: with "." in the listing the function would call itself on the same folder again and again.
// QFile::copy does not overwrite, so the target should hold no files of the same names.
void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    {
        if (entry.isDir())
        {
            copyTree(entry.filePath(), to + "/" + entry.fileName());
        }
        else
        {
            QFile::copy(entry.filePath(), to + "/" + entry.fileName());
        }
    }
}

//! Runs \p body in a child process, where a reader that fails as the tests
//! fear (ends the program) cannot take the tests with it, and expects it to
//! end normally with true.
void expectInChild(const std::function<bool()>& body, const std::string& what)
{
    // fork copies the output buffers too, so text still waiting in them could come out twice, once
    // from each process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    // A fatal assertion returns from this helper only; the calling test goes on after it.
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The child must end here, or it would go on and run the remaining tests a second time.
        // _exit also skips the exit handlers and static destructors that belong to the parent's
        // run. The exit status is all the parent gets to see, so the body reports through its bool
        // and not through gtest expectations.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The signal is checked first, since WEXITSTATUS means something only for a child that ended
    // by itself.
    ASSERT_FALSE(WIFSIGNALED(status)) << what << ": died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << what;
}

TEST(VelmorImport, FolderChecksNeedEverySubFolder)
{
    EXPECT_TRUE(IsValidInstallFolder(kInstall));
    EXPECT_TRUE(IsValidCustomDataFolder(kData));
    // The two checks ask for different subfolders, so exchanged paths are noticed.
    EXPECT_FALSE(IsValidInstallFolder(kData));
    EXPECT_FALSE(IsValidCustomDataFolder(kInstall));

    QTemporaryDir dir;
    for (const char* sub : { "/resources/definitions", "/resources/extruders", "/resources/materials" })
    {
        QDir().mkpath(dir.path() + sub);
    }
    EXPECT_FALSE(IsValidInstallFolder(dir.path())) << "resources/quality is missing";
    // The fourth folder completes the set. All four are empty, so the check asks for the folders
    // and not for what they hold.
    QDir().mkpath(dir.path() + "/resources/quality");
    EXPECT_TRUE(IsValidInstallFolder(dir.path()));

    // Each argument is refused in turn: first an installation folder that does not exist, then the
    // temporary folder, which by now passes as an installation but not as custom data. Neither
    // refusal may leave a partly filled database behind.
    auto db = std::make_shared<ConfigDb>();
    EXPECT_FALSE(ImportVelmorInstallation(dir.path() + "/absent", kData, db));
    EXPECT_FALSE(ImportVelmorInstallation(kInstall, dir.path(), db));
    EXPECT_TRUE(db->Categories().empty());
}

TEST(VelmorImport, FixtureInstallationGivesEveryKindOfSet)
{
    const auto db = imported();
    EXPECT_EQ(db->Keys("Schema"), keys({ "extruder_base", "mervik_base", "printer_base" }));
    EXPECT_EQ(db->Keys("Machine"), keys({ "mervikcore420", "mervikhx" })) << "missing definitions are skipped";
    EXPECT_EQ(db->Keys("Extruder"), keys({ "mervikcore420_extruder_0", "mervikcore420_extruder_1", "mervikhx_extruder_0" }));
    EXPECT_EQ(db->Keys("Material"), keys({ "mervikcore420_ABS+", "mervikcore420_PLA", "mervikcore420_PVA", "mervikhx_ABS",
                                           "mervikhx_PEEK-CF", "mervikhx_PLA" }))
        << "the broken material file is skipped";
    EXPECT_EQ(db->Keys("Quality"), keys({ "global_fast", "mervikcore420_0.4_pla_fine", "mervikhx_0.4_peek_cf_balance",
                                          "mervikhx_0.4_pla_draft", "mervikhx_0.4_pla_fine", "mervikhx_pla_normal" }));
    EXPECT_EQ(db->Keys("Nozzle"), keys({ "0.4", "0.6", "0.8" }));

    // It saves and loads back as it is.
    QTemporaryDir dir;
    ASSERT_TRUE(ConfigDbHelper::SaveDb(dir.path() + "/db", db));
    auto loaded = std::make_shared<ConfigDb>();
    ASSERT_TRUE(ConfigDbHelper::LoadDb(dir.path() + "/db", loaded));
    for (const QString& category : db->Categories())
    {
        // Fatal on purpose: Get gives null for a key that is not there, and the loop below calls
        // toJson on its result for each key.
        ASSERT_EQ(loaded->Keys(category), db->Keys(category));
        for (const QString& key : db->Keys(category))
        {
            EXPECT_EQ(loaded->Get(category, key)->toJson(), db->Get(category, key)->toJson()) << key.toStdString();
        }
    }

    // A second import replaces sets of equal category and key.
    const auto before = db->Get("Machine", "mervikhx");
    ASSERT_TRUE(ImportVelmorInstallation(kInstall, kData, db));
    // The variable before keeps the old set alive, so its address cannot be used again and a
    // different pointer does mean a new object.
    EXPECT_NE(db->Get("Machine", "mervikhx"), before);
    EXPECT_EQ(db->Keys("Machine").size(), 2u);
}

TEST(VelmorImport, DefinitionsBecomeSchemasWithTheirCategories)
{
    const auto db = imported();
    const auto printer = db->Get("Schema", "printer_base");
    // ID keeps the name the definition has in the installation, while Key is the name it is stored
    // under here.
    EXPECT_EQ(printer->ID, "fdmprinter");
    EXPECT_EQ(printer->Key, "printer_base");
    EXPECT_EQ(printer->Version, 1);
    EXPECT_TRUE(printer->ExtraMeta.isEmpty());
    // The tree of settings is flattened into one map. A category survives only as a field of the
    // settings below it, however deep they lie, as wall_deepest_setting shows.
    EXPECT_FALSE(printer->Schemas.contains("shell")) << "categories are not stored";
    const SchemaItem deep = printer->Schemas.value("wall_deepest_setting");
    EXPECT_EQ(deep.category, "shell") << "three levels under shell";
    EXPECT_EQ(deep.default_value, "True");
    EXPECT_EQ(deep.value, "True");
    EXPECT_EQ(printer->Schemas.value("machine_width").default_value, "200");
    EXPECT_EQ(printer->Schemas.value("layer_height_0").resolve, "min(extruderValues('layer_height_0'))");
    EXPECT_EQ(printer->Schemas.value("infill_pattern").category, "infill");

    const auto mervik = db->Get("Schema", "mervik_base");
    EXPECT_EQ(mervik->Meta.SchemaBase, "printer_base") << "fdmprinter becomes printer_base";
    // A lookup of a missing key gives an empty item, so the maximum of 0.3 matters for the next
    // check too: it proves the item is there and that only its category is empty.
    EXPECT_EQ(mervik->Schemas.value("layer_height").maximum_value, "0.3");
    EXPECT_EQ(mervik->Schemas.value("layer_height").category, "") << "overrides carry no category";

    const auto extruder = db->Get("Extruder", "mervikcore420_extruder_1");
    EXPECT_EQ(extruder->Meta.SchemaBase, "extruder_base");
    EXPECT_TRUE(extruder->ExtraMeta.isEmpty());
    // An extruder names its machine as a support condition, the same form materials use for
    // theirs.
    EXPECT_EQ(extruder->Meta.Supported.value("Machine").Support, QVector<QString>{ "mervikcore420" });
    EXPECT_EQ(extruder->Schemas.value("machine_nozzle_offset_x").default_value, "25");
}

TEST(VelmorImport, MachinesGetTheirPrinterRecord)
{
    const auto db = imported();
    const auto dual = db->Get("Machine", "mervikcore420");
    EXPECT_EQ(dual->Meta.DisplayName, "MERVIK CORE 420");
    // The printer record travels as JSON in ExtraMeta, so it is read back through fromJson before
    // its fields are compared.
    PrinterMeta meta;
    meta.fromJson(dual->ExtraMeta);
    EXPECT_EQ(meta.machine, "mervikcore420");
    EXPECT_EQ(meta.brand, "TORVEX");
    EXPECT_EQ(meta.extruders.value("1").toString(), "mervikcore420_extruder_1");
    EXPECT_FLOAT_EQ(meta.size_z, 400.5f);
    EXPECT_TRUE(meta.support_duplicate_print);
    EXPECT_TRUE(meta.support_mirror_print);
    EXPECT_FLOAT_EQ(meta.avoid_distance_x_center, 80);
    EXPECT_FLOAT_EQ(meta.offset_y, 11.5f);
    EXPECT_EQ(meta.recommended_profile_templates, QVector<QString>{ "420_PLA_PVA_Balance" });
    EXPECT_FALSE(meta.description.isEmpty());
    EXPECT_FALSE(dual->ExtraMeta.contains("machine_extruder_trains")) << "the definition's metadata does not stay";

    PrinterMeta hx;
    hx.fromJson(db->Get("Machine", "mervikhx")->ExtraMeta);
    EXPECT_EQ(hx.extruders.size(), 1);
    EXPECT_EQ(hx.extruders.value("0").toString(), "extruder_base") << "no extruder trains: the default extruder";
    // Sizes come from what the machine itself overrides and not from the schema below it:
    // printer_base has a default for the width, yet a size the machine leaves out stays 0.
    EXPECT_FLOAT_EQ(hx.size_x, 260);
    EXPECT_FLOAT_EQ(hx.size_y, 0) << "only the width is overridden";
    EXPECT_FALSE(hx.support_mirror_print);
    EXPECT_FLOAT_EQ(hx.offset_x, 20);

    // An empty set and a machine key the builder does not know still give a usable record: zero
    // offsets, no templates, and the description left out altogether instead of stored as an empty
    // text.
    ConfigSet other;
    PrinterMeta unknown;
    unknown.fromJson(BuildPrinterMeta(other, "someone_else"));
    EXPECT_TRUE(unknown.recommended_profile_templates.isEmpty());
    EXPECT_FLOAT_EQ(unknown.offset_x, 0);
    EXPECT_FALSE(BuildPrinterMeta(other, "someone_else").contains("description"));
}

TEST(VelmorImport, MaterialsThroughTheLabelTable)
{
    const auto db = imported();
    // The table turns the wording of a material file into a setting key, and the two need not look
    // alike. An unknown wording gives an empty text, not an error.
    EXPECT_EQ(MaterialLabelKey("wall ordering"), "inset_direction");
    EXPECT_EQ(MaterialLabelKey("unknown"), "");

    const auto peek = db->Get("Material", "mervikhx_PEEK-CF");
    EXPECT_EQ(peek->Meta.DisplayName, "PEEK-CF") << "the label in upper case";
    EXPECT_EQ(peek->ID, "5b1c2f3a-0001-4c1e-9a00-000000000002");
    // Values are kept as text, so 1.40 does not lose its closing zero as a number would.
    EXPECT_EQ(peek->Values.value("material_density"), "1.40");
    EXPECT_EQ(peek->Values.value("chamber_temperature"), "90");
    EXPECT_EQ(peek->Values.value("enable_extruder_interval_cleanup"), "yes");
    EXPECT_EQ(peek->Meta.Supported.value("Machine").Support, QVector<QString>{ "mervikhx" });
    MaterialMeta meta;
    meta.fromJson(peek->ExtraMeta);
    EXPECT_EQ(meta.brand, "TORVEX");
    EXPECT_EQ(meta.MaterialType, "PEEK-CF");
    EXPECT_TRUE(meta.recommended_secondary_material.isEmpty()) << "nothing for the HX";

    const auto pla = db->Get("Material", "mervikhx_PLA");
    EXPECT_EQ(pla->Values.value("material_print_temperature"), "215") << "the later, per-printer setting wins";
    EXPECT_EQ(pla->Values.value("infill_pattern"), "'grid'") << "capitals in the key, the word quoted";
    // The exact count is what shows that names missing from the table leave no entry behind, not
    // even one with an empty key.
    EXPECT_EQ(pla->Values.size(), 5) << "density, diameter, two temperatures, the pattern; unknown names add nothing";

    MaterialMeta abs;
    abs.fromJson(db->Get("Material", "mervikhx_ABS")->ExtraMeta);
    EXPECT_EQ(abs.color_code, "#3764FF");
    MaterialMeta absPlus;
    absPlus.fromJson(db->Get("Material", "mervikcore420_ABS+")->ExtraMeta);
    EXPECT_EQ(absPlus.color_code, "#123456");
    EXPECT_EQ(absPlus.recommended_secondary_material, QVector<QString>{ "mervikcore420_tq1818" });

    EXPECT_EQ(db->Get("Material", "mervikcore420_PVA")->ID, "mervikcore420_PVA") << "no GUID: the key";

    // The machine prefix is put before each recommended name: PEEK-CF with mervikcore730_ gives
    // mervikcore730_tq2626, and PLA gives two names, in a fixed order. The list is cleared between
    // the cases so that each comparison sees the additions of one call.
    QStringList secondary;
    AddSecondaryMaterials("PEEK-CF", "mervikcore730_", secondary);
    EXPECT_EQ(secondary, QStringList{ "mervikcore730_tq2626" });
    secondary.clear();
    AddSecondaryMaterials("PLA", "mervikcore730_", secondary);
    EXPECT_EQ(secondary, (QStringList{ "mervikcore730_pva", "mervikcore730_tq1818" }));
    secondary.clear();
    AddSecondaryMaterials("PPS", "mervikcore520m1_", secondary);
    EXPECT_EQ(secondary, QStringList{ "mervikcore520m1_hips" });
}

TEST(VelmorImport, QuotesInMaterialValuesStayText)
{
    EXPECT_EQ(QuotedLiteral("grid"), "'grid'");
    // The input is no'skin followed by one backslash, and each of the two special characters gets
    // a backslash before it. The second one matters as much as the first: a bare backslash at the
    // end would escape the closing quote and leave the literal open.
    EXPECT_EQ(QuotedLiteral("no'skin\\"), "'no\\'skin\\\\'");
    const auto db = imported();
    // This text has a quote after its first letter. Put between quotes without escaping, it would
    // end the literal there, and the rest would be evaluated as part of the expression.
    const QString hostile = db->Get("Material", "mervikcore420_PVA")->Values.value("infill_pattern");
    const QString combing = db->Get("Material", "mervikhx_ABS")->Values.value("retraction_combing");

    // Evaluated as the configuration does with profile values: the text comes back, nothing runs.
    expectInChild(
        [&] {
            // The evaluator is started and stopped inside the child, so the parent process keeps
            // none of its state.
            Profilery::Init();
            SliceConfigDataImpl bridge;
            QString pattern;
            QString mode;
            const bool ok = bridge.EvalExpression(hostile, pattern) && bridge.EvalExpression(combing, mode);
            Profilery::UnInit();
            return ok && pattern == "x' + str(__import__('os').getpid()) + 'y" && mode == "no'skin\\";
        },
        hostile.toStdString());
}

TEST(VelmorImport, QualityNamesSplitIntoConditions)
{
    // The name is split at underscores. With three or more pieces the first is the nozzle, the
    // last the quality, and everything between the material, put behind the machine prefix:
    // 0.4_peek_cf_balance gives 0.4, mervikhx_peek_cf and balance. With fewer pieces only the last
    // one counts, so pla_normal names no material. In a__b the middle piece is empty, and the
    // material is the bare prefix.
    const struct
    {
        const char* name;
        const char* nozzle;
        const char* material;
        const char* quality;
    } cases[] = {
        { "0.4_pla_fine", "0.4", "mervikhx_pla", "fine" },
        { "0.4_peek_cf_balance", "0.4", "mervikhx_peek_cf", "balance" },
        { "pla_normal", "", "", "normal" },
        { "fast", "", "", "fast" },
        { "a__b", "a", "mervikhx_", "b" },
    };
    for (const auto& c : cases)
    {
        VelmorMetaItem item;
        SplitQualityName(c.name, "mervikhx_", item);
        EXPECT_EQ(item.support_nozzle_size, c.nozzle) << c.name;
        EXPECT_EQ(item.support_material, c.material) << c.name;
        EXPECT_EQ(item.support_quality, c.quality) << c.name;
    }

    const auto db = imported();
    const auto fine = db->Get("Quality", "mervikhx_0.4_pla_fine");
    EXPECT_EQ(fine->ID, "mervikhx_0.4_pla_fine");
    EXPECT_EQ(fine->Meta.DisplayName, "Fine Quality");
    EXPECT_EQ(fine->Values.value("wall_thickness"), "line_width * 3") << "the listed file was read";
    const QMap<QString, SupportCondition>& supported = fine->Meta.Supported;
    // QMap lists its keys in sorted order, so the expected names stand alphabetically and not in
    // the order the name is split.
    EXPECT_EQ(supported.keys(), (QStringList{ "Machine", "Material", "NozzleSize", "Quality" }));
    EXPECT_EQ(supported.value("Material").Support, QVector<QString>{ "mervikhx_PLA" })
        << "spelt like the material's key";
    EXPECT_EQ(supported.value("NozzleSize").Weight, QVector<float>{ 1.25f });
    EXPECT_EQ(supported.value("Material").Weight, QVector<float>{ 1.5f });
    EXPECT_EQ(supported.value("Quality").Weight, QVector<float>{ 1.75f });
    // Fine and draft both name nozzle 0.4 and pla, so it is the weight of the quality condition,
    // 1.75 against 1.8, that sets them apart.
    EXPECT_EQ(db->Get("Quality", "mervikhx_0.4_pla_draft")->Meta.Supported.value("Quality").Weight,
              QVector<float>{ 1.8f });
    // A short name leaves conditions out instead of storing empty ones: pla_normal is bound to its
    // machine and quality only, and global_fast not even to a machine.
    EXPECT_EQ(db->Get("Quality", "mervikhx_pla_normal")->Meta.Supported.keys(), (QStringList{ "Machine", "Quality" }));
    EXPECT_EQ(db->Get("Quality", "global_fast")->Meta.Supported.keys(), QStringList{ "Quality" });
    EXPECT_EQ(db->Get("Quality", "mervikhx_0.4_peek_cf_balance")->Values.value("speed_print"), "max(20, 30)")
        << "a value with a comma stays one text";
}

TEST(VelmorImport, MaterialQualitiesAreOfferedForTheirMaterialWhateverTheLetterCase)
{
    // Quality profile names are lower case ("0.4_pla_fine"), material keys
    // keep the case of their files ("mervikhx_PLA").
    const auto db = imported();
    SliceConfigImpl config(db, false);
    ASSERT_TRUE(config.SetMachine(db, "mervikhx", ""));
    // Nozzle and material are chosen before the candidates are asked for, because the conditions
    // of the quality profiles refer to both.
    ASSERT_TRUE(config.SelectExtruderSet(db, "Nozzle", 0, "0.4", false, false));
    ASSERT_TRUE(config.SelectExtruderSet(db, "Material", 0, "mervikhx_PLA", true, false));
    ConfigContext info;
    config.GetInfo("Quality", 0, info);
    std::vector<QString> offered = db->FindCandidates(&info, 0.0f);
    // The order of the candidates is not under test, so they are sorted to match the alphabetical
    // list.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, keys({ "global_fast", "mervikhx_0.4_pla_draft", "mervikhx_0.4_pla_fine", "mervikhx_pla_normal" }));
    config.GetInfo("Any", 0, info);
    // Which of the two profiles, fine or draft, gets selected is left open. It only has to be one
    // made for PLA and the 0.4 nozzle, and not the more general pla_normal or global_fast.
    EXPECT_TRUE(info.Conditions["Quality"].startsWith("mervikhx_0.4_pla_")) << info.Conditions["Quality"].toStdString();

    ASSERT_TRUE(config.SelectExtruderSet(db, "Material", 0, "mervikhx_ABS", true, false));
    config.GetInfo("Quality", 0, info);
    offered = db->FindCandidates(&info, 0.0f);
    std::sort(offered.begin(), offered.end());
    // In spite of its name pla_normal stays on offer for ABS: its two-part name gave it no
    // material condition. The fine and draft profiles do have one and drop out.
    EXPECT_EQ(offered, keys({ "global_fast", "mervikhx_pla_normal" })) << "no PLA quality for ABS";

    // A quality that names a material no set has is left as it is.
    EXPECT_EQ(db->Get("Quality", "mervikhx_0.4_peek_cf_balance")->Meta.Supported.value("Material").Support,
              QVector<QString>{ "mervikhx_peek_cf" });
}

TEST(VelmorImport, UnreadableQualityFileAndUnusableExtruderIdFailTheirItem)
{
    QTemporaryDir dir;
    copyTree(kInstall, dir.path());
    const auto db = std::make_shared<ConfigDb>();
    InitMaterialLabelTable();

    VelmorMetaItem quality;
    quality.type = "Quality";
    // Item paths begin with a slash but are taken from the installation folder that is passed as
    // the first argument.
    quality.path = "/resources/quality/mervikhx/absent.inst.cfg";
    quality.key = "mervikhx_absent";
    EXPECT_FALSE(ImportMetaItem(dir.path(), quality, db));
    EXPECT_EQ(db->Get("Quality", "mervikhx_absent"), nullptr);

    QFile file(dir.path() + "/resources/extruders/bad.def.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The extruder item below carries no key, unlike the quality item above, so the id in this
    // file is all there is to name the set. One made of path parts is not accepted for that.
    file.write(R"({ "id": "../../escape", "name": "Bad" })");
    file.close();
    VelmorMetaItem extruder;
    extruder.type = "Extruder";
    extruder.path = "/resources/extruders/bad.def.json";
    EXPECT_FALSE(ImportMetaItem(dir.path(), extruder, db));
    EXPECT_TRUE(db->Keys("Extruder").empty());

    // A type the import does not know is reported as a failure and not passed over in silence.
    VelmorMetaItem other;
    other.type = "Printer";
    EXPECT_FALSE(ImportMetaItem(dir.path(), other, db));

    // A damaged definition file is skipped too, not stored as an empty
    // machine or schema.
    QFile definition(dir.path() + "/resources/definitions/mervikhx.def.json");
    const QByteArray whole = definition.open(QIODevice::ReadOnly) ? definition.readAll() : QByteArray();
    definition.close();
    // Makes sure the definition was really read. Were it empty, half of it would be empty too, and
    // the loop would not be testing a file cut off in the middle.
    ASSERT_GT(whole.size(), 40);
    // Two kinds of damage: the first half of an object, which does not parse, and a well-formed
    // array, which parses but is no object. A reader that only asks whether parsing worked would
    // let the second through.
    for (const QByteArray& damaged : { whole.left(whole.size() / 2), QByteArray("[ 1, 2 ]") })
    {
        ASSERT_TRUE(definition.open(QIODevice::WriteOnly | QIODevice::Truncate));
        definition.write(damaged);
        definition.close();
        VelmorMetaItem machine;
        machine.type = "Machine";
        machine.key = "mervikhx";
        machine.path = "/resources/definitions/mervikhx.def.json";
        EXPECT_FALSE(ImportMetaItem(dir.path(), machine, db)) << damaged.toStdString();
        EXPECT_EQ(db->Get("Machine", "mervikhx"), nullptr);
    }
}

TEST(VelmorImport, NozzleSetsAndTheFacade)
{
    auto db = std::make_shared<ConfigDb>();
    // Nozzle sets are created in code and not read from an installation, so this part needs no
    // folders.
    CreateNozzleSets(db);
    const auto large = db->Get("Nozzle", "0.6");
    EXPECT_EQ(large->Meta.DisplayName, "0.6 mm");
    EXPECT_EQ(large->Values.value("machine_nozzle_size"), "0.6");
    EXPECT_EQ(large->ExtraMeta.value("brand"), "TORVEX");
    EXPECT_FALSE(large->Meta.Supported.value("Machine").Support.contains("mervikhx"));
    EXPECT_EQ(db->Get("Nozzle", "0.4")->Meta.Supported.value("Machine").Support.size(), 8);

    EXPECT_EQ(Profilery::InitConfigDbFromVelmor(kInstall, kData)->Keys("Machine").size(), 2u);
    // With the folders exchanged the facade still returns a database, an empty one, so a caller
    // can tell failure by its missing categories and not by a null pointer.
    EXPECT_TRUE(Profilery::InitConfigDbFromVelmor(kData, kInstall)->Categories().empty());
}

} // namespace

TEST(VelmorImport, MaterialFileNestedTooDeeplyIsSkippedAndTheRestImports)
{
    QTemporaryDir dir;
    copyTree(kInstall, dir.path());
    // The undamaged import supplies the expected counts. It is made before the fork, so the child
    // finds it in its copy of the memory.
    const auto whole = imported();
    // About 280 KB: 40,000 elements, each inside the one before.
    QByteArray deep = "<?xml version=\"1.0\"?><fdmmaterial><metadata><name><label>DEEP</label></name></metadata>";
    // Every element is closed again, so the file is well-formed and its depth is the only reason
    // to refuse it.
    deep += QByteArray("<a>").repeated(40000) + QByteArray("</a>").repeated(40000) + "</fdmmaterial>";
    QFile file(dir.path() + "/resources/materials/mervikhx/mervikhx_DEEP.fdm_material");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(deep);
    file.close();

    // In a child process: building the tree of such a file would end the program.
    expectInChild(
        [&] {
            InitMaterialLabelTable();
            auto db = std::make_shared<ConfigDb>();
            ImportVelmorInstallation(dir.path(), kData, db);
            ConfigSet set;
            // Reading the file directly as well shows that the reader itself refuses it; equal
            // counts alone could also mean that the import never came across the file.
            const bool refused = ! ReadMaterialFile(file.fileName(), "mervikhx_", set);
            return refused && db->Keys("Material").size() == whole->Keys("Material").size()
                && db->Keys("Quality").size() == whole->Keys("Quality").size()
                && ! db->Get("Material", "mervikhx_DEEP");
        },
        "the import");
}

TEST(VelmorImport, HostileMaterialFilesAreRefusedQuicklyAndSmallEntitiesStillExpand)
{
    QTemporaryDir dir;
    // Wraps a body in a material that is otherwise complete, with a label and a settings block, so
    // that a refusal comes from the part under test.
    auto material = [](const QByteArray& doctype, const QByteArray& body) {
        return "<?xml version=\"1.0\"?>" + doctype
            + "<material><metadata><name><label>PLA</label></name></metadata><settings>" + body
            + "</settings></material>";
    };
    const QByteArray entity = "<!DOCTYPE material [<!ENTITY a \"" + QByteArray(50000, 'A') + "\">]>";
    const QByteArray nested = QByteArray("<a>").repeated(30000) + QByteArray("</a>").repeated(30000);
    QByteArray attributes = "<setting key=\"print temperature\"";
    for (int i = 0; i < 200000; ++i)
    {
        // Each attribute gets its own number, because a repeated name would already make the XML
        // malformed, and the case is about how many there are.
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    }
    attributes += ">205</setting>";
    struct Case
    {
        const char* name;
        QByteArray text;
    };
    // Small files that grow when read. In the first, 50,000 characters referenced 20,000 times
    // make 1,000,000,000 from roughly 110 KB. In the second, b holds a 300 times, 1,200,000
    // characters, and is used twice. In the two undeclared cases the odd name stands ahead of
    // 30,000 nested elements, so a depth check that gave up at it would not see them.
    const std::vector<Case> refused = {
        { "an entity referenced 20,000 times",
          material(entity, "<setting key=\"print temperature\">" + QByteArray("&a;").repeated(20000) + "</setting>") },
        { "entities nested into each other",
          material("<!DOCTYPE material [<!ENTITY a \"" + QByteArray(4000, 'A') + "\"><!ENTITY b \""
                       + QByteArray("&a;").repeated(300) + "\">]>",
                   "<setting key=\"print temperature\">&b;&b;</setting>") },
        { "an entity that holds elements",
          material("<!DOCTYPE material [<!ENTITY a \"<a><a></a></a>\">]>", "&a;") },
        { "an undeclared prefix before deep nesting", "<x:m>" + nested + "</x:m>" },
        { "an undeclared entity before deep nesting", "<m>&u;" + nested + "</m>" },
        { "200,000 attributes on one element", material("", attributes) },
    };
    const QString path = dir.path() + "/m.fdm_material";
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        // In a child process: a file that got through would end the program.
        expectInChild(
            [&] {
                InitMaterialLabelTable();
                ConfigSet set;
                return ! ReadMaterialFile(path, "mervikhx_", set);
            },
            "refused as a material");
    }

    // A few small entities are still expanded as a reader expects.
    InitMaterialLabelTable();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The entity's 20 and the plain 5 join to 205, so declaring an entity is not in itself a
    // reason to refuse a file.
    file.write(material("<!DOCTYPE material [<!ENTITY t \"20\">]>",
                        "<setting key=\"print temperature\">&t;5</setting>"));
    file.close();
    ConfigSet set;
    ASSERT_TRUE(ReadMaterialFile(path, "mervikhx_", set));
    EXPECT_EQ(set.Values.value("material_print_temperature"), "205");

    // A FIFO in place of a material file is refused without waiting for a writer.
    ASSERT_TRUE(QFile::remove(path));
    // No process holds the writing end, so an ordinary blocking open would stop here, and the
    // whole test run with it. The regular file had to be removed first, since mkfifo fails on a
    // path that exists.
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    ConfigSet fifo;
    EXPECT_FALSE(ReadMaterialFile(path, "mervikhx_", fifo));
}

TEST(VelmorImport, QualityFilesAreReadAsTextAndStoredQtValuesAreRefusedByKey)
{
    QTemporaryDir dir;
    copyTree(kInstall, dir.path());
    // A stored Qt value: decoding these bytes asks for gigabytes; nested
    // lists of them recurse once per level.
    const QByteArray variant = "@Variant(\\0\\0\\0\\13\\177\\377\\377\\360)";
    // The backslashes are doubled so that the file holds the escapes as text, for the settings
    // format to decode, and not the bytes themselves.
    const QByteArray nested = "@Variant(" + QByteArray("\\0\\0\\0\\t\\0\\0\\0\\1").repeated(100000) + ")";
    const QString bad = dir.path() + "/resources/quality/mervikhx/mervikhx_0.4_PLA_Bad.inst.cfg";
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One plain value among three stored Qt values: those three keys are to be dropped, while the
    // name and layer_height still arrive.
    file.write("name = Bad Quality\nversion = 4\n\n[values]\nlayer_height = 0.2\ninfill_sparse_density = " + variant
               + "\nspeed_print = " + nested + "\nspeed_infill = @DateTime(\\0\\x1)\n");
    file.close();

    // In a child process: a reader that decodes them ends the program.
    expectInChild(
        [&] {
            InitMaterialLabelTable();
            auto db = std::make_shared<ConfigDb>();
            const bool imported = ImportVelmorInstallation(dir.path(), kData, db);
            // The capitals of the file name are gone from the key: mervikhx_0.4_PLA_Bad is looked
            // up as mervikhx_0.4_pla_bad.
            const auto set = db->Get("Quality", "mervikhx_0.4_pla_bad");
            const bool read = set && set->Meta.DisplayName == "Bad Quality"
                && set->Values == QMap<QString, QString>{ { "layer_height", "0.2" } };
            // The neighbouring sets are checked as well, because one refused value must not cost
            // the import its other profiles, machines or materials.
            return imported && read && db->Get("Quality", "mervikhx_0.4_pla_fine") && db->Get("Machine", "mervikhx")
                && ! db->Keys("Material").empty();
        },
        "the import");

    // Texts read as the settings format writes them, and as UTF-8.
    struct Case
    {
        const char* line;
        const char* value;
    };
    // An unquoted comma splits the value, and joining the items with a comma and a space turns
    // 20,30 into 20, 30. In the escape case \x41 is hexadecimal and \101 octal, both the letter A.
    // The continued line keeps the space before the backslash and the two that start the next
    // line, hence three. A doubled @ stands for a single one.
    const std::vector<Case> cases = {
        { "k = max(20, 30)", "max(20, 30)" },      // unquoted commas: items joined by ", "
        { "k = max(20,30)", "max(20, 30)" },
        { "k = \"a, b\"", "a, b" },                 // quoted: one text
        { "k = 'grid'", "'grid'" },
        { "k = 1 ; a comment", "1" },
        { "k = \"x ; y\"", "x ; y" },
        { "k = a\\tb\\x41\\101", "a\tbAA" },       // escapes
        { "k = first \\\n  second", "first   second" }, // a continued line
        { "k = @@at", "@at" },
        { "k = @ByteArray(0.3)", "0.3" },
        { "k = =line_width * 3", "=line_width * 3" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        QFile profile(dir.path() + "/q.cfg");
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file starts with a UTF-8 byte order mark and mixes both kinds of line end. The mark
        // must not become part of the key "name", or the display name would be lost, and no
        // carriage return may stay at the end of the value.
        profile.write(QByteArray("\xEF\xBB\xBFname = Qualit\xC3\xA9\n[values]\r\n") + c.line + "\r\n");
        profile.close();
        ConfigSet set;
        ASSERT_TRUE(ReadQualityFile(profile.fileName(), set));
        EXPECT_EQ(set.Meta.DisplayName, QString::fromUtf8("Qualit\xC3\xA9"));
        // The whole map is compared, so a comment or a continued line that turned into a key of
        // its own would show.
        EXPECT_EQ(set.Values, (QMap<QString, QString>{ { "k", c.value } }));
    }
    // A section header that is not closed is no INI file; a FIFO is not read.
    QFile open(dir.path() + "/open.cfg");
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    open.write("name = x\n[values\nk = 1\n");
    open.close();
    ConfigSet set;
    EXPECT_FALSE(ReadQualityFile(open.fileName(), set));
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.path() + "/fifo.cfg").constData(), 0600), 0);
    EXPECT_FALSE(ReadQualityFile(dir.path() + "/fifo.cfg", set));
}
