// DataIdImpl: the data-node library's id object.
//
// Forming a child's id from the parent's base id; the first character of the
// child's own id decides:
//   (empty)  base parent,      full parent               the parent itself
//   "#a"     base parent#a,    full parent#a             opens a level
//   "@x#y"   base parent,      full x#y                  absolute full id
//   "a"      base parent,      full parent#a             a leaf beside its siblings
// Immutable after construction except by assignment, so any thread may use it.
#pragma once

#include <nodehive/data_node_interfaces.h>
#include <nodehive/export.h>

namespace Kyt {

class NODEHIVE_EXPORT DataIdImpl : public IDataId {
public:
    DataIdImpl();
    DataIdImpl(const DataIdImpl& other);
    DataIdImpl(const QString& parent, const QString& id);
    DataIdImpl& operator=(const DataIdImpl& other);
    ~DataIdImpl();

    std::shared_ptr<IDataId> CreateDataId(const QString& id) const override;
    const QString& GetFullId() const override;
    bool Meet(const QString& id) const override;
    std::pair<DataIdRelation, QString> CheckRelation(const QString& id) const override;

private:
    QString m_baseId; // the prefix from which the ids of children are formed
    QString m_fullId;
};

} // namespace Kyt
