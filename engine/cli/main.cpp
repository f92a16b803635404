// plyraengine: the command-line build of the engine.
#include "command_line.h"

int main(int argc, char** argv)
{
    return plyra::runPlyraEngine(argc, argv);
}
