// Export marker of libUpkeeper: everything else in the library is hidden.
#pragma once

#if defined(UPKEEPER_BUILDING_LIBRARY)
#define UPKEEPER_EXPORT __attribute__((visibility("default")))
#else
#define UPKEEPER_EXPORT
#endif
