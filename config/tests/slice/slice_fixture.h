// Shared pieces of the slice configuration tests: the built-in database, a
// configuration made over it, and an observer that records what it hears.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>

#include <memory>
#include <utility>
#include <vector>

#include <nodehive/data_node_interfaces.h>

#include "Slice/slice_config_impl.h"
#include "profilery/config_db_helper.h"

namespace slice_test
{

using namespace Kyt;

inline std::shared_ptr<ConfigDb> builtInDb()
{
    auto db = std::make_shared<ConfigDb>();
    EXPECT_TRUE(ConfigDbHelper::LoadDb(":/ConfigDb", db));
    return db;
}

class RecordingObserver : public IObserver
{
public:
    void NotifyChange(const QString& id, ExtraChange* extra) override
    {
        heard.emplace_back(id, extra != nullptr ? extra->value : QVariant());
        codes.push_back(extra != nullptr ? extra->code : -1);
    }
    std::vector<QString> ids() const
    {
        std::vector<QString> out;
        for (const auto& entry : heard)
        {
            out.push_back(entry.first);
        }
        return out;
    }
    std::vector<std::pair<QString, QVariant>> heard;
    std::vector<int> codes;
};

//! Collects every Qt message while it lives (the newest handler wins).
class LogLines
{
public:
    LogLines() { previous_ = qInstallMessageHandler(&LogLines::handle); lines().clear(); }
    ~LogLines() { qInstallMessageHandler(previous_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }
    //! Whether one line holds every one of \p parts.
    bool has(std::initializer_list<QString> parts) const
    {
        for (const QString& line : lines())
        {
            bool all = true;
            for (const QString& part : parts)
            {
                all = all && line.contains(part);
            }
            if (all)
            {
                return true;
            }
        }
        return false;
    }
    std::string text() const { return lines().join('\n').toStdString(); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines() << message; }
    QtMessageHandler previous_;
};

inline SliceContext extruder(int index)
{
    SliceContext context;
    context.ExtruderIndex = index;
    return context;
}

inline SliceContext machineWide()
{
    return SliceContext();
}

//! Keys held by the configuration for one extruder, through its matching record.
inline QString heldKey(SliceConfig& config, const char* level, const char* entry, int extruderIndex)
{
    ConfigContext info;
    config.GetInfo(level, extruderIndex, info);
    const auto found = info.Conditions.find(entry);
    return found == info.Conditions.end() ? QString("<none>") : found->second;
}

} // namespace slice_test
