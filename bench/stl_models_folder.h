// Where the benchmarks find the stl-models package: the first argument, then
// the PLYRA_STL_MODELS variable, then the cache folder scripts/setup fills.
#pragma once

#include <cstdlib>
#include <string>

inline std::string stlModelsFolder(int argc, char** argv)
{
    if (argc > 1)
    {
        return argv[1];
    }
    if (const char* from_environment = std::getenv("PLYRA_STL_MODELS"))
    {
        return from_environment;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.cache/plyra/stl-models/node_modules/stl-models";
}
