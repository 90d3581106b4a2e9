/*
 * Writes the user's session-bus service file, which starts the agent with -Automation. It writes
 * none when a folder of XDG_DATA_DIRS already holds a service file whose Exec program is the same
 * file as this executable; in that case a user file in the form this code writes is removed.
 * ReadWhole, ExecProgram and SameFile serve that comparison, and QuoteForExec builds the Exec line
 * that ExecProgram parses.
 */
#include "app/Registration.h"

#include "app/AutomationService.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

// The bus daemon splits Exec like a shell: quote anything but the plainest paths.
std::string QuoteForExec(const std::string& path)
{
    // Paths made only of these characters stay bare. Any other path is wrapped in single quotes,
    // and each quote inside becomes '\'' (close, escaped quote, reopen), so /opt/my app becomes
    // '/opt/my app'.
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+")
        == std::string::npos)
        return path;
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Testing the input stream gives an empty string when the file cannot be opened.
    return in ? text.str() : std::string();
}

// The program an Exec line starts: its first word, unquoted as the bus daemon does.
std::string ExecProgram(const std::string& serviceText)
{
    const std::size_t at = serviceText.find("\nExec=");
    if (at == std::string::npos)
        return {};
    const std::string line = serviceText.substr(at + 6, serviceText.find('\n', at + 6) - at - 6);
    std::string program;
    bool quoted = false;
    // Single quotes toggle quoting and are dropped, and the first unquoted space ends the program,
    // so "'/opt/my app' -Automation" yields /opt/my app.
    for (char c : line) {
        if (c == '\'')
            quoted = !quoted;
        else if (c == ' ' && !quoted)
            break;
        else
            program += c;
    }
    return program;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    // Device and inode are compared, so a symbolic link or another spelling of the same path still
    // matches; an empty name, as an unreadable file gives, never does.
    return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

} // namespace

std::string SystemAutomationServiceFile(const std::string& executable)
{
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // The <= lets a trailing colon produce a last empty entry, which is skipped below; once an
    // entry ends at the string's end, start passes size() and the loop stops.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        // Relative entries are to be ignored, as the base directory rules say.
        if (dir.empty() || dir.front() != '/')
            continue;
        if (dir.back() != '/')
            dir += '/';
        const std::string path = dir + "dbus-1/services/" + kAutomationServiceName + ".service";
        if (SameFile(ExecProgram(ReadWhole(path)), executable))
            return path;
    }
    return {};
}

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
    const std::string current = ReadWhole(path);
    if (!SystemAutomationServiceFile(executable).empty()) {
        // Only a file of ours goes; one the user wrote by hand stays.
        const std::string ours = std::string("[D-BUS Service]\nName=") + kAutomationServiceName + "\nExec=";
        // Ours means the text starts with the header this code writes and the first "
        // -Automation\n" ends it, its 13 characters being the last ones; ENOENT counts as already
        // removed.
        if (current.rfind(ours, 0) == 0 && current.find(" -Automation\n") == current.size() - 13)
            return unlink(path.c_str()) == 0 || errno == ENOENT;
        return true;
    }
    if (current == text)
        return true;
    const std::string folder = FolderOf(path);
    CreateDirectories(folder);
    return ReplaceFileAtomically(path, text, nullptr, true);
}

} // namespace ft
