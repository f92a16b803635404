// Fuzz harness: the update description fetched from the update server and the
// status markers of the shared Status folder, read the way the update library
// reads them; whatever version text comes out goes through the checks that
// guard file names and comparisons.
#include "harness_file.h"
#include "upkeeper/product_mgr.h"
#include "upkeeper/slicer_update_product.h"
#include "upkeeper/update_files.h"

#include <QByteArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = plyra::fuzz::writeInput("NewVersion.json", data, size);
    Kyt::UpdateInfo info;
    Kyt::ReadUpdateDescription(QString::fromStdString(path), QStringLiteral("VELMORA LUX"), info);
    Kyt::IsSafeVersionText(info.version);
    Kyt::CompareVersions(QStringLiteral("1.9.0"), info.version);
    qint64 setupSize = 0;
    QByteArray setupSha256;
    Kyt::SetupDigestOf(info, setupSize, setupSha256);
    info.toJson();

    Kyt::UpdateStatusJson marker;
    marker.fromJson(QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)))
                        .object());
    QJsonObject config;
    if (Kyt::TextToJson(marker.config, config) == 0)
    {
        info.fromJson(config);
    }
    return 0;
}
