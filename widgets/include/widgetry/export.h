// Export marker of libWidgetry: everything else in the library is hidden.
#pragma once

#include <QtGlobal>

#if defined(WIDGETRY_BUILDING_LIBRARY)
#define WIDGETRY_EXPORT Q_DECL_EXPORT
#else
#define WIDGETRY_EXPORT Q_DECL_IMPORT
#endif
