// What the evaluator and its built-in module "slice_config" share.
#pragma once

// Python's header comes first, through Boost.Python's wrapper.
#include <boost/python/detail/wrap_python.hpp>

class IConfigData;

namespace Kyt::exprhost
{

//! The configuration of the evaluation under way (the innermost one while
//! evaluations nest), or null outside evaluations. Read only under the
//! evaluator lock and the interpreter lock, on the evaluating thread.
IConfigData* currentConfiguration();

} // namespace Kyt::exprhost

//! Creates the module "slice_config"; the interpreter calls it on the first
//! import. Exported with C linkage, as the interpreter's module convention asks.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_SliceConfig();
