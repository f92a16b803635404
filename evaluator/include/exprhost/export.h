// Export marker of the Exprhost library: everything else in it is hidden.
#pragma once

#if defined(EXPRHOST_BUILDING_LIBRARY)
#define EXPRHOST_EXPORT __attribute__((visibility("default")))
#else
#define EXPRHOST_EXPORT
#endif
