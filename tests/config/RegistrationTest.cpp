/*
 * Covers the registration records in the application list (CAppListFile, CRegisteredApp), the
 * product records (CProductFile, CProductSection) and CheckAppListFile. An application is looked
 * up by the section named after its path, and it counts as registered only with a non-empty
 * Version. SetUpdatesEnable writes to the file without touching the loaded object, so a fresh
 * LoadApp is needed to see it, while the count setters update both. Product sections are found
 * ignoring case, and supplements are matched as a case-sensitive plain substring. CheckAppListFile
 * accepts an absent file, an empty file or text with a section header, and rejects binary data,
 * HTML, header-less text, non-regular files and unreadable paths, with a fixed message format.
 */
#include "catalogue/ProductFile.h"
#include "config/AppListFile.h"
#include "config/RegisteredApp.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace ft;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

TEST(RegisteredApp, LoadsTheRecordAndOnlyFalseDisables)
{
    TempDir dir;
    const std::string list = dir / "FRC.DAT";
    const std::pair<const char*, bool> cases[] = {{"False", false}, {"false", true}, {"FALSE", true},
                                                  {"0", true},      {"True", true},  {"", true}};
    std::string content;
    int n = 0;
    for (const auto& [value, enabled] : cases)
        content += "[/opt/app" + std::to_string(n++) + "]\r\nVersion=1.0\r\nName=Tool\r\nRPL_ID=T1\r\n"
            + "UpdatesAvailable=4\r\nMandatoryUpdates=1\r\nUpdatesEnable=" + value + "\r\n";
    WriteFile(list, content);
    CAppListFile apps(list);
    n = 0;
    for (const auto& [value, enabled] : cases) {
        CRegisteredApp app;
        ASSERT_TRUE(apps.LoadApp("/opt/app" + std::to_string(n++), &app));
        EXPECT_EQ(app.IsEnabled(), enabled) << "UpdatesEnable=" << value;
        EXPECT_EQ(app.GetName(), "Tool");
        EXPECT_EQ(app.GetRplId(), "T1");
        EXPECT_EQ(app.GetVersion(), "1.0");
        EXPECT_EQ(app.GetUpdatesAvailable(), 4u);
        EXPECT_EQ(app.GetMandatoryUpdates(), 1u);
    }
    // A null output pointer makes LoadApp return false even for a registered section.
    EXPECT_FALSE(apps.LoadApp("/opt/app0", nullptr));
}

TEST(RegisteredApp, WithoutVersionItIsNoRegistration)
{
    TempDir dir;
    WriteFile(dir / "FRC.DAT", "[/opt/a]\r\nName=Half installed\r\n[/opt/b]\r\nVersion=\r\n");
    CAppListFile apps(dir / "FRC.DAT");
    CRegisteredApp a, b, missing;
    // LoadApp returns false when Version is missing but still fills the fields it found, as the
    // Name shows; an empty Version and an absent section also return false.
    EXPECT_FALSE(apps.LoadApp("/opt/a", &a));
    EXPECT_EQ(a.GetName(), "Half installed");
    EXPECT_FALSE(apps.LoadApp("/opt/b", &b));
    EXPECT_FALSE(apps.LoadApp("/opt/none", &missing));
}

TEST(RegisteredApp, WritesLeaveTheLoadedRecordAsItWasExceptCounts)
{
    TempDir dir;
    const std::string list = dir / "FRC.DAT";
    WriteFile(list, "[/opt/a]\r\nVersion=1\r\nUpdatesEnable=True\r\n");
    CAppListFile apps(list);
    CRegisteredApp app;
    ASSERT_TRUE(apps.LoadApp("/opt/a", &app));
    ASSERT_TRUE(app.SetUpdatesEnable("False"));
    EXPECT_TRUE(app.IsEnabled()) << "the loaded record keeps its value";
    ASSERT_TRUE(app.SetUpdatesAvailable(3));
    ASSERT_TRUE(app.SetMandatoryUpdates(1));
    // Unlike SetUpdatesEnable, the count setters update the loaded object as well as the file.
    EXPECT_EQ(app.GetUpdatesAvailable(), 3u);

    CRegisteredApp again;
    ASSERT_TRUE(apps.LoadApp("/opt/a", &again));
    EXPECT_FALSE(again.IsEnabled());
    EXPECT_EQ(again.GetUpdatesAvailable(), 3u);
    EXPECT_EQ(again.GetMandatoryUpdates(), 1u);
    // UpdatesEnable is rewritten in place, and the two new keys are appended to the section in the
    // order they were set.
    EXPECT_EQ(ft::test::ReadFile(list),
              "[/opt/a]\r\nVersion=1\r\nUpdatesEnable=False\r\nUpdatesAvailable=3\r\nMandatoryUpdates=1\r\n");
}

TEST(RegisteredApp, CountsOfACheckAreStoredTogether)
{
    TempDir dir;
    const std::string list = dir / "FRC.DAT";
    WriteFile(list, "[/opt/a]\r\nVersion=1\r\nMandatoryUpdates=7\r\n\r\n[/opt/b]\r\nVersion=1\r\n");
    CRegisteredApp app;
    ASSERT_TRUE(CAppListFile(list).LoadApp("/opt/a", &app));
    // Both counts are written in one call: the existing MandatoryUpdates line is overwritten in
    // place, and UpdatesAvailable is added after it, still inside /opt/a and before the blank line
    // and /opt/b.
    ASSERT_TRUE(app.SetUpdateCounts(2, 0));
    EXPECT_EQ(app.GetUpdatesAvailable(), 2u);
    EXPECT_EQ(app.GetMandatoryUpdates(), 0u);
    EXPECT_EQ(ft::test::ReadFile(list),
              "[/opt/a]\r\nVersion=1\r\nMandatoryUpdates=0\r\nUpdatesAvailable=2\r\n\r\n[/opt/b]\r\nVersion=1\r\n");
}

TEST(RegisteredApp, SectionsDifferingOnlyInCaseAreOne)
{
    TempDir dir;
    WriteFile(dir / "FRC.DAT", "[/opt/Tool]\r\nVersion=1\r\nName=First\r\n[/opt/tool]\r\nVersion=2\r\nName=Second\r\n");
    CAppListFile apps(dir / "FRC.DAT");
    // Listed once: a lookup of either spelling reads the first section.
    EXPECT_EQ(apps.GetSectionNames(), std::vector<std::string>{"/opt/Tool"});
    CRegisteredApp lower;
    ASSERT_TRUE(apps.LoadApp("/opt/tool", &lower));
    EXPECT_EQ(lower.GetName(), "First");
}

TEST(ProductFile, VersionsMainFolderAndSupplements)
{
    TempDir dir;
    WriteFile(CProductFile::PathFor(dir / "app"),
              "[Core]\r\nVersion=1.9\r\nMaindir=/opt/app/core\r\nSupplements=SP10,HOTFIX2\r\n[Docs]\r\nMaindir=/x\r\n");
    // PathFor appends "/FRM.DAT" to the given folder.
    EXPECT_EQ(CProductFile::PathFor("/opt/app"), "/opt/app/FRM.DAT");
    CProductFile products(CProductFile::PathFor(dir / "app"));
    CProductSection core;
    // The lower-case "core" loads the "Core" section, so product lookup ignores case; a null
    // output still makes LoadProduct return false.
    ASSERT_TRUE(products.LoadProduct("core", &core));
    EXPECT_EQ(core.GetMainDir(), "/opt/app/core");
    EXPECT_EQ(core.GetSupplements(), "SP10,HOTFIX2");
    EXPECT_FALSE(products.LoadProduct("Core", nullptr));

    std::string version = "stale";
    // On success the output is overwritten, here from "stale" to "1.9".
    EXPECT_TRUE(products.GetProductVersion("Core", version));
    EXPECT_EQ(version, "1.9");
    EXPECT_FALSE(products.GetProductVersion("Docs", version)) << "no Version: not installed";
    EXPECT_FALSE(products.GetProductVersion("Absent", version));

    // A name that is only the start of an installed name is found: a plain substring search.
    EXPECT_TRUE(products.HasSupplement("Core", "SP1"));
    EXPECT_TRUE(products.HasSupplement("Core", "HOTFIX2"));
    EXPECT_FALSE(products.HasSupplement("Core", "sp10")) << "case-sensitive";
    EXPECT_FALSE(products.HasSupplement("Core", "SP3"));
    // An empty supplement name is reported as present.
    EXPECT_TRUE(products.HasSupplement("Core", ""));
}

TEST(ProductFile, MissingFileMeansNothingInstalled)
{
    TempDir dir;
    // PathFor only builds the path; the folder is never created.
    CProductFile products(CProductFile::PathFor(dir / "not-installed"));
    std::string version;
    EXPECT_FALSE(products.GetProductVersion("Core", version));
    EXPECT_FALSE(products.HasSupplement("Core", "SP1"));
    // Even with no product file at all, HasSupplement returns true for an empty name.
    EXPECT_TRUE(products.HasSupplement("Core", ""));
}

// A list that exists must be a profile; one that is not would pass for "nothing registered".
TEST(AppListFileCheck, RefusesWhatIsNoRegistrationList)
{
    TempDir dir;
    const std::string nul = "it holds NUL bytes (binary data or UTF-16 text)";
    // Each case pairs file content with the reason expected in the message, and an empty reason
    // means acceptance. The "absent" case is never written, so its path does not exist and is
    // accepted as nothing registered. The binary, zero-filled, UTF-16 and trailing-NUL cases share
    // one reason, so a NUL byte anywhere rejects the file, even after valid sections. A UTF-8
    // byte-order mark and a junk line after a header are still accepted.
    struct Case {
        const char* name;
        std::string content;
        std::string reason; // empty: accepted
    } cases[] = {
        {"absent", {}, {}},
        {"empty", "", {}},
        {"blank lines and comments", "\r\n  \r\n; nothing registered yet\r\n", {}},
        {"registrations", "\xEF\xBB\xBF[/opt/a]\r\nVersion=1\r\n<junk>\r\n", {}},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         nul},
        {"zero-filled", std::string(512, '\0'), nul},
        {"UTF-16 text", std::string("\xFF\xFE[\0/\0a\0]\0", 10), nul},
        {"NUL bytes after registrations", std::string("[/opt/a]\r\nVersion=1\r\n\0\0", 24), nul},
        {"web page", "<!DOCTYPE html>\n<html><body>Not found</body></html>\n", "it holds HTML markup"},
        {"text without a section", "Version=1\r\nName=Tool\r\n", "it has no section header"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir / ("FRC" + std::to_string(n++) + ".DAT");
        if (std::string(c.name) != "absent")
            WriteFile(path, c.content);
        // Both outputs start as "stale", so the test proves that acceptance clears them to empty
        // rather than leaving them untouched.
        std::string text = "stale", cause = "stale";
        const bool ok = CheckAppListFile(path, text, &cause);
        EXPECT_EQ(ok, c.reason.empty()) << c.name << ": " << text;
        if (c.reason.empty()) {
            EXPECT_EQ(text, "") << c.name;
            EXPECT_EQ(cause, "") << c.name;
        } else {
            EXPECT_EQ(cause, "not a registration list: " + c.reason) << c.name;
            // The full text puts the path before the reason, while the cause carries only its own
            // "not a registration list: " prefix.
            EXPECT_EQ(text, path + " is not a registration list: " + c.reason) << c.name;
        }
    }
    // A FIFO exists but is not a regular file; opening one for reading blocks until a writer
    // appears, so it has to be rejected by its type.
    ASSERT_EQ(mkfifo((dir / "pipe.DAT").c_str(), 0600), 0);
    std::string text, cause;
    EXPECT_FALSE(CheckAppListFile(dir / "pipe.DAT", text, &cause)) << "without a writer, and without waiting for one";
    EXPECT_EQ(text, dir / "pipe.DAT" + " is not a registration list: it is not a regular file");
    std::filesystem::create_directories(dir / "folder.DAT");
    EXPECT_FALSE(CheckAppListFile(dir / "folder.DAT", text, &cause));
    // A directory exists but cannot be read, so it gets the "Cannot read" form with the system
    // error text instead of the not-a-list form.
    EXPECT_EQ(text, "Cannot read " + dir / "folder.DAT" + ": Is a directory");
    EXPECT_EQ(cause, "cannot read: Is a directory");
}

} // namespace
