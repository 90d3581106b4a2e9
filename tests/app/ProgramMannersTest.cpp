// --help, --version and unknown long options of the three programs, run as the user runs them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Result of one run: status is the exit code, or -1 when the program did not exit normally; out
// and err hold its stdout and stderr.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Without a display: a program that answered an option before opening one still succeeds.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    // Named after this process, so test processes running at once do not share out and err; runs
    // in this process reuse it one after another.
    const std::string dir = std::filesystem::temp_directory_path() / ("ft-manners-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Each argument goes in single quotes so the shell passes it as one word.
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    // Input from /dev/null gives a program that reads it end of file at once.
    command += " >'" + dir + "/out' 2>'" + dir + "/err' </dev/null";
    const int raw = std::system(command.c_str());
    ProgramRun run;
    // std::system returns a wait status; a program ended by a signal gives -1, which no case
    // expects.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadAll(dir + "/out");
    run.err = ReadAll(dir + "/err");
    std::filesystem::remove_all(dir);
    return run;
}

// The built program under FT_BUILD_DIR/app, or ./app relative to the working directory when that
// is unset.
std::string Program(const std::string& name)
{
    const char* build = std::getenv("FT_BUILD_DIR");
    return std::string(build ? build : ".") + "/app/" + name;
}

TEST(ProgramManners, HelpVersionAndUnknownLongOptions)
{
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string outStarts; // "" when nothing may be printed there
        std::string errIs;
    };
    // For each program, help and version go to stdout with status 0 and an empty stderr; an
    // unknown option or command, or no command at all, gives status 2, an empty stdout and an
    // exact two-line stderr. Versions are checked only up to "1.".
    std::vector<Case> cases = {
        {"freshtrack-tool", {"--help"}, 0, "usage: freshtrack-tool ini get", ""},
        {"freshtrack-tool", {"-h"}, 0, "usage: freshtrack-tool ini get", ""},
        {"freshtrack-tool", {"--version"}, 0, "freshtrack-tool 1.", ""},
        {"freshtrack-tool",
         {"--frobnicate"},
         2,
         "",
         "freshtrack-tool: unknown option --frobnicate\nTry 'freshtrack-tool --help' for more information.\n"},
        {"freshtrack-tool", {"count", "--help"}, 0, "usage: freshtrack-tool count [KEY]\n", ""},
        {"freshtrack-tool", {"ini", "--help"}, 0, "usage: freshtrack-tool ini get FILE SECTION KEY [DEFAULT]\n", ""},
        {"freshtrack-tool",
         {"frobnicate"},
         2,
         "",
         "freshtrack-tool: unknown command: frobnicate\nTry 'freshtrack-tool --help' for more information.\n"},
        {"freshtrack-tool",
         {},
         2,
         "",
         "freshtrack-tool: a command is missing\nTry 'freshtrack-tool --help' for more information.\n"},
        {"freshtrack-elv", {"--help"}, 0, "usage: freshtrack-elv LIST-FILE\n", ""},
        {"freshtrack-elv", {"--version"}, 0, "freshtrack-elv 1.", ""},
        {"freshtrack-elv",
         {"--list"},
         2,
         "",
         "freshtrack-elv: unknown option --list\nTry 'freshtrack-elv --help' for more information.\n"},
    };
#ifndef FT_NO_AGENT
    // The agent's cases are run only when FT_NO_AGENT is not defined.
    cases.push_back({"freshtrack", {"--help"}, 0, "usage: freshtrack [-autorun] [FOLDER]\n", ""});
    cases.push_back({"freshtrack", {"--version"}, 0, "freshtrack 1.", ""});
    // The original switches keep their rules; a long option among them is still answered.
    cases.push_back({"freshtrack", {"-autorun", "--version"}, 0, "freshtrack 1.", ""});
    cases.push_back({"freshtrack",
                     {"--nonsense"},
                     2,
                     "",
                     "freshtrack: unknown option --nonsense\nTry 'freshtrack --help' for more information.\n"});
#endif
    for (const Case& c : cases) {
        std::string shown = c.program;
        for (const auto& a : c.args)
            shown += " " + a;
        const ProgramRun r = RunProgram(Program(c.program), c.args);
        // On failure stderr is shown, as it usually says why.
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        // An empty outStarts requires stdout to be exactly empty.
        if (c.outStarts.empty())
            EXPECT_EQ(r.out, "") << shown;
        else
            EXPECT_EQ(r.out.rfind(c.outStarts, 0), 0u) << shown << "\n" << r.out;
        EXPECT_EQ(r.err, c.errIs) << shown;
    }
}

} // namespace
