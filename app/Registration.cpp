#include "app/Registration.h"

#include "app/AutomationService.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"

#include <fstream>
#include <sstream>

namespace ft {

namespace {

// The bus daemon splits Exec like a shell: quote anything but the plainest paths.
std::string QuoteForExec(const std::string& path)
{
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") == std::string::npos)
        return path;
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::string AutomationServiceFilePath()
{
    const std::string root = UserAppDataRoot();
    if (root.empty())
        return std::string();
    return root + "dbus-1/services/" + kAutomationServiceName + ".service";
}

std::string AutomationServiceFileText(const std::string& executable)
{
    return std::string("[D-BUS Service]\nName=") + kAutomationServiceName + "\nExec=" + QuoteForExec(executable)
        + " -Automation\n";
}

bool WriteAutomationServiceFile(const std::string& executable)
{
    const std::string path = AutomationServiceFilePath();
    if (path.empty() || executable.empty())
        return false;
    const std::string text = AutomationServiceFileText(executable);
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream current;
        current << in.rdbuf();
        if (in && current.str() == text)
            return true;
    }
    const std::string folder = FolderOf(path);
    CreateDirectories(folder);
    return ReplaceFileAtomically(path, text, nullptr, true);
}

} // namespace ft
