// Export marker of libNodehive: everything else in the library is hidden.
#pragma once

#include <QtGlobal>

#if defined(NODEHIVE_BUILDING_LIBRARY)
#define NODEHIVE_EXPORT Q_DECL_EXPORT
#else
#define NODEHIVE_EXPORT Q_DECL_IMPORT
#endif
