// Export marker of libConvexa: everything else in the library is hidden.
#pragma once

#if defined(CONVEXA_BUILDING_LIBRARY)
#define CONVEXA_EXPORT __attribute__((visibility("default")))
#else
#define CONVEXA_EXPORT
#endif
