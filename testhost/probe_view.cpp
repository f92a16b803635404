/*
 * Logs each notification from a data node with what reading its id back gives, and writes edits
 * marked with the view itself, so that NotifyChange can count those that return. The node is held
 * weakly; once it is gone, reads and edits give false.
 */
#include "probe_view.h"

namespace Kyt {

ProbeView::ProbeView(std::weak_ptr<IAgentable> data) : m_data(std::move(data)) {}

void ProbeView::NotifyChange(const QString& id, ExtraChange* extra)
{
    if (extra && extra->extra == this)
        ++m_ownEchoes;
    Refresh refresh{id, false, QVariant()};
    if (std::shared_ptr<IAgentable> data = m_data.lock())
        refresh.read = data->GetData(id, refresh.value);
    m_refreshes.push_back(refresh);
}

bool ProbeView::Edit(const QString& id, const QVariant& value)
{
    std::shared_ptr<IAgentable> data = m_data.lock();
    return data && data->ChangeData(DataChangeModify, id, value, this);
}

const std::vector<ProbeView::Refresh>& ProbeView::Refreshes() const
{
    return m_refreshes;
}

int ProbeView::OwnEchoes() const
{
    return m_ownEchoes;
}

} // namespace Kyt
