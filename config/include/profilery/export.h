// Export marker of the Profilery library: everything else in it is hidden.
#pragma once

#if defined(PROFILERY_BUILDING_LIBRARY)
#define PROFILERY_EXPORT __attribute__((visibility("default")))
#else
#define PROFILERY_EXPORT
#endif
