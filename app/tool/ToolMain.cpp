#include "app/tool/ToolCommands.h"
#include "resources/Language.h"

#include <iostream>

int main(int argc, char** argv)
{
    // Its texts and the agent's it passes on follow the user's Language setting, as the agent's do.
    ft::SetUpLanguage();
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = ft::RunTool(args, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
