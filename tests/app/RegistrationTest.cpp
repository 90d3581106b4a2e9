#include "app/Registration.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace ft;
using ft::test::ReadFile;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// The user's service file against the system's: written only for an agent the system's file
// does not start, and removed (when it is ours) once the system's does.
TEST(AutomationServiceFile, WrittenOnlyWhereTheSystemsDoesNotStartThisAgent)
{
    TempDir dir;
    WriteFile(dir / "bin/freshtrack", "");
    WriteFile(dir / "other/freshtrack", "");
    const std::string agent = dir / "bin/freshtrack";
    const std::string systemFile = dir / "system/dbus-1/services/VeltraxFreshtrack.Application.service";
    struct Case {
        const char* name;
        std::string system; // the system's file, none when empty
        bool startsIt;      // the system's file starts this agent
        std::string before; // the user's file before, none when empty
        bool userFile;      // whether the user's file is there after
    } cases[] = {
        {"no system file", "", false, "", true},
        {"the system's starts another program", AutomationServiceFileText(dir / "other/freshtrack"), false, "", true},
        {"the system's starts this agent", AutomationServiceFileText(agent), true, "", false},
        {"ours from before goes once the system's is there", AutomationServiceFileText(agent), true,
         AutomationServiceFileText(dir / "old/freshtrack"), false},
        {"one the user wrote stays", AutomationServiceFileText(agent), true, "[D-BUS Service]\nName=Mine\nExec=/x\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "system");
        std::filesystem::remove_all(dir / "user");
        if (!c.system.empty())
            WriteFile(systemFile, c.system);
        ScopedEnv data("XDG_DATA_HOME", dir / "user");
        ScopedEnv dirs("XDG_DATA_DIRS", "relative/ignored:" + dir / "none" + ":" + dir / "system/");
        const std::string user = AutomationServiceFilePath();
        if (!c.before.empty())
            WriteFile(user, c.before);
        EXPECT_EQ(SystemAutomationServiceFile(agent), c.startsIt ? systemFile : std::string());
        EXPECT_TRUE(WriteAutomationServiceFile(agent));
        EXPECT_EQ(std::filesystem::exists(user), c.userFile);
        if (c.userFile) {
            EXPECT_EQ(ReadFile(user), c.before.empty() ? AutomationServiceFileText(agent) : c.before);
        }
    }
}

} // namespace
