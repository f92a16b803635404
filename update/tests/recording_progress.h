// An IProgress that keeps every report, for checking what a caller was told.
#pragma once

#include "upkeeper/update_interfaces.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Kyt::Testing
{

// Collects progress and status reports in order of arrival without locking, so reports and reads
// must not overlap between threads.
class RecordingProgress : public IProgress
{
public:
    void Update(float percent, std::string&) override { updates.push_back(percent); }
    void Status(int code, std::string& text) override
    {
        // Stored first, so that the callback already finds its own report in lastCode and
        // lastText.
        statuses.emplace_back(code, text);
        if (onStatus)
        {
            onStatus(code, text);
        }
    }

    bool hasStatus() const { return ! statuses.empty(); }
    // Before any report this is -99, which equals neither 1 nor -1.
    int lastCode() const { return statuses.empty() ? -99 : statuses.back().first; }
    std::string lastText() const { return statuses.empty() ? std::string() : statuses.back().second; }

    std::vector<float> updates;
    std::vector<std::pair<int, std::string>> statuses;
    std::function<void(int, const std::string&)> onStatus;
};

} // namespace Kyt::Testing
