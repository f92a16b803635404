// Fuzz harness: the files of an older installation that the importer reads.
// The first byte chooses the reader of the rest: a definition file (JSON with
// nested setting trees), a material profile (XML) or a quality profile (INI).
#include "harness_file.h"

#include <QString>

#include "velmor_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool labels = [] {
        Kyt::InitMaterialLabelTable();
        return true;
    }();
    (void)labels;
    const int mode = size > 0 ? data[0] % 3 : 0;
    const uint8_t* body = size > 0 ? data + 1 : data;
    const size_t bodySize = size > 0 ? size - 1 : 0;
    static const char* const names[] = { "fuzz.def.json", "fuzz.fdm_material", "fuzz.inst.cfg" };
    const QString path = QString::fromStdString(plyra::fuzz::writeInput(names[mode], body, bodySize));
    Kyt::ConfigSet set;
    if (mode == 0)
    {
        Kyt::ReadDefinitionFile(path, set);
        (void)Kyt::BuildPrinterMeta(set, QStringLiteral("mervikcore420"));
    }
    else if (mode == 1)
    {
        Kyt::ReadMaterialFile(path, QStringLiteral("mervikcore730_"), set);
    }
    else
    {
        Kyt::ReadQualityFile(path, set);
        Kyt::VelmorMetaItem item;
        Kyt::SplitQualityName(set.Meta.DisplayName.toLower(), QStringLiteral("mervikhx_"), item);
    }
    (void)set.toJson();
    return 0;
}
