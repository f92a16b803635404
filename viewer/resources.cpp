/*
 * Runs both Q_INIT_RESOURCE macros outside any namespace, as Qt requires.
 */
#include "resources.h"

#include <QtGlobal>

void PathscopeInitResources()
{
    Q_INIT_RESOURCE(pathscope);
    Q_INIT_RESOURCE(pathscope_i18n);
}
