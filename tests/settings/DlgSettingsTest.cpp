// The settings dialog with its real widgets over a real common profile in a temporary folder.
#include "settings/DlgSettings.h"
#include "config/FreshtrackApp.h"
#include "gui/OpenDialogs.h"
#include "install/ElevatedLaunch.h"
#include "install/ElevationFailure.h"
#include "platform/GroupMembership.h"
#include "platform/MessageBox.h"
#include "platform/ProfileStore.h"
#include "resources/DialogTemplates.h"
#include "resources/ResourceIds.h"
#include "resources/StringTable.h"
#include "settings/DlgProxy.h"
#include "settings/FolderChooser.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>
#include <iostream>

#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

namespace fs = std::filesystem;

// Keeps text, caption and style of each message, so tests can check all three.
class RecordingBox : public IMessageBox {
public:
    struct Shown {
        std::string text, caption;
        unsigned style;
    };
    void Show(const std::string& text, const std::string& caption, unsigned style) override
    {
        shown.push_back({text, caption, style});
    }
    std::vector<Shown> shown;
};

// Every control of the dialog that has an id.
const int kIds[] = {1, 2, 1004, 1005, 1006, 1007, 1008, 1010, 1014};

// Finds the control's position in the dialog template and converts it from dialog units to pixels.
// An id that is not in the template gives (0,0).
QPoint TemplatePos(int id)
{
    for (const ControlTemplate& c : FindDialogTemplate(10003)->controls)
        if (c.id == id)
            return {DialogUnitsToPixelsX(c.x), DialogUnitsToPixelsY(c.y)};
    return {};
}

// 0 when radio 1005 (web site) is checked, 1 for 1006 (folder), and -1 when neither is checked.
int CheckedRadio(const CDlgSettings& d)
{
    if (d.ControlAs<QRadioButton>(1005)->isChecked())
        return 0;
    if (d.ControlAs<QRadioButton>(1006)->isChecked())
        return 1;
    return -1;
}

// An application state over fresh folders; each test writes the common profile it needs.
class SettingsDialog : public testing::Test {
protected:
    // Clears FRESHTRACK_WINVER so that no value set outside the test leaks in; Start sets it only
    // while the application state is being built. It also creates m_site so the "site" folder
    // exists for every test.
    SettingsDialog()
    {
        unsetenv("FRESHTRACK_WINVER");
        fs::create_directories(m_site);
    }

    // A failed ASSERT here ends only this helper, not the calling test, as with any gtest helper
    // returning void.
    void Start(const char* winver = "6.0")
    {
        ScopedEnv version("FRESHTRACK_WINVER", winver);
        m_app = std::make_unique<CFreshtrackApp>();
        ASSERT_TRUE(m_app->InitAppState());
    }
    void Config(const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", key, value));
    }
    std::string Ini() const { return ReadFile(m_app->GetCommonIni()); }
    // Gives "<absent>" when the key is missing, so an absent key and an empty one can be told
    // apart.
    std::string Stored(const char* key) const
    {
        return profile::GetString(m_app->GetCommonIni(), "Config", key, "<absent>");
    }

    // Services of a process with the given group memberships; the rest as the test sets them.
    SettingsDialogServices As(std::set<std::uint32_t> groups)
    {
        // Every service except group membership and root rights fails the test if it is called. A
        // test that expects a chooser or the helper must replace that member before building the
        // dialog.
        SettingsDialogServices s;
        s.isGroupMember = [groups](std::uint32_t rid) { return groups.count(rid) != 0; };
        s.launchElevated = [](const std::string&, bool) -> bool {
            ADD_FAILURE() << "no helper expected";
            return false;
        };
        s.chooseFile = [](QWidget*, const std::string&) -> std::string {
            ADD_FAILURE() << "no file chooser expected";
            return {};
        };
        s.hasRootRights = [] { return false; };
        s.chooseFolder = [](QWidget*, const std::string&) -> std::string {
            ADD_FAILURE() << "no folder chooser expected";
            return {};
        };
        return s;
    }

    TempDir m_dir;
    // The common and data folders live under m_dir, so these members must stay declared after it.
    // Table tests override the common folder per row for a fresh profile.
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_xdg{"XDG_DATA_HOME", m_dir / "data"};
    // Ends with a separator, which is the form the dialog stores; the tests compare stored paths
    // against it.
    std::string m_site = m_dir / "site/";
    std::unique_ptr<CFreshtrackApp> m_app;
    RecordingBox m_box;
    COpenDialogs m_open;
};

TEST_F(SettingsDialog, ControlsAfterInitialisation)
{
    // Rows pair a group set and profile keys with the expected controls. For example,
    // "administrator, web site" has UseLocal 0, which checks radio 0; CheckPeriod 2 selects
    // schedule 2; and 1010 is enabled while the folder controls 1007 and 1008 are not.
    const std::set<std::uint32_t> admin{kAdministratorsRid}, power{kPowerUsersRid}, none{};
    struct Row {
        const char* name;
        const char* winver;
        std::set<std::uint32_t> groups;
        const char *url, *useLocal, *period; // null: key absent
        std::set<int> enabled;
        bool changeShown;
        // 0 means Cancel keeps the template's own caption; other values are string ids loaded with
        // LoadString.
        unsigned cancelText; // string id
        // When set, Cancel takes the template position of 1014 (Change), which is hidden for
        // members.
        bool cancelMoved;
        int schedule, radio;
    } rows[] = {
        {"administrator, web site",
         "6.0",
         admin,
         "http://updates.example/",
         "0",
         "2",
         {1, 2, 1004, 1005, 1006, 1010},
         false,
         0,
         true,
         2,
         0},
        {"power user, folder",
         "6.0",
         power,
         "http://updates.example/",
         "1",
         "1",
         {1, 2, 1004, 1005, 1006, 1007, 1008},
         false,
         0,
         true,
         1,
         1},
        {"no web site overrides the choice",
         "6.0",
         admin,
         "",
         "0",
         "3",
         {1, 2, 1004, 1006, 1007, 1008},
         false,
         0,
         true,
         3,
         1},
        {"keys absent: manually, and the folder for want of a web site",
         "6.0",
         admin,
         nullptr,
         nullptr,
         nullptr,
         {1, 2, 1004, 1006, 1007, 1008},
         false,
         0,
         true,
         3,
         1},
        {"values outside the choices select nothing",
         "6.0",
         admin,
         "http://updates.example/",
         "7",
         "9",
         {1, 2, 1004, 1005, 1006, 1007, 1008},
         false,
         0,
         true,
         -1,
         -1},
        // OK stays for the user's own choices (the boxes below the common settings).
        {"standard user before Vista", "5.1", none, "http://updates.example/", "0", "1", {1, 2}, true, 0, false, 1, 0},
        {"standard user from Vista on",
         "6.0",
         none,
         "http://updates.example/",
         "1",
         "0",
         {1, 2, 1014},
         true,
         107,
         false,
         0,
         1},
    };
    // Each row gets its own temporary common folder and a new application from Start, so keys
    // written by one row never reach the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
        Start(r.winver);
        Config("RPL_Path", "/srv/updates/");
        if (r.url)
            Config("RPL_URL", r.url);
        if (r.useLocal)
            Config("UseLocal", r.useLocal);
        if (r.period)
            Config("CheckPeriod", r.period);
        // Snapshot taken before the dialog is built; it is compared after all the checks to prove
        // that opening writes nothing.
        const std::string before = Ini();

        CDlgSettings d(*m_app, m_box, As(r.groups));
        for (int id : kIds)
            EXPECT_EQ(d.Control(id)->isEnabled(), r.enabled.count(id) != 0) << "control " << id;
        // Every group box is expected to be enabled exactly when the schedule combo 1004 is, which
        // follows whether the user may change the common settings.
        for (QGroupBox* box : d.findChildren<QGroupBox*>())
            EXPECT_EQ(box->isEnabled(), r.enabled.count(1004)) << box->title().toStdString();
        EXPECT_EQ(!d.Control(1014)->isHidden(), r.changeShown);
        EXPECT_EQ(d.ControlText(2), r.cancelText ? LoadString(r.cancelText) : "キャンセル");
        EXPECT_EQ(d.Control(2)->pos(), TemplatePos(r.cancelMoved ? 1014 : 2));
        // Cancel keeps a fixed size of 50 by 14 dialog units wherever it is placed.
        EXPECT_EQ(d.Control(2)->size(), QSize(DialogUnitsToPixelsX(50), DialogUnitsToPixelsY(14)));
        EXPECT_EQ(d.ControlAs<QComboBox>(1004)->currentIndex(), r.schedule);
        EXPECT_EQ(CheckedRadio(d), r.radio);
        EXPECT_EQ(d.ControlText(1008), "/srv/updates/");
        EXPECT_EQ(d.ControlAs<QComboBox>(1004)->count(), 4);
        EXPECT_EQ(d.ControlAs<QComboBox>(1004)->itemText(0).toStdString(), "週一回");
        EXPECT_EQ(Ini(), before) << "opening writes nothing";
    }
}

// Clicking a source radio toggles the controls: the web site enables only the proxy button 1010,
// and the folder enables the edit 1008 and browse 1007.
TEST_F(SettingsDialog, SourceChoiceSwitchesTheLayout)
{
    Start();
    Config("RPL_URL", "http://updates.example/");
    CDlgSettings d(*m_app, m_box, As({kAdministratorsRid}));
    auto layout = [&d] {
        return std::vector<bool>{d.Control(1008)->isEnabled(), d.Control(1007)->isEnabled(),
                                 d.Control(1010)->isEnabled()};
    };
    EXPECT_EQ(layout(), (std::vector<bool>{false, false, true}));
    d.ControlAs<QRadioButton>(1006)->click();
    EXPECT_EQ(layout(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(CheckedRadio(d), 1);
    d.ControlAs<QRadioButton>(1005)->click();
    EXPECT_EQ(layout(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(CheckedRadio(d), 0);
}

TEST_F(SettingsDialog, OkChecksTheFolderOnlyWhileItCanBeEdited)
{
    fs::create_directories(m_dir / "café");
    WriteFile(m_dir / "file", "x");
    // "site" names an existing folder relative to the working folder.
    const fs::path oldCwd = fs::current_path();
    fs::current_path(m_dir.Path());
    // The destructor puts the working folder back even when an ASSERT ends the test early.
    struct RestoreCwd {
        fs::path path;
        ~RestoreCwd() { fs::current_path(path); }
    } restore{oldCwd};
    enum Message { kNone, kBadFolder, kNotSaved };
    struct Row {
        const char* name;
        int source; // radio to choose
        std::string text;
        bool accepted;
        std::string stored;
        Message message;
    } rows[] = {
        {"folder without separator", 1, m_dir / "site", true, m_site, kNone},
        {"folder with separator", 1, m_site, true, m_site, kNone},
        {"missing folder", 1, m_dir / "nowhere", false, "", kBadFolder},
        {"empty folder text", 1, "", false, "", kBadFolder},
        {"a file, not a folder", 1, m_dir / "file", false, "", kBadFolder},
        {"relative path to an existing folder", 1, "site", false, "", kBadFolder},
        {"web site: any text", 0, "not/a/folder", true, "not/a/folder/", kNone},
        {"web site: empty text", 0, "", true, "", kNone},
        {"folder the settings file cannot hold", 1, m_dir / "café", false, "", kNotSaved},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
        Start();
        Config("RPL_URL", "http://updates.example/");
        Config("RPL_Path", "/old/");
        Config("UseLocal", "0");
        const std::string before = Ini();
        // The message box belongs to the fixture and is shared by all rows, so it is cleared per
        // row.
        m_box.shown.clear();

        CDlgSettings d(*m_app, m_box, As({kAdministratorsRid}));
        // Shown so that isVisible reports whether OK closed the dialog.
        d.show();
        d.ControlAs<QRadioButton>(r.source == 1 ? 1006 : 1005)->click();
        // Schedule index 3 is stored as CheckPeriod "3", and the radio index is stored as
        // UseLocal.
        d.ControlAs<QComboBox>(1004)->setCurrentIndex(3);
        d.SetControlText(1008, r.text);
        d.ControlAs<QPushButton>(1)->click();

        EXPECT_EQ(d.result() == QDialog::Accepted, r.accepted);
        EXPECT_EQ(d.isVisible(), !r.accepted);
        if (r.accepted) {
            EXPECT_TRUE(m_box.shown.empty());
            EXPECT_EQ(Stored("RPL_Path"), r.stored);
            EXPECT_EQ(Stored("CheckPeriod"), "3");
            EXPECT_EQ(Stored("UseLocal"), std::to_string(r.source));
            EXPECT_EQ(Stored("RPL_URL"), "http://updates.example/") << "never written";
            continue;
        }
        // On refusal the file is unchanged, focus returns to the folder edit, and exactly one
        // exclamation box is shown.
        EXPECT_EQ(Ini(), before) << "nothing written";
        EXPECT_EQ(d.focusWidget(), d.Control(1008));
        ASSERT_EQ(m_box.shown.size(), 1u);
        EXPECT_EQ(m_box.shown[0].caption, "Freshtrack");
        EXPECT_EQ(m_box.shown[0].style, unsigned(kMbIconExclamation));
        if (r.message == kBadFolder)
            EXPECT_EQ(m_box.shown[0].text,
                      "ダウンロード元が正しくありません。\nローカルまたはネットワークパスが見つかりません。");
        else
            EXPECT_NE(m_box.shown[0].text.find("could not be saved"), std::string::npos) << m_box.shown[0].text;
    }
}

// A member of freshtrack-admins may change settings, but a save of the file holding trusted
// keys would make it theirs and the keys refused: the dialog says so and writes nothing.
TEST_F(SettingsDialog, OnlyRootSavesAFileWithTrustedKeys)
{
    // A member of power users with a non-blank TrustedKeys value is refused. A key of only blanks
    // counts as none, and members of administrators may save either way.
    const struct {
        const char* name;
        std::uint32_t group;
        const char* keys; // nullptr: none
        bool saved;
    } rows[] = {
        {"member, no keys", kPowerUsersRid, nullptr, true},
        {"member, maker-wide key", kPowerUsersRid, "RWQkey", false},
        {"member, blank key", kPowerUsersRid, " ", true},
        {"root, maker-wide key", kAdministratorsRid, "RWQkey", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
        Start();
        Config("RPL_URL", "http://updates.example/");
        Config("UseLocal", "0");
        Config("CheckPeriod", "0");
        if (r.keys)
            Config("TrustedKeys", r.keys);
        const std::string before = Ini();
        m_box.shown.clear();
        CDlgSettings d(*m_app, m_box, As({r.group}));
        d.show();
        d.ControlAs<QRadioButton>(1005)->click();
        d.ControlAs<QComboBox>(1004)->setCurrentIndex(1);
        d.ControlAs<QPushButton>(1)->click();
        EXPECT_EQ(d.result() == QDialog::Accepted, r.saved);
        if (r.saved) {
            EXPECT_TRUE(m_box.shown.empty());
            EXPECT_EQ(Stored("CheckPeriod"), "1");
            continue;
        }
        EXPECT_EQ(Ini(), before) << "nothing written";
        ASSERT_EQ(m_box.shown.size(), 1u);
        EXPECT_EQ(m_box.shown[0].style, unsigned(kMbIconExclamation));
        // The placeholder is asserted first because replace at npos would throw out_of_range
        // instead of failing the expectation.
        std::string expected = LoadString(ids::kOnlyRootChangesKeys);
        ASSERT_NE(expected.find("%s"), std::string::npos);
        expected.replace(expected.find("%s"), 2, m_app->GetCommonIni());
        EXPECT_EQ(m_box.shown[0].text, expected);
    }
}

// The schedule the dialog shows is the one the agent keeps, and OK without a change keeps it:
// the choices are weekly, daily, monthly and manually, in that order.
TEST_F(SettingsDialog, TheScheduleShownIsTheScheduleUsedAndOkKeepsIt)
{
    // Maps a combo index to the period in days that the application reports. For example,
    // CheckPeriod "2" shows index 2, which is 30 days. An absent key shows index 3 and 0 days.
    const std::uint32_t daysOfChoice[] = {7, 1, 30, 0};
    struct Row {
        const char* name;
        const char* period; // null: key absent
        int shown;
    } rows[] = {
        {"absent", nullptr, 3}, {"weekly", "0", 0}, {"daily", "1", 1}, {"monthly", "2", 2}, {"manually", "3", 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
        Start();
        Config("RPL_URL", "http://updates.example/");
        if (r.period)
            Config("CheckPeriod", r.period);
        // Read before the dialog opens, so the comparison after OK catches any change OK makes.
        const std::uint32_t used = m_app->GetCheckPeriodDays();

        CDlgSettings d(*m_app, m_box, As({kAdministratorsRid}));
        d.show();
        EXPECT_EQ(d.ControlAs<QComboBox>(1004)->currentIndex(), r.shown);
        EXPECT_EQ(daysOfChoice[r.shown], used) << "the dialog shows another schedule than the agent keeps";
        d.ControlAs<QPushButton>(1)->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(m_app->GetCheckPeriodDays(), used) << "OK changed the schedule";
    }
}

// Early updates and the beta channel are each user's own, in the user's profile, whoever may
// change the common settings; the administrator's channel greys the beta box.
TEST_F(SettingsDialog, TheUsersOwnChoices)
{
    // The user's profile lives under XDG_DATA_HOME, set per row. Only the common profile's Channel
    // can grey the beta box and override the user's channel.
    const std::set<std::uint32_t> admin{kAdministratorsRid}, none{};
    struct Row {
        const char* name;
        std::set<std::uint32_t> groups;
        const char* commonChannel; // null: absent
        const char* userChannel;
        const char* early;
        bool betaEnabled;
        bool earlyShown, betaShown; // the boxes as they open
        bool clickEarly, clickBeta;
        // "<absent>" means the key must not exist after OK. For example, turning beta off removes
        // Channel rather than writing an empty value.
        const char *earlyAfter, *channelAfter; // the user's keys after OK ("<absent>")
    } rows[] = {
        {"a standard user turns both on", none, nullptr, nullptr, nullptr, true, false, false, true, true, "1", "beta"},
        {"a standard user turns both off", none, nullptr, "beta", "1", true, true, true, true, true, "0", "<absent>"},
        {"a member's OK saves them too", admin, nullptr, nullptr, nullptr, true, false, false, true, true, "1", "beta"},
        {"untouched boxes write nothing, a channel set by hand stays", none, nullptr, "nightly", nullptr, true, false,
         false, false, false, "<absent>", "nightly"},
        {"the administrator's beta: shown, greyed, not written", none, "beta", nullptr, nullptr, false, false, true,
         true, false, "1", "<absent>"},
        {"the administrator's stable wins over the user's beta", admin, "stable", "beta", nullptr, false, false, false,
         false, false, "<absent>", "beta"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
        ScopedEnv user("XDG_DATA_HOME", dir / "user");
        Start();
        Config("RPL_URL", "http://updates.example/");
        Config("UseLocal", "0");
        Config("CheckPeriod", "0");
        if (r.commonChannel)
            Config("Channel", r.commonChannel);
        const std::string userIni = m_app->GetUserIni();
        if (r.userChannel) {
            ASSERT_TRUE(profile::WriteString(userIni, "Config", "Channel", r.userChannel));
        }
        if (r.early) {
            ASSERT_TRUE(profile::WriteString(userIni, "Config", "EarlyUpdates", r.early));
        }
        const std::string commonBefore = Ini();

        CDlgSettings d(*m_app, m_box, As(r.groups));
        auto* early = d.ControlAs<QAbstractButton>(1015);
        auto* beta = d.ControlAs<QAbstractButton>(1016);
        EXPECT_TRUE(early->isEnabled());
        EXPECT_EQ(beta->isEnabled(), r.betaEnabled);
        // A greyed beta box carries a tooltip, and an enabled one carries none.
        EXPECT_EQ(beta->toolTip().isEmpty(), r.betaEnabled);
        EXPECT_EQ(early->isChecked(), r.earlyShown);
        EXPECT_EQ(beta->isChecked(), r.betaShown);
        if (r.clickEarly)
            early->click();
        if (r.clickBeta)
            beta->click();
        d.ControlAs<QPushButton>(1)->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(m_box.shown.empty());
        EXPECT_EQ(profile::GetString(userIni, "Config", "EarlyUpdates", "<absent>"), r.earlyAfter);
        EXPECT_EQ(profile::GetString(userIni, "Config", "Channel", "<absent>"), r.channelAfter);
        // Only rows without group membership check the common file; a member's OK may rewrite it.
        if (r.groups.empty()) {
            EXPECT_EQ(Ini(), commonBefore) << "a standard user's OK leaves the common settings";
        }
        m_box.shown.clear();
    }
}

// The helper's dialog runs as root: a user's own choices there would be root's.
TEST_F(SettingsDialog, TheHelpersDialogLeavesTheUsersChoicesAlone)
{
    Start();
    Config("RPL_URL", "http://updates.example/");
    Config("UseLocal", "0");
    CDlgSettings d(*m_app, m_box, As({kAdministratorsRid}));
    // Even with box 1015 checked programmatically while hidden, OK must not write EarlyUpdates
    // into the user's profile.
    d.HideUserChoices();
    EXPECT_TRUE(d.Control(1015)->isHidden());
    EXPECT_TRUE(d.Control(1016)->isHidden());
    d.ControlAs<QAbstractButton>(1015)->setChecked(true);
    d.ControlAs<QPushButton>(1)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(profile::GetString(m_app->GetUserIni(), "Config", "EarlyUpdates", "<absent>"), "<absent>");
}

// Changes the source, schedule and folder, then cancels; the common file must stay byte for byte
// the same, with no message.
TEST_F(SettingsDialog, CancelWritesNothing)
{
    Start();
    Config("RPL_URL", "http://updates.example/");
    const std::string before = Ini();
    CDlgSettings d(*m_app, m_box, As({kAdministratorsRid}));
    d.ControlAs<QRadioButton>(1006)->click();
    d.ControlAs<QComboBox>(1004)->setCurrentIndex(1);
    d.SetControlText(1008, m_site);
    d.ControlAs<QPushButton>(2)->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(Ini(), before);
    EXPECT_TRUE(m_box.shown.empty());
}

TEST_F(SettingsDialog, BrowsePutsTheChosenFilesFolderIntoTheEdit)
{
    Start();
    SettingsDialogServices s = As({kPowerUsersRid});
    std::vector<std::string> starts;
    std::string answer;
    // Records each start folder and answers with whatever answer holds at the time. Answer is
    // captured by reference, so changing it between clicks changes the reply.
    s.chooseFile = [&](QWidget*, const std::string& start) {
        starts.push_back(start);
        return answer;
    };
    CDlgSettings d(*m_app, m_box, s);
    d.SetControlText(1008, "/typed/");
    // A chosen file puts its folder (m_site) into the edit. An empty answer below counts as
    // cancelled and leaves the edit as it is.
    answer = m_site + "VeltraxTools.ini";
    d.ControlAs<QPushButton>(1007)->click();
    EXPECT_EQ(d.ControlText(1008), m_site);
    answer.clear(); // cancelled
    d.ControlAs<QPushButton>(1007)->click();
    EXPECT_EQ(d.ControlText(1008), m_site);
    // The second browse starts from the edit's new text, which is the folder the first browse put
    // there.
    EXPECT_EQ(starts, (std::vector<std::string>{"/typed/", m_site}));
}

// With root's rights the browse button offers the read-only folder chooser, started at the
// edit's folder; the folder picked there goes into the edit with its separator and OK stores it.
TEST_F(SettingsDialog, WithRootRightsBrowseChoosesAFolderThatIsStored)
{
    fs::create_directories(m_dir / "tree/start");
    fs::create_directories(m_dir / "tree/picked");
    Start();
    Config("RPL_URL", "http://updates.example/");
    SettingsDialogServices s = As({kAdministratorsRid});
    s.hasRootRights = [] { return true; };
    // The default folder chooser is used, so the real CReadOnlyFolderChooser opens modally.
    s.chooseFolder = SettingsDialogServices::Default().chooseFolder;
    CDlgSettings d(*m_app, m_box, s);
    d.show();
    d.ControlAs<QRadioButton>(1006)->click();
    d.SetControlText(1008, m_dir / "tree/start");
    struct Seen {
        bool found = false;
        std::string start;
    } seen;
    // Queued before the click, so it runs inside the chooser's modal loop. If the active modal
    // widget is not the chooser, found stays false and the ASSERT below reports it.
    QTimer::singleShot(0, [&] {
        auto* chooser = dynamic_cast<CReadOnlyFolderChooser*>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        seen = {true, chooser->SelectedFolder()};
        chooser->SelectFolder(m_dir / "tree/picked");
        chooser->Buttons()->button(QDialogButtonBox::Ok)->click();
    });
    d.ControlAs<QPushButton>(1007)->click();
    ASSERT_TRUE(seen.found) << "the folder chooser was not shown";
    // The chooser starts at the edit's folder, given with a separator added.
    EXPECT_EQ(seen.start, m_dir / "tree/start/");
    EXPECT_EQ(d.ControlText(1008), m_dir / "tree/picked/");
    d.ControlAs<QPushButton>(1)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(Stored("RPL_Path"), m_dir / "tree/picked/");
    EXPECT_TRUE(m_box.shown.empty());
}

// Whatever a chooser answers is checked before it reaches the edit: only an existing folder,
// given as an absolute path, is taken.
TEST_F(SettingsDialog, BrowseTakesOnlyAnExistingFolder)
{
    WriteFile(m_dir / "file", "x");
    Start();
    struct Row {
        const char* name;
        bool root;
        std::string answer, edit;
        bool message;
    } rows[] = {
        {"folder chooser: a folder", true, m_site, m_site, false},
        {"folder chooser: without separator", true, m_dir / "site", m_site, false},
        {"folder chooser: gone meanwhile", true, m_dir / "gone/", "/typed/", true},
        {"folder chooser: a file", true, m_dir / "file", "/typed/", true},
        {"folder chooser: cancelled", true, "", "/typed/", false},
        {"file chooser: a file in a folder", false, m_site + "VeltraxTools.ini", m_site, false},
        {"file chooser: a file in a folder gone meanwhile", false, m_dir / "gone/VeltraxTools.ini", "/typed/", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        m_box.shown.clear();
        SettingsDialogServices s = As({kPowerUsersRid});
        // The row decides which chooser is used: root rights select the folder chooser, otherwise
        // the file chooser gets the answer.
        s.hasRootRights = [&r] { return r.root; };
        auto answer = [&r](QWidget*, const std::string&) { return r.answer; };
        (r.root ? s.chooseFolder : s.chooseFile) = answer;
        CDlgSettings d(*m_app, m_box, s);
        d.SetControlText(1008, "/typed/");
        d.ControlAs<QPushButton>(1007)->click();
        // A file or a vanished folder leaves "/typed/" in the edit and shows the bad-source
        // message. A cancelled chooser leaves the edit without a message.
        EXPECT_EQ(d.ControlText(1008), r.edit);
        ASSERT_EQ(m_box.shown.size(), r.message ? 1u : 0u);
        if (r.message) {
            EXPECT_EQ(m_box.shown[0].text,
                      "ダウンロード元が正しくありません。\nローカルまたはネットワークパスが見つかりません。");
        }
    }
}

// The folder chooser over a real tree: it lists folders only, and nothing in it creates,
// renames, deletes or moves anything.
TEST_F(SettingsDialog, FolderChooserListsFoldersAndChangesNothing)
{
    const std::string tree = m_dir / "tree/";
    fs::create_directories(tree + "pick/inner");
    fs::create_directories(tree + "keep");
    WriteFile(tree + "pick/file.txt", "x");
    // Every path under the tree, used to prove at the end that nothing was created, renamed, moved
    // or removed.
    auto listing = [&tree] {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(tree))
            names.insert(e.path().string());
        return names;
    };
    const std::set<std::string> before = listing();

    CReadOnlyFolderChooser chooser(nullptr, tree + "pick");
    chooser.show();
    const QFileSystemModel* model = chooser.Model();
    QTreeView* view = chooser.View();
    EXPECT_TRUE(model->isReadOnly());
    // The model's filter must not include files, so only folders are listed.
    EXPECT_FALSE(model->filter() & QDir::Files);
    EXPECT_EQ(chooser.SelectedFolder(), tree + "pick/");

    // Folders only: "pick" shows "inner", not the file beside it.
    const QModelIndex pick = model->index(QString::fromStdString(tree + "pick"));
    // Model() gives a const pointer, and fetchMore and setData need a non-const one.
    auto* m = const_cast<QFileSystemModel*>(model);
    // The model reads folders on a thread of its own; the limit only keeps a fault from
    // hanging the test.
    m->fetchMore(pick);
    QElapsedTimer waited;
    waited.start();
    // Waits up to 30 seconds, blocking for at most 100 ms per pass, until the model has listed the
    // children of "pick".
    while (model->rowCount(pick) == 0 && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // One row only: "inner", without file.txt beside it.
    ASSERT_EQ(model->rowCount(pick), 1);
    EXPECT_EQ(model->index(0, 0, pick).data().toString().toStdString(), "inner");

    // No way to a change: the model refuses renames and offers neither editing nor drops,
    // the view starts no editor, drags nothing and has no context menu, and the only buttons
    // are OK and Cancel.
    const QModelIndex keep = model->index(QString::fromStdString(tree + "keep"));
    EXPECT_FALSE(m->setData(keep, QStringLiteral("renamed")));
    EXPECT_FALSE(model->flags(keep) & (Qt::ItemIsEditable | Qt::ItemIsDropEnabled));
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(view->dragDropMode(), QAbstractItemView::NoDragDrop);
    EXPECT_EQ(view->contextMenuPolicy(), Qt::NoContextMenu);
    // With "keep" current, F2 (rename) and Delete are sent straight to the view; any editor they
    // opened would raise the count of line edits.
    view->setCurrentIndex(keep);
    const int editorsBefore = static_cast<int>(chooser.findChildren<QLineEdit*>().size());
    for (int key : {Qt::Key_F2, Qt::Key_Delete}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &press);
    }
    const QPoint at = view->visualRect(keep).center();
    // A mouse context menu event at the centre of "keep" must open no popup.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &menu);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(static_cast<int>(chooser.findChildren<QLineEdit*>().size()), editorsBefore) << "an editor was opened";
    for (QAction* action : chooser.findChildren<QAction*>())
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    // Ampersands are removed so that mnemonic markers do not change the texts compared.
    std::set<std::string> buttons;
    for (QAbstractButton* b : chooser.findChildren<QAbstractButton*>())
        buttons.insert(b->text().remove('&').toStdString());
    EXPECT_EQ(buttons, (std::set<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(chooser.SelectedFolder(), tree + "keep/");
    EXPECT_EQ(listing(), before);

    // OK takes only a folder that is still there.
    fs::remove(tree + "keep");
    chooser.Buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(chooser.result(), 0) << "a folder that has gone is not chosen";
    EXPECT_FALSE(chooser.Buttons()->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST_F(SettingsDialog, TheProductFileChooserOffersVeltraxToolsIniAndNeedsAnExistingFile)
{
    WriteFile(m_site + "VeltraxTools.ini", "[x]\n");
    WriteFile(m_site + "Other.ini", "[x]\n");
    struct Seen {
        bool found = false;
        QString suffix, selected;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
    } seen;
    // Runs inside ChooseSourceFile's modal loop. It records the dialog's default suffix, mode and
    // preselected file, then picks Other.ini and accepts.
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        seen.found = true;
        seen.suffix = chooser->defaultSuffix();
        seen.mode = chooser->fileMode();
        seen.selected = chooser->selectedFiles().value(0);
        chooser->selectFile(QString::fromStdString(m_site + "Other.ini"));
        static_cast<QDialog*>(chooser)->accept(); // public as a QDialog
    });
    // Returns the file picked in the dialog, not the preselected one.
    const std::string chosen = ChooseSourceFile(nullptr, m_site);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.suffix.toStdString(), "ini");
    EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);
    EXPECT_EQ(seen.selected.toStdString(), m_site + "VeltraxTools.ini");
    EXPECT_EQ(chosen, m_site + "Other.ini");
}

TEST_F(SettingsDialog, ProxyButtonEditsTheApplicationsProxyRecord)
{
    Start();
    Config("RPL_URL", "http://updates.example/");
    CProxySettings old;
    old.m_nType = ProxyType::Manual;
    old.m_strAddress = "old.example";
    old.m_strPort = "8080";
    m_app->SetProxySettings(old);
    CDlgSettings d(*m_app, m_box, As({kAdministratorsRid}));
    std::string shownAddress;
    // Runs inside the proxy dialog's modal loop, which button 1010 opens. It records the address
    // shown, types a new one and presses OK.
    QTimer::singleShot(0, [&] {
        auto* proxy = dynamic_cast<CDlgProxy*>(QApplication::activeModalWidget());
        if (!proxy)
            return;
        shownAddress = proxy->ControlText(CDlgProxy::kAddress);
        proxy->SetControlText(CDlgProxy::kAddress, "new.example");
        proxy->ControlAs<QPushButton>(1)->click();
    });
    d.ControlAs<QPushButton>(1010)->click();
    EXPECT_EQ(shownAddress, "old.example");
    // The new address reaches both the application's record and the common profile.
    EXPECT_EQ(m_app->GetProxySettings().m_strAddress, "new.example");
    CProxySettings stored;
    stored.ReadProxySettings(m_app->GetCommonIni());
    EXPECT_EQ(stored.m_strAddress, "new.example");
    EXPECT_TRUE(d.isEnabled());
    // Result 0 means the settings dialog was neither accepted nor rejected by the proxy dialog
    // closing.
    EXPECT_EQ(d.result(), 0) << "the settings dialog stays open";
}

// Change runs the helper and reads the settings again once it has ended; here the "helper" is
// a script started by the real launch code that rewrites the profile as the helper would
// (a new file renamed into place).
TEST_F(SettingsDialog, ChangeRunsTheHelperHiddenAndReadsTheSettingsAgain)
{
    const std::string script = m_dir / "helper.sh";
    const std::string args = m_dir / "helper-args";
    struct Row {
        const char* name;
        bool helperExists;
        const char* written; // the profile the helper leaves
        std::string path;
        int schedule, radio;
    } rows[] = {
        {"helper chose the folder", true,
         "RPL_URL=http://updates.example/\r\nRPL_Path=/new/place/\r\nCheckPeriod=2\r\nUseLocal=1\r\n", "/new/place/", 2,
         1},
        {"helper chose the web site", true, "RPL_URL=http://updates.example/\r\nCheckPeriod=1\r\nUseLocal=0\r\n", "", 1,
         0},
        {"web site removed", true, "RPL_URL=\r\nRPL_Path=/x/\r\nUseLocal=0\r\n", "/x/", 3, 1},
        {"helper missing", false, "", "/srv/updates/", 3, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
        Start("6.0");
        Config("RPL_URL", "http://updates.example/");
        Config("RPL_Path", "/srv/updates/");
        Config("CheckPeriod", "3");
        const std::string ini = m_app->GetCommonIni();
        // Removed per row, so the "helper missing" row really has no script.
        fs::remove(script);
        fs::remove(args);
        if (r.helperExists) {
            // The script writes each argument in brackets to args. It then writes a new profile to
            // ini.new and renames it over the ini, which replaces the file rather than editing it
            // in place.
            WriteFile(script,
                      "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + args
                          + "'\n"
                            "printf '[Config]\\r\\n"
                          + std::string(r.written) + "' > '" + ini + ".new' && mv '" + ini + ".new' '" + ini + "'\n");
            ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        }

        // What launchElevated saw when called: whether both windows were hidden, the parameters,
        // and whether it was asked to wait.
        struct During {
            bool called = false, dialogHidden = false, mainHidden = false;
            std::string parameters;
            bool wait = false;
        } during;
        // What the queued check saw once the launch had returned and the modal loop had gone on.
        struct After {
            bool stillRunning = false, dialogShown = false, mainShown = false;
        } after;

        QWidget main;
        main.show();
        // No group membership, so the Change button 1014 is the way to the common settings.
        SettingsDialogServices s = As({});
        CDlgSettings* dp = nullptr;
        // dp is set right after construction and is only read once Change is clicked, so it is
        // never null here.
        s.launchElevated = [&](const std::string& parameters, bool wait) {
            during = {true, dp->isHidden(), main.isHidden(), parameters, wait};
            // Queued now, so it runs only if the modal loop is still going after the change.
            QTimer::singleShot(0, dp, [&] {
                after = {true, dp->isVisible(), main.isVisible()};
                dp->reject();
            });
            detail::HelperLaunch how;
            how.helper = script;
            how.direct = true;
            return detail::LaunchHelper(how, parameters, wait, nullptr);
        };
        // Passing &m_open registers the dialog as the open settings dialog, and &main is the
        // window expected to be hidden while the helper runs.
        CDlgSettings d(*m_app, m_box, s, &m_open, &main);
        dp = &d;
        EXPECT_EQ(m_open.Find(COpenDialogs::kSettings), static_cast<QWidget*>(&d));
        QTimer::singleShot(0, &d, [&d] { d.ControlAs<QPushButton>(1014)->click(); });
        EXPECT_EQ(d.exec(), QDialog::Rejected);

        ASSERT_TRUE(during.called);
        EXPECT_EQ(during.parameters, "-config");
        EXPECT_TRUE(during.wait);
        EXPECT_TRUE(during.dialogHidden);
        EXPECT_TRUE(during.mainHidden);
        EXPECT_TRUE(after.stillRunning) << "hiding for the helper must not end the dialog";
        EXPECT_TRUE(after.dialogShown);
        EXPECT_TRUE(after.mainShown);
        // With the helper present, args holds "[-config]"; without it, ReadFile of the missing
        // file gives an empty text.
        EXPECT_EQ(ReadFile(args), r.helperExists ? "[-config]" : "");

        // The controls reflect the profile the helper left. For example, "web site removed"
        // empties RPL_URL, which forces radio 1, and without CheckPeriod the schedule falls back
        // to index 3.
        EXPECT_EQ(d.ControlText(1008), r.path);
        EXPECT_EQ(d.ControlAs<QComboBox>(1004)->currentIndex(), r.schedule);
        EXPECT_EQ(CheckedRadio(d), r.radio);
        // After the change, only OK, Cancel and Change stay enabled.
        for (int id : kIds)
            EXPECT_EQ(d.Control(id)->isEnabled(), id == 1 || id == 2 || id == 1014) << "control " << id;
        EXPECT_EQ(d.ControlText(2), "閉じる");
        // A helper that cannot start is said, in one box with what to do, once the windows are back.
        if (r.helperExists) {
            EXPECT_TRUE(m_box.shown.empty());
        } else {
            ASSERT_EQ(m_box.shown.size(), 1u);
            const std::string sentence = ElevationFailureText(ElevationFailure::HelperMissing, "CAUSE");
            // rfind at position 0 tests whether the message starts with the failure sentence up to
            // where the cause would be inserted.
            EXPECT_EQ(m_box.shown[0].text.rfind(sentence.substr(0, sentence.find("CAUSE")), 0), 0u)
                << m_box.shown[0].text;
        }
        m_box.shown.clear();
    }
}

// Rights that pkexec does not give are said in a box with what to do: a dismissed prompt, a
// refusal, and the real pkexec without a system bus (where there is none).
TEST_F(SettingsDialog, ChangeSaysWhyAdministratorRightsCouldNotBeHad)
{
    const std::string front = m_dir / "front.sh";
    // The script exits with FT_FRONT_ANSWER and takes pkexec's place, so each row chooses the exit
    // status the launch code sees.
    WriteFile(front, "#!/bin/sh\nexit \"$FT_FRONT_ANSWER\"\n");
    ASSERT_EQ(chmod(front.c_str(), 0755), 0);
    // Whether a system bus is reachable decides what exit status 127 is expected to mean and
    // whether the real pkexec row can run.
    const bool bus = SystemBusReachable();
    struct Row {
        const char* name;
        std::string pkexec;
        const char* answer;
        ElevationFailure failure;
    } rows[] = {
        {"prompt dismissed", front, "126", ElevationFailure::Dismissed},
        {"not authorised", front, "127", bus ? ElevationFailure::NotGranted : ElevationFailure::NoSystemBus},
        {"real pkexec without a bus", "/usr/bin/pkexec", "", ElevationFailure::NoSystemBus},
    };
    Start("6.0");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The real pkexec row needs the binary present and no bus reachable; otherwise it is
        // reported as skipped and the next row runs.
        if (r.pkexec == "/usr/bin/pkexec" && (bus || !fs::exists(r.pkexec))) {
            std::cout << "[  SKIPPED ] " << r.name << ": needs /usr/bin/pkexec and no system bus\n";
            continue;
        }
        ScopedEnv answer("FT_FRONT_ANSWER", r.answer);
        SettingsDialogServices s = As({});
        s.launchElevated = [&](const std::string& parameters, bool wait) {
            detail::HelperLaunch how;
            how.helper = front; // never reached: the front end answers first
            how.pkexec = r.pkexec;
            how.direct = false;
            return detail::LaunchHelper(how, parameters, wait, nullptr);
        };
        CDlgSettings d(*m_app, m_box, s, &m_open);
        // The launch happens during the click, so its message is already recorded when reject ends
        // exec.
        QTimer::singleShot(0, &d, [&d] {
            d.ControlAs<QPushButton>(1014)->click();
            d.reject();
        });
        d.exec();
        ASSERT_EQ(m_box.shown.size(), 1u);
        EXPECT_EQ(m_box.shown[0].text, ElevationFailureText(r.failure));
        m_box.shown.clear();
    }
}

// The dialog stays registered after Cancel closes it and leaves the registry only when it is
// destroyed.
TEST_F(SettingsDialog, ApplicationKnowsTheOpenDialogUntilItIsDestroyed)
{
    Start();
    EXPECT_EQ(m_open.Find(COpenDialogs::kSettings), nullptr);
    {
        auto d = std::make_unique<CDlgSettings>(*m_app, m_box, As({kAdministratorsRid}), &m_open);
        EXPECT_EQ(m_open.Find(COpenDialogs::kSettings), static_cast<QWidget*>(d.get()));
        d->ControlAs<QPushButton>(2)->click();
        EXPECT_EQ(m_open.Find(COpenDialogs::kSettings), static_cast<QWidget*>(d.get())) << "closed, not yet destroyed";
    }
    EXPECT_EQ(m_open.Find(COpenDialogs::kSettings), nullptr);
}

// WithFolderSeparator adds "/" unless the text is empty or already ends with one. FolderOfFile
// keeps everything up to the last "/", for example "/srv/updates" gives "/srv/", and gives "" when
// there is no separator.
TEST(SettingsDialogText, FolderTexts)
{
    struct Row {
        const char *in, *stored, *folderOfFile;
    } rows[] = {
        {"", "", ""},
        {"/srv/updates", "/srv/updates/", "/srv/"},
        {"/srv/updates/", "/srv/updates/", "/srv/updates/"},
        {"/", "/", "/"},
        {"VeltraxTools.ini", "VeltraxTools.ini/", ""},
        {"//server/share/VeltraxTools.ini", "//server/share/VeltraxTools.ini/", "//server/share/"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(WithFolderSeparator(r.in), r.stored) << r.in;
        EXPECT_EQ(FolderOfFile(r.in), r.folderOfFile) << r.in;
    }
}

} // namespace
