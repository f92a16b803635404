#include "resources.h"

#include <QtGlobal>

void PathscopeInitResources()
{
    Q_INIT_RESOURCE(pathscope);
}
