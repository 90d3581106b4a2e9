/*
 * Implements a small command-line tool that reads and edits INI-style profile files through the
 * profile module. RunTool picks a top-level command from the first argument and hands "ini" to
 * RunIni, which checks the argument count for each subcommand and then makes one profile call.
 * Values and names go to `out`, one per line, while reasons and usage go to `err`. Every path
 * returns kToolOk or kToolUsage, and write failures use kToolUsage as well.
 */
#include "app/ToolCommands.h"

#include "platform/ProfileStore.h"
#include "transfer/ErrorText.h"

#include <ostream>

namespace ft {

namespace {

const char* const kUsage =
    "usage: freshtrack-tool ini get FILE SECTION KEY [DEFAULT]\n"
    "       freshtrack-tool ini getint FILE SECTION KEY DEFAULT\n"
    "       freshtrack-tool ini set FILE SECTION KEY VALUE\n"
    "       freshtrack-tool ini delete FILE SECTION [KEY]\n"
    "       freshtrack-tool ini sections FILE\n"
    "       freshtrack-tool ini keys FILE SECTION\n";

// Prints a reason line only when one is given, then the usage text, and returns kToolUsage so that
// callers can return its result directly.
int Usage(std::ostream& err, const std::string& why = {})
{
    if (!why.empty())
        err << "freshtrack-tool: " << why << "\n";
    err << kUsage;
    return kToolUsage;
}

// Write failures share the usage exit status; the reason text comes from FormatLastError.
int WriteFailed(std::ostream& err, const std::string& file)
{
    std::string reason;
    FormatLastError(reason);
    err << "freshtrack-tool: cannot write " << file << ": " << reason << "\n";
    return kToolUsage;
}

// Accepts an optional sign followed by at least one digit: "-12" and "+7" pass, while "" and "-"
// fail because i already equals the size. The magnitude is not bounded here.
bool IsDecimal(const std::string& s)
{
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

int RunIni(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    // a[0] is "ini", a[1] the command, a[2] the file.
    if (a.size() < 3)
        return Usage(err);
    const std::string& cmd = a[1];
    const std::string& file = a[2];
    // n counts the arguments after FILE: "ini get f.ini S K" has size 5 and n 2, so a[5] is read
    // only when n is 3.
    const std::size_t n = a.size() - 3;

    if (cmd == "get") {
        if (n != 2 && n != 3)
            return Usage(err, "ini get takes FILE SECTION KEY [DEFAULT]");
        out << profile::GetString(file, a[3], a[4], n == 3 ? a[5] : std::string()) << "\n";
        return kToolOk;
    }
    if (cmd == "getint") {
        if (n != 3)
            return Usage(err, "ini getint takes FILE SECTION KEY DEFAULT");
        // The default is validated here, so a non-numeric DEFAULT is reported as a usage error
        // instead of being parsed.
        if (!IsDecimal(a[5]))
            return Usage(err, "DEFAULT must be a decimal number");
        out << profile::GetInt(file, a[3], a[4], profile::ParseProfileInt(a[5])) << "\n";
        return kToolOk;
    }
    if (cmd == "set") {
        if (n != 3)
            return Usage(err, "ini set takes FILE SECTION KEY VALUE");
        return profile::WriteString(file, a[3], a[4], a[5]) ? kToolOk : WriteFailed(err, file);
    }
    if (cmd == "delete") {
        if (n != 1 && n != 2)
            return Usage(err, "ini delete takes FILE SECTION [KEY]");
        // With a KEY only that key is deleted; without one the whole section is deleted.
        bool ok = n == 2 ? profile::DeleteKey(file, a[3], a[4]) : profile::DeleteSection(file, a[3]);
        return ok ? kToolOk : WriteFailed(err, file);
    }
    if (cmd == "sections") {
        if (n != 0)
            return Usage(err, "ini sections takes FILE");
        for (const std::string& name : profile::SectionNames(file))
            out << name << "\n";
        return kToolOk;
    }
    if (cmd == "keys") {
        if (n != 1)
            return Usage(err, "ini keys takes FILE SECTION");
        for (const std::string& name : profile::KeyNames(file, a[3]))
            out << name << "\n";
        return kToolOk;
    }
    return Usage(err, "unknown ini command: " + cmd);
}

} // namespace

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty())
        return Usage(err);
    // Help goes to `out` with success status, unlike the usage printed on errors.
    if (args[0] == "--help" || args[0] == "-h") {
        out << kUsage;
        return kToolOk;
    }
    if (args[0] == "ini")
        return RunIni(args, out, err);
    return Usage(err, "unknown command: " + args[0]);
}

} // namespace ft
