// plyraengine: the command-line build of the engine. Its commands arrive
// with the command-line engine; until then it only reports what it is.
#include <cstdio>

int main(int, char**)
{
    std::fprintf(stderr, "plyraengine: the command-line commands are not built yet\n");
    return 1;
}
