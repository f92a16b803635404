// Fuzz harness: the JSON records a slice configuration is saved and
// restored through (SliceConfigInfo with its override sets, composite
// profiles, configuration sets), read from any text and written back.
#include <QByteArray>
#include <QJsonDocument>

#include "profilery/slice_config_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    const QJsonValue json = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    Kyt::SliceConfigInfo info;
    info.fromJson(json);
    (void)info.toJson();
    Kyt::CompositeProfileMeta profile;
    profile.fromJson(json);
    (void)profile.toJson();
    Kyt::ConfigSet set;
    set.Init(json);
    (void)set.toJson();
    Kyt::SchemaItemOld old;
    old.Init(json);
    return 0;
}
