// An observer that records what it was told and may act while being told.
#pragma once

#include <nodehive/data_node_interfaces.h>

#include <functional>
#include <vector>

struct Notification {
    QString id;
    Kyt::ExtraChange* extra;
    void* context; // extra->extra when extra is given
};

class RecordingObserver : public Kyt::IObserver {
public:
    void NotifyChange(const QString& id, Kyt::ExtraChange* extra) override
    {
        calls.push_back({id, extra, extra ? extra->extra : nullptr});
        if (onNotify)
            onNotify(id);
    }

    std::vector<Notification> calls;
    std::function<void(const QString&)> onNotify;
};
