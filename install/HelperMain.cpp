// freshtrack-elv: runs the installers the agent hands over, with the rights pkexec gave it.
#include "install/UpdaterHelper.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return ft::RunUpdaterHelper(args, std::cerr);
}
