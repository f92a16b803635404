// Maintrix: the suite's management tool. Checks for, downloads and installs
// updates, resumes an interrupted one, starts the suite, backs up user data.
#include "tool_start.h"

int main(int argc, char** argv)
{
    return Kyt::RunTool(argc, argv);
}
