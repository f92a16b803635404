// Export marker of libplyracore: everything else in the library is hidden.
#pragma once

#if defined(PLYRA_BUILDING_LIBRARY)
#define PLYRA_EXPORT __attribute__((visibility("default")))
#else
#define PLYRA_EXPORT
#endif
