/*
 * Builds text ids segmented by "#" and classifies other ids against them: construction settles a
 * base and a full id, further ids are formed from the base, and comparisons use only the full id.
 */
#include <nodehive/data_id.h>

#include <QDebug>

namespace Kyt {

DataIdImpl::DataIdImpl() = default;
DataIdImpl::DataIdImpl(const DataIdImpl& other) = default;
DataIdImpl& DataIdImpl::operator=(const DataIdImpl& other) = default;
DataIdImpl::~DataIdImpl() = default;

DataIdImpl::DataIdImpl(const QString& parent, const QString& id)
{
    if (id.isEmpty()) {
        m_baseId = parent;
        m_fullId = parent;
    } else if (id.startsWith(QLatin1Char('#'))) {
        m_baseId = parent + id;
        m_fullId = m_baseId;
    } else if (id.startsWith(QLatin1Char('@'))) {
        m_baseId = parent;
        // The text after "@" is taken unchecked and need not lie under the parent, while ids
        // created from this object still start at the parent.
        m_fullId = id.mid(1);
    } else {
        m_baseId = parent;
        m_fullId = parent + QLatin1Char('#') + id;
    }
}

std::shared_ptr<IDataId> DataIdImpl::CreateDataId(const QString& id) const
{
    // Passing the base makes "b" created from leaf "a" under "root" become "root#b"; created from
    // "#a" it becomes "root#a#b".
    return std::make_shared<DataIdImpl>(m_baseId, id);
}

const QString& DataIdImpl::GetFullId() const
{
    return m_fullId;
}

bool DataIdImpl::Meet(const QString& id) const
{
    return id == m_fullId;
}

std::pair<DataIdRelation, QString> DataIdImpl::CheckRelation(const QString& id) const
{
    if (!id.startsWith(m_fullId, Qt::CaseSensitive))
        return {RelationNone, QString()};
    const QString rest = id.mid(m_fullId.size());
    if (rest.isEmpty())
        return {RelationSelf, QString()};
    if (rest.startsWith(QLatin1Char('#'))) {
        const int next = rest.indexOf(QLatin1Char('#'), 1);
        if (next < 0)
            return {RelationChild, rest.mid(1)};
        // With full id "root" and id "root#ab#c", rest is "#ab#c" and next is 3, so two
        // characters, "ab", are returned.
        return {RelationDescendant, rest.mid(1, next - 1)};
    }
    // The id runs on past the full id without a separator ("root#size" against
    // "root#sizes"): a caller mixed up two ids, worth a line in the log.
    qDebug().noquote().nospace() << "Invalid data in CheckRelation: " << GetFullId() << " vs " << id;
    return {RelationNone, QString()};
}

} // namespace Kyt
