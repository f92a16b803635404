// A view of the test host: observes a data node and reads every changed value
// back at once, the way the widget library's views refresh.
#pragma once

#include <nodehive/data_node_interfaces.h>

#include <QtGlobal>

#include <vector>

#if defined(TESTHOST_VIEW_BUILDING_LIBRARY)
#define TESTHOST_VIEW_EXPORT Q_DECL_EXPORT
#else
#define TESTHOST_VIEW_EXPORT Q_DECL_IMPORT
#endif

namespace Kyt {

class TESTHOST_VIEW_EXPORT ProbeView : public IObserver {
public:
    struct Refresh {
        QString id;
        bool read;
        QVariant value;
    };

    explicit ProbeView(std::weak_ptr<IAgentable> data);

    void NotifyChange(const QString& id, ExtraChange* extra) override;

    // Writes as a control would on a user's edit; extra marks the view as the writer.
    bool Edit(const QString& id, const QVariant& value);

    // Every notification, with what reading its id back gave.
    const std::vector<Refresh>& Refreshes() const;
    // Notifications that came back from this view's own edits.
    int OwnEchoes() const;

private:
    std::weak_ptr<IAgentable> m_data;
    std::vector<Refresh> m_refreshes;
    int m_ownEchoes = 0;
};

} // namespace Kyt
