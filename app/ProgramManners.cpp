/*
 * Handles the shared command-line manners: the version line from the executable's version record,
 * usage errors with status 2, and "--help" and "--version".
 */
#include "app/ProgramManners.h"

#include "app/VersionInfo.h"
#include "platform/Folders.h"

namespace ft {

namespace {

constexpr int kUsageStatus = 2;

} // namespace

std::string VersionLine(const std::string& program)
{
    const CVersionInfo record(ExecutablePath());
    std::string version = record.GetString("FileVersion");
    // An empty FileVersion shows as "unknown", so the line always has two words.
    return program + " " + (version.empty() ? std::string("unknown") : version);
}

int UsageError(const std::string& program, const std::string& why, std::ostream& err)
{
    err << program << ": " << why << "\n"
        << "Try '" << program << " --help' for more information.\n";
    return kUsageStatus;
}

std::optional<int> HandleLongOptions(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& usage, std::ostream& out, std::ostream& err, bool firstOnly)
{
    // The first argument of the form "--name" decides the outcome. A lone "--" stops the search,
    // and shorter or single-dash arguments are passed over. Example: {"file", "--help"} prints the
    // usage unless firstOnly is set, which looks only at "file" and goes on.
    for (std::size_t i = 0; i < args.size() && (!firstOnly || i == 0); ++i) {
        const std::string& arg = args[i];
        if (arg == "--")
            break;
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
            continue;
        if (arg == "--help") {
            out << usage;
            return 0;
        }
        if (arg == "--version") {
            out << VersionLine(program) << "\n";
            return 0;
        }
        return UsageError(program, "unknown option " + arg, err);
    }
    return std::nullopt;
}

} // namespace ft
