// Library entry. Filled in by the plumbing work; for now it only exists so
// the library links.
#include "plyra/slice.h"

void Slice(const std::shared_ptr<ISliceConfig>&, const std::vector<std::shared_ptr<ISliceModel>>&, std::ostream*,
           const std::shared_ptr<IProgresFeedback>&)
{
}
