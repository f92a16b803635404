// Fuzz harness: a configuration database folder. The first byte chooses
// whether the rest is the folder's index "meta.json" (beside one valid set
// file) or the one set file its index lists; the folder is loaded, and every
// set written back as JSON.
#include "harness_file.h"

#include <QFile>
#include <QString>

#include "profilery/config_db_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        const std::filesystem::path set = plyra::fuzz::harnessFolder() / "Material";
        std::filesystem::create_directories(set);
        return plyra::fuzz::harnessFolder().string();
    }();
    const bool inputIsIndex = size > 0 && (data[0] & 1) != 0;
    const uint8_t* body = size > 0 ? data + 1 : data;
    const size_t bodySize = size > 0 ? size - 1 : 0;
    static const char kIndex[] = R"({ "Material": { "pla": "/Material/pla.json" } })";
    static const char kSet[] = R"({ "Key": "pla", "Meta": { "Type": "Material" } })";
    if (inputIsIndex)
    {
        plyra::fuzz::writeInput("meta.json", body, bodySize);
        plyra::fuzz::writeInput("Material/pla.json", reinterpret_cast<const uint8_t*>(kSet), sizeof(kSet) - 1);
    }
    else
    {
        plyra::fuzz::writeInput("meta.json", reinterpret_cast<const uint8_t*>(kIndex), sizeof(kIndex) - 1);
        plyra::fuzz::writeInput("Material/pla.json", body, bodySize);
    }
    auto db = std::make_shared<Kyt::ConfigDb>();
    ConfigDbHelper::LoadDb(QString::fromStdString(folder), db);
    for (const QString& category : db->Categories())
    {
        for (const QString& key : db->Keys(category))
        {
            if (const auto set = db->Get(category, key))
            {
                (void)set->toJson();
                Kyt::ConfigContext context{ category, { { "Machine", "m" } } };
                (void)set->GetMatchingScore(&context);
            }
        }
    }
    return 0;
}
