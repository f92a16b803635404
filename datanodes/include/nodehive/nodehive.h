// Nodehive: the data-node library's facade.
#pragma once

#include <nodehive/export.h>

class NODEHIVE_EXPORT Nodehive {
public:
    Nodehive();
    Nodehive(const Nodehive&);
    Nodehive& operator=(const Nodehive&);

    // Does nothing; the application calls it once so that the library is loaded.
    static void Init();
};
