/*
 * Turns argv into switches and a folder. Parse drops the program name, and SplitSwitch decides for
 * each argument whether it is a switch and strips its leading character. ParseParam records known
 * switch names case-insensitively, ignores unknown ones, and keeps a plain argument that names an
 * existing directory as m_strFolder, a later one replacing an earlier.
 */
#include "app/CommandLineInfo.h"

#include "platform/FileSystem.h"
#include "platform/TextCompare.h"

namespace ft {

CFreshtrackCommandLineInfo::~CFreshtrackCommandLineInfo() = default;

bool SplitSwitch(const std::string& arg, std::string& name)
{
    // A lone '-' or '/' is too short to name a switch and is treated as a plain argument.
    if (arg.size() < 2)
        return false;
    if (arg[0] == '-') {
        name = arg.substr(1);
        return true;
    }
    // For example /config is a switch unless a directory called /config exists, while /usr/share
    // never is.
    if (arg[0] == '/' && arg.find('/', 1) == std::string::npos && !IsDirectory(arg)) {
        name = arg.substr(1);
        return true;
    }
    return false;
}

void CFreshtrackCommandLineInfo::ParseStandardSwitch(const std::string& param)
{
    if (EqualsIgnoreAsciiCase(param, "Embedding"))
        m_bRunEmbedded = true;
    else if (EqualsIgnoreAsciiCase(param, "Automation"))
        m_bRunAutomated = true;
}

void CFreshtrackCommandLineInfo::ParseParam(const std::string& param, bool isSwitch, bool /*isLast*/)
{
    if (isSwitch) {
        if (EqualsIgnoreAsciiCase(param, "config"))
            m_bConfig = true;
        else if (EqualsIgnoreAsciiCase(param, "autorun"))
            m_bAutorun = true;
        else
            ParseStandardSwitch(param);
        return;
    }
    // The folder is an application's key and keeps its letters: this file system tells
    // upper from lower case. Trailing slashes (as shell completion adds them) are dropped,
    // since keys never end with one.
    if (IsDirectory(param)) {
        std::string folder = param;
        // Checking size() > 1 keeps the root: "/" stays "/", while "/opt/app//" becomes
        // "/opt/app".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        m_strFolder = folder;
    }
}

void CFreshtrackCommandLineInfo::Parse(const std::vector<std::string>& args)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name;
        bool isSwitch = SplitSwitch(args[i], name);
        ParseParam(isSwitch ? name : args[i], isSwitch, i + 1 == args.size());
    }
}

void CFreshtrackCommandLineInfo::Parse(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    Parse(args);
}

} // namespace ft
