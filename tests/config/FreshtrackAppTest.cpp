/*
 * Tests of CFreshtrackApp start-up and the state it keeps. They cover where the common and user
 * folders and profiles lie for a given Windows version, the page assets start-up writes, and how
 * InitAppState reports what it could not prepare. They also cover how the user's registration list
 * and profile are reconciled with the common ones, when a check is due, and where updates come
 * from. Environment variables redirect both data roots and the version, and they must be set
 * before InitAppState runs. GetAppList can rebuild the list while other threads read it.
 */
#include "config/FreshtrackApp.h"
#include "config/AppListFile.h"
#include "config/ProfileFile.h"
#include "platform/Folders.h"
#include "platform/ProfileStore.h"
#include "resources/Language.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace ft;
using ft::test::ReadFile;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

constexpr std::int64_t kNow = 1765500000; // a fixed moment in 2025

// An application state over temporary folders, as a given Windows version would see it.
class AppFixture : public testing::Test {
protected:
    void Start(const char* winver)
    {
        // The version is set before the application is constructed and started, because start-up
        // uses it to lay out the folders.
        m_winver = std::make_unique<ScopedEnv>("FRESHTRACK_WINVER", winver);
        m_app = std::make_unique<CFreshtrackApp>();
        // A fixed clock makes recorded check times and due decisions exact.
        m_app->SetClock([] { return kNow; });
        m_app->InitAppState();
    }
    // These helpers build paths the way the application lays out its folders under the redirected
    // roots; an empty name gives the folder itself with its trailing slash.
    std::string Common(const std::string& name) const { return m_dir / ("common/Veltrax/Freshtrack/" + name); }
    std::string User(const std::string& name) const { return m_dir / ("user/Veltrax/Freshtrack/" + name); }

    TempDir m_dir;
    // These are initialised from m_dir in declaration order. m_app is declared last, so it is
    // destroyed before the environment is restored.
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    std::unique_ptr<ScopedEnv> m_winver;
    std::unique_ptr<CFreshtrackApp> m_app;
};

TEST_F(AppFixture, FoldersAndProfilesFromVistaOn)
{
    Start("6.0");
    EXPECT_EQ(m_app->GetCommonDir(), Common(""));
    EXPECT_EQ(m_app->GetUserDir(), User(""));
    EXPECT_TRUE(std::filesystem::is_directory(Common("")));
    EXPECT_TRUE(std::filesystem::is_directory(User("")));
    EXPECT_EQ(m_app->GetCommonIni(), Common("Freshtrack.INI"));
    EXPECT_EQ(m_app->GetUserIni(), User("Freshtrack.INI"));
    // From version 6.0 on, the work folder is the user folder.
    EXPECT_EQ(m_app->GetWorkDir(), User(""));
    EXPECT_EQ(m_app->GetOsVersion().size, 148u);
    EXPECT_EQ(m_app->GetOsVersion().major, 6u);
}

TEST_F(AppFixture, StartWritesMissingPageAssetsOnly)
{
    // An asset written before start must be left as it is.
    WriteFile(Common("icon.bmp"), "kept");
    Start("6.0");
    EXPECT_EQ(ReadFile(Common("icon.bmp")), "kept");
    EXPECT_EQ(ReadFile(Common("logo.bmp")).substr(0, 2), "BM");
    const std::string css = ReadFile(Common("update.css"));
    ASSERT_FALSE(css.empty());
    // The stylesheet is written with a terminating NUL byte included.
    EXPECT_EQ(css.back(), '\0');
    EXPECT_FALSE(std::filesystem::exists(User("update.css"))) << "assets stay in the common folder";
}

// What start-up could not prepare is named with its cause, once: nothing in a folder that
// could not be made is reported again.
// What start-up could not prepare is said in the chosen language, as the box over it is.
TEST(AppStart, SaysItInTheChosenLanguage)
{
    struct Restore {
        // Restore sets the language back even when an assertion ends the test early.
        Language before = CurrentLanguage();
        ~Restore() { SetCurrentLanguage(before); }
    } restore;
    SetCurrentLanguage(Language::Japanese);
    TempDir dir;
    ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
    ScopedEnv user("XDG_DATA_HOME", dir / "user");
    ScopedEnv winver("FRESHTRACK_WINVER", "6.0");
    // A plain file where the common root should be makes creating the data folder fail.
    WriteFile(dir / "common", "a file");
    CFreshtrackApp app;
    std::string failure;
    EXPECT_FALSE(app.InitAppState(failure));
    EXPECT_EQ(failure, "データフォルダー " + dir / "common/Veltrax/Freshtrack/" + " を作成できません: Not a directory");
}

TEST(AppStart, SaysWhatItCouldNotPrepare)
{
    // The texts compared are the English ones.
    struct EnglishTexts {
        Language before = CurrentLanguage();
        EnglishTexts() { SetCurrentLanguage(Language::English); }
        ~EnglishTexts() { SetCurrentLanguage(before); }
    } english;
    struct Case {
        const char* name;
        const char* winver;
        const char* blocked; // a file where this is needed as a folder or taken as a file
        const char* object;  // what the failure names, under the temporary folder
        const char* text;    // "" when nothing fails
        std::string content = "a file";
    } cases[] = {
        {"all_writable", "6.0", nullptr, "", ""},
        {"common_root_is_a_file", "6.0", "common", "common/Veltrax/Freshtrack/",
         "Cannot create the data folder {}: Not a directory"},
        {"user_root_is_a_file", "6.0", "user", "user/Veltrax/Freshtrack/",
         "Cannot create the data folder {}: Not a directory"},
        {"before_vista_common_root_is_a_file", "5.1", "common", "common/Veltrax/Freshtrack/",
         "Cannot create the data folder {}: Not a directory"},
        {"user_profile_is_a_folder", "6.0", "user/Veltrax/Freshtrack/Freshtrack.INI/",
         "user/Veltrax/Freshtrack/Freshtrack.INI", "Cannot write {}: Is a directory"},
        // A tool's installer wrote garbage: that is no list of tools, not an empty one.
        {"common_list_is_binary", "6.0", "common/Veltrax/Freshtrack/FRC.DAT", "common/Veltrax/Freshtrack/FRC.DAT",
         "{} is not a registration list: it holds NUL bytes (binary data or UTF-16 text)",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
        ScopedEnv user("XDG_DATA_HOME", dir / "user");
        ScopedEnv winver("FRESHTRACK_WINVER", c.winver);
        if (c.blocked) {
            const std::string blocked = dir / c.blocked;
            // A blocked path ending in a slash becomes a non-empty folder where a file is
            // expected. Any other becomes a file, with its parent created first.
            if (blocked.back() == '/')
                std::filesystem::create_directories(blocked + "inside");
            else {
                std::filesystem::create_directories(std::filesystem::path(blocked).parent_path());
                WriteFile(blocked, c.content);
            }
        }
        CFreshtrackApp app;
        std::string failure;
        const bool ok = app.InitAppState(failure);
        std::string expected = c.text;
        // "{}" in the expected text stands for the object's full path under this case's temporary
        // folder.
        if (const auto at = expected.find("{}"); at != std::string::npos)
            expected.replace(at, 2, dir / c.object);
        EXPECT_EQ(failure, expected) << c.name;
        EXPECT_EQ(ok, expected.empty()) << c.name;
        if (!expected.empty()) {
            ASSERT_EQ(app.GetInitFailures().size(), 1u) << c.name;
            EXPECT_EQ(app.GetInitFailures()[0].object, dir / c.object) << c.name;
            EXPECT_EQ(app.GetInitFailures()[0].text, expected) << c.name;
        }
        // The rest is still done: the page assets are written wherever their folder exists.
        EXPECT_EQ(std::filesystem::exists(app.GetCommonDir() + "update.css"),
                  std::filesystem::is_directory(app.GetCommonDir()))
            << c.name;
    }
}

TEST_F(AppFixture, BeforeVistaEverythingLivesInTheCommonFolder)
{
    WriteFile(Common("FRC.DAT"), "[/opt/a]\r\nVersion=1\r\n");
    Start("5.1");
    // Before 6.0, the work folder is the common folder.
    EXPECT_EQ(m_app->GetWorkDir(), Common(""));
    // No reconciliation: no user copy of the list appears.
    EXPECT_FALSE(std::filesystem::exists(User("FRC.DAT")));
    EXPECT_EQ(m_app->GetAppList(false)->GetSectionNames(), std::vector<std::string>{"/opt/a"});

    // RecordCheckTime writes the clock's value, kNow, into the common profile and creates no user
    // profile.
    m_app->RecordCheckTime();
    EXPECT_EQ(profile::GetInt(Common("Freshtrack.INI"), "Config", "LastCheckTime", 0),
              static_cast<std::uint32_t>(kNow));
    EXPECT_FALSE(std::filesystem::exists(User("Freshtrack.INI")));
}

TEST_F(AppFixture, Win9xCommonFolderIsTheExecutablesFolder)
{
    Start("4.10:9x");
    // For a version marked ":9x", the common folder is the executable's folder.
    EXPECT_EQ(m_app->GetCommonDir(), ExecutableDir());
}

TEST_F(AppFixture, ReconcileAddsNewRegistrationsAndKeepsUserChoices)
{
    WriteFile(Common("Freshtrack.INI"), "[Config]\r\nInstall=v1\r\nLastCheckTime=100\r\n");
    WriteFile(User("Freshtrack.INI"), "[Config]\r\nInstall=v1\r\nLastCheckTime=200\r\n");
    WriteFile(Common("FRC.DAT"),
              "[/opt/a]\r\nVersion=1\r\nRPL_ID=A\r\n[/opt/b]\r\nVersion=2\r\nName=Bee\r\nRPL_ID=B\r\n");
    WriteFile(User("FRC.DAT"), "[/opt/a]\r\nVersion=1\r\nRPL_ID=A\r\nUpdatesEnable=False\r\n");
    Start("6.0");
    // "/opt/b" exists only in the common list and is added, while "/opt/a" keeps the user's own
    // UpdatesEnable.
    EXPECT_EQ(profile::SectionNames(User("FRC.DAT")), (std::vector<std::string>{"/opt/a", "/opt/b"}));
    EXPECT_EQ(profile::GetString(User("FRC.DAT"), "/opt/a", "UpdatesEnable"), "False");
    EXPECT_EQ(profile::GetString(User("FRC.DAT"), "/opt/b", "Name"), "Bee");
    // An added section's keys arrive in the order the common file holds them.
    EXPECT_EQ(profile::KeyNames(User("FRC.DAT"), "/opt/b"), (std::vector<std::string>{"Version", "Name", "RPL_ID"}));
    // The user's own check time survives.
    EXPECT_EQ(profile::GetString(User("Freshtrack.INI"), "Config", "LastCheckTime"), "200");
    // The list the application holds was built after the reconciliation.
    EXPECT_EQ(m_app->GetAppList(false)->GetSectionNames().size(), 2u);
}

TEST_F(AppFixture, ReconcileDropsRemovedRegistrationWithItsState)
{
    WriteFile(Common("FRC.DAT"), "[/opt/a]\r\nVersion=1\r\nRPL_ID=A\r\n");
    WriteFile(User("FRC.DAT"), "[/opt/a]\r\nVersion=1\r\nRPL_ID=A\r\n[/opt/c]\r\nVersion=3\r\nRPL_ID=C1\r\n");
    WriteFile(User("Freshtrack.INI"),
              "[Config]\r\nLastCheckTime=5\r\n[A]\r\nCurrentRefTime=7\r\n[C1]\r\nCurrentRefTime=9\r\n");
    Start("6.0");
    // "/opt/c" is missing from the common list, so it is dropped. Its RPL_ID, "C1", names the user
    // profile section removed with it, while "[A]" stays because "/opt/a" remains.
    EXPECT_EQ(profile::SectionNames(User("FRC.DAT")), std::vector<std::string>{"/opt/a"});
    EXPECT_EQ(profile::SectionNames(User("Freshtrack.INI")), (std::vector<std::string>{"Config", "A"}));
}

TEST_F(AppFixture, ReconcileDiscardsUserCopiesAfterAReinstallation)
{
    WriteFile(Common("Freshtrack.INI"), "[Config]\r\nInstall=v2\r\nLastCheckTime=100\r\n");
    WriteFile(User("Freshtrack.INI"), "[Config]\r\nInstall=v1\r\nLastCheckTime=200\r\n[A]\r\nCurrentRefTime=7\r\n");
    WriteFile(Common("FRC.DAT"), "[/opt/a]\r\nVersion=2\r\nRPL_ID=A\r\n");
    WriteFile(User("FRC.DAT"), "[/opt/a]\r\nVersion=1\r\nRPL_ID=A\r\nUpdatesEnable=False\r\n");
    Start("6.0");
    // The Install values differ, v2 against v1, so both user files are rebuilt. The profile keeps
    // only LastCheckTime and Install copied from common, and the list becomes the common list,
    // losing the user's UpdatesEnable.
    EXPECT_EQ(ReadFile(User("Freshtrack.INI")), "[Config]\r\nLastCheckTime=100\r\nInstall=v2\r\n");
    EXPECT_EQ(ReadFile(User("FRC.DAT")), "[/opt/a]\r\nVersion=2\r\nRPL_ID=A\r\n");
}

TEST_F(AppFixture, ReconcileNeverDiscardsForAnEmptyCommonInstall)
{
    WriteFile(Common("Freshtrack.INI"), "[Config]\r\nLastCheckTime=100\r\n");
    WriteFile(User("Freshtrack.INI"), "[Config]\r\nInstall=v1\r\nLastCheckTime=200\r\n");
    WriteFile(Common("FRC.DAT"), "[/opt/a]\r\nVersion=1\r\n");
    WriteFile(User("FRC.DAT"), "[/opt/a]\r\nVersion=1\r\nUpdatesEnable=False\r\n");
    Start("6.0");
    // An absent common Install never counts as a new installation, so the user copies are merged
    // as usual.
    EXPECT_EQ(profile::GetString(User("Freshtrack.INI"), "Config", "Install"), "v1");
    EXPECT_EQ(profile::GetString(User("FRC.DAT"), "/opt/a", "UpdatesEnable"), "False");
}

TEST_F(AppFixture, ReconcileCreatesAMissingUserProfileWithEmptyCopies)
{
    Start("6.0");
    // With no user profile, LastCheckTime and Install are copied from a common profile that has
    // neither, so both are written empty.
    EXPECT_EQ(ReadFile(User("Freshtrack.INI")), "[Config]\r\nLastCheckTime=\r\nInstall=\r\n");
}

// The reconciliation as it was made before, one write per key, for comparing the files.
void ReconcileOneWriteAtATime(const std::string& common, const std::string& user, bool userProfileExists)
{
    // The model copies the two Config keys only on a first start. It then copies each common
    // section missing from the user list, key by key. Last, it deletes each user section missing
    // from the common list, together with the profile section its RPL_ID names when that id is not
    // empty.
    if (!userProfileExists) {
        CopyKey(user + "Freshtrack.INI", common + "Freshtrack.INI", "Config", "LastCheckTime");
        CopyKey(user + "Freshtrack.INI", common + "Freshtrack.INI", "Config", "Install");
    }
    const std::string commonList = common + "FRC.DAT", userList = user + "FRC.DAT";
    std::vector<std::string> commonSections = profile::SectionNames(commonList);
    std::vector<std::string> userSections = profile::SectionNames(userList);
    auto contains = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const std::string& section : commonSections)
        if (!contains(userSections, section))
            for (const std::string& key : profile::KeyNames(commonList, section))
                profile::WriteString(userList, section, key, profile::GetString(commonList, section, key));
    for (const std::string& section : userSections) {
        if (contains(commonSections, section))
            continue;
        std::string rplId = profile::GetString(userList, section, "RPL_ID");
        profile::DeleteSection(userList, section);
        if (!rplId.empty())
            profile::DeleteSection(user + "Freshtrack.INI", rplId);
    }
}

TEST_F(AppFixture, ReconcileWritesTheFilesOneWriteAtATimeWould)
{
    // Names differing only in case, a section that cannot be stored ("[]"), a registration
    // without RPL_ID, an empty one, LF lines and an unterminated last line in the user's list.
    const std::string commonList = "[/opt/a]\r\nVersion=1\r\nRPL_ID=A\r\n[]\r\nVersion=0\r\n"
                                   "[/opt/B]\r\nVersion=2\r\nName=Bee\r\nRPL_ID=B\r\n[/opt/b]\r\nVersion=3\r\n"
                                   "[/opt/n]\r\nName=No version\r\nUpdatesEnable=False\r\n";
    const std::string userList = "[/opt/a]\nVersion=1\nUpdatesEnable=False\n\n[/opt/gone]\nVersion=1\nRPL_ID=G\n"
                                 "[/opt/b]\nVersion=1\nRPL_ID=A\n[/opt/empty]\nRPL_ID=\n[/opt/last]\nRPL_ID=L";
    const std::string commonIni = "[Config]\r\nInstall=v1\r\nLastCheckTime=100\r\n";
    const std::string userIni = "[Config]\nInstall=v1\n[G]\nCurrentRefTime=1\n[A]\nCurrentRefTime=2\n[L]\nx=1\n";
    for (const bool userProfileExists : {true, false}) {
        SCOPED_TRACE(userProfileExists ? "user profile present" : "first start");
        TempDir reference;
        // The same files go into the fixture's folder and into a fresh reference folder. The user
        // folder is removed first so the previous iteration's results cannot leak into this one.
        for (const std::string& folder : {m_dir / "", reference / ""}) {
            std::filesystem::remove_all(folder + "user");
            WriteFile(folder + "common/Veltrax/Freshtrack/FRC.DAT", commonList);
            WriteFile(folder + "common/Veltrax/Freshtrack/Freshtrack.INI", commonIni);
            WriteFile(folder + "user/Veltrax/Freshtrack/FRC.DAT", userList);
            if (userProfileExists)
                WriteFile(folder + "user/Veltrax/Freshtrack/Freshtrack.INI", userIni);
        }
        // The application reconciles the fixture's files at start and the model reconciles the
        // reference files; the results must match byte for byte.
        Start("6.0");
        ReconcileOneWriteAtATime(reference / "common/Veltrax/Freshtrack/", reference / "user/Veltrax/Freshtrack/",
                                 userProfileExists);
        EXPECT_EQ(ReadFile(User("FRC.DAT")), ReadFile(reference / "user/Veltrax/Freshtrack/FRC.DAT"));
        EXPECT_EQ(ReadFile(User("Freshtrack.INI")), ReadFile(reference / "user/Veltrax/Freshtrack/Freshtrack.INI"));
        // The fixture does reach every rule: "/opt/B" is copied into the user's "/opt/b", "[]"
        // cannot be, and of the dropped registrations only those with an id take state along.
        EXPECT_EQ(profile::SectionNames(User("FRC.DAT")), (std::vector<std::string>{"/opt/a", "/opt/b", "/opt/n"}));
        EXPECT_EQ(profile::GetString(User("FRC.DAT"), "/opt/b", "Name"), "Bee");
        EXPECT_EQ(profile::GetString(User("FRC.DAT"), "/opt/a", "UpdatesEnable"), "False");
        const std::vector<std::string> state =
            userProfileExists ? std::vector<std::string>{"Config", "A"} : std::vector<std::string>{"Config"};
        EXPECT_EQ(profile::SectionNames(User("Freshtrack.INI")), state);
    }
}

struct DueCase {
    const char* name;
    const char* checkPeriod; // nullptr: absent
    std::int64_t lastOffset; // LastCheckTime = now + offset; kAbsentTime: absent
    bool due;
};
// 2^40 seconds lies far beyond every offset a row uses, so it can mark an absent value without
// clashing.
constexpr std::int64_t kAbsentTime = 1LL << 40;
constexpr std::int64_t kDay = 86400;

class CheckDue : public AppFixture, public testing::WithParamInterface<DueCase> {};

TEST_P(CheckDue, FromScheduleAndLastCheck)
{
    const DueCase& c = GetParam();
    std::string common = "[Config]\r\n";
    if (c.checkPeriod)
        common += std::string("CheckPeriod=") + c.checkPeriod + "\r\n";
    WriteFile(Common("Freshtrack.INI"), common);
    Start("6.0");
    if (c.lastOffset != kAbsentTime)
        m_app->WriteUserInt("Config", "LastCheckTime", static_cast<std::uint32_t>(kNow + c.lastOffset));
    else
        profile::DeleteKey(User("Freshtrack.INI"), "Config", "LastCheckTime");
    EXPECT_EQ(m_app->IsCheckDue(), c.due);
}

// CheckPeriod 0 means 7 days, 1 means 1 day and 2 means 30 days; any other value, or none, is
// never due. A check is due once the whole period has passed, so 6 days 23 hours is not due weekly
// but 7 days is. A last check a day in the future still makes a monthly check due, while one
// second ahead keeps a weekly one not due.
INSTANTIATE_TEST_SUITE_P(
    Schedule, CheckDue,
    testing::Values(DueCase{"period_absent_never", nullptr, kAbsentTime, false},
                    DueCase{"manual_never", "3", -100 * kDay, false},
                    DueCase{"period_7_means_manual", "7", -100 * kDay, false},
                    DueCase{"weekly_never_checked", "0", kAbsentTime, true},
                    DueCase{"weekly_6d23h", "0", -(6 * kDay + 23 * 3600), false},
                    DueCase{"weekly_7d", "0", -7 * kDay, true}, DueCase{"daily_23h", "1", -23 * 3600, false},
                    DueCase{"daily_1d", "1", -kDay, true}, DueCase{"monthly_29d", "2", -29 * kDay, false},
                    DueCase{"monthly_30d", "2", -30 * kDay, true}, DueCase{"monthly_clock_set_back", "2", kDay, true},
                    DueCase{"weekly_one_second_ahead", "0", 1, false}),
    ft::test::RowName());

TEST_F(AppFixture, CheckTimeLivesInTheUserProfileFromVistaOn)
{
    WriteFile(Common("Freshtrack.INI"), "[Config]\r\nCheckPeriod=1\r\nLastCheckTime=" + std::to_string(kNow) + "\r\n");
    Start("6.0");
    // The copy made at reconciliation says "just checked"; an old user value makes it due.
    EXPECT_FALSE(m_app->IsCheckDue());
    m_app->WriteUserInt("Config", "LastCheckTime", static_cast<std::uint32_t>(kNow - 2 * kDay));
    EXPECT_TRUE(m_app->IsCheckDue());
    m_app->RecordCheckTime();
    EXPECT_FALSE(m_app->IsCheckDue());
    // From 6.0 on, the recorded time goes into the user profile.
    EXPECT_EQ(profile::GetInt(User("Freshtrack.INI"), "Config", "LastCheckTime", 0), static_cast<std::uint32_t>(kNow));
}

TEST_F(AppFixture, SourceBaseFollowsUseLocal)
{
    WriteFile(Common("Freshtrack.INI"),
              "[Config]\r\nRPL_URL=http://updates.example/tools/\r\nRPL_Path=/srv/updates\r\n");
    Start("6.0");
    std::string base;
    m_app->GetSourceBase(base);
    // With UseLocal absent, the web address is used as written.
    EXPECT_EQ(base, "http://updates.example/tools/");
    // Only "1" selects the local folder; "2" and "0" both mean web.
    for (const auto& [value, local] : {std::pair{"1", true}, {"2", false}, {"0", false}}) {
        m_app->WriteCommonString("Config", "UseLocal", value);
        EXPECT_EQ(m_app->IsUseLocal(), local);
        m_app->GetSourceBase(base);
        // A folder without its trailing slash gets one: names are appended to it.
        EXPECT_EQ(base, local ? "/srv/updates/" : "http://updates.example/tools/");
    }
}

TEST_F(AppFixture, CheckPeriodDaysTable)
{
    Start("6.0");
    const std::pair<const char*, std::uint32_t> cases[] = {{"0", 7}, {"1", 1}, {"2", 30},
                                                           {"3", 0}, {"4", 0}, {"99", 0}};
    for (const auto& [value, days] : cases) {
        // Each call reads CheckPeriod afresh, so a write takes effect at once.
        m_app->WriteCommonString("Config", "CheckPeriod", value);
        EXPECT_EQ(m_app->GetCheckPeriodDays(), days) << value;
    }
}

TEST_F(AppFixture, AppListRebuildIsSafeWhileOtherThreadsRead)
{
    std::string list;
    // The 50 names run from "/opt/tool0" to "/opt/tool49", giving 10 × 10 + 40 × 11 = 540
    // characters per walk.
    for (int i = 0; i < 50; ++i)
        list += "[/opt/tool" + std::to_string(i) + "]\r\nVersion=1\r\n";
    WriteFile(User("FRC.DAT"), list);
    WriteFile(Common("FRC.DAT"), list);
    Start("6.0");
    std::atomic<bool> stop{false};
    std::atomic<long> walked{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                // Each reader keeps the list it got for its whole walk, so a rebuild during the
                // walk must neither change nor free it.
                auto apps = m_app->GetAppList(false);
                for (const std::string& name : apps->GetSectionNames())
                    walked += static_cast<long>(name.size());
            }
        });
    // Rebuild while the readers walk, until each has had plenty of turns.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop makes at least 200 rebuilds, and more until the readers have walked 100000
    // characters, about 186 full lists at 540 each. The 20-second deadline bounds the wait on a
    // slow machine.
    for (int i = 0; (i < 200 || walked.load() < 100000) && std::chrono::steady_clock::now() < deadline; ++i)
        m_app->GetAppList(true);
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_GT(walked.load(), 0);
    // A rebuild from unchanged files still ends with all 50 sections.
    EXPECT_EQ(m_app->GetAppList(false)->GetSectionNames().size(), 50u);
}

} // namespace
