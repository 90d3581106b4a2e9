#include "app/ScheduledCheck.h"
#include "app/TrayIconSet.h"
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"
#include "platform/UserLog.h"
#include "tests/support/TestSupport.h"
#include "transfer/TransferContext.h"

#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using namespace ft;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// The notification area as a log of what was asked of it.
class RecordingHost : public ITrayHost {
public:
    bool Add(const TrayIconRecord& r) override { return Log("add", r); }
    bool Modify(const TrayIconRecord& r) override { return Log("modify", r); }
    bool Delete(const TrayIconRecord& r) override { return Log("delete", r); }
    std::vector<std::string> Take()
    {
        auto out = std::move(log);
        log.clear();
        return out;
    }
    std::vector<std::string> log;

private:
    bool Log(const char* what, const TrayIconRecord& r)
    {
        log.push_back(std::string(what) + " " + std::to_string(r.id) + ((r.flags & kTrayBalloon) ? " balloon" : ""));
        return true;
    }
};

class Tray : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tray.Register(134, kIconNoUpdates, 110));
        ASSERT_TRUE(m_tray.Register(135, kIconUpdates, 109));
    }
    RecordingHost m_host;
    CTrayIconSet m_tray{m_host};
    std::uint32_t m_state = kIconUpdates;
};

TEST_F(Tray, BalloonOnlyWhenUpdatesAppearDuringTheRun)
{
    EXPECT_TRUE(m_host.log.empty()) << "registering shows nothing";
    struct Step {
        std::uint32_t count;
        std::vector<std::string> calls;
    } steps[] = {
        // A hidden icon is added again when shown; a shown one is modified (its balloon flag
        // cleared, so the balloon does not come back).
        {0, {"delete 135", "add 134"}},
        {2, {"delete 134", "add 135", "modify 135 balloon"}},
        {3, {"delete 134", "modify 135"}},
        {0, {"delete 135", "add 134"}},
        {1, {"delete 134", "add 135", "modify 135 balloon"}},
    };
    for (const Step& s : steps) {
        SetTrayState(m_tray, m_state, false, s.count);
        EXPECT_EQ(m_host.Take(), s.calls) << "count " << s.count;
    }
    const TrayIconRecord* r = m_tray.Find(kIconUpdates);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->balloonTitle, "Veltrax Freshtrack");
    EXPECT_EQ(r->balloonText, "新しいアップデートがあります");
    EXPECT_EQ(r->balloonTimeoutMs, 10000u);
    EXPECT_EQ(r->balloonFlags, 1u);
}

TEST_F(Tray, FirstPositiveCountAfterStartHasNoBalloonAndQuietShowsNothing)
{
    SetTrayState(m_tray, m_state, false, 4);
    EXPECT_EQ(m_host.Take(), (std::vector<std::string>{"delete 134", "add 135"}));
    std::uint32_t quietState = kIconUpdates;
    SetTrayState(m_tray, quietState, true, 0);
    SetTrayState(m_tray, quietState, true, 5);
    EXPECT_TRUE(m_host.log.empty());
}

// After a failed check the tray does not say "no new updates": its own icon and tip say the
// check failed. Updates known still show as updates; the failed state ends with a good check.
TEST_F(Tray, AFailedCheckHasItsOwnIconAndTip)
{
    ASSERT_TRUE(m_tray.Register(246, kIconCheckFailed, 245));
    struct Step {
        std::uint32_t count;
        bool failed;
        std::vector<std::string> calls;
    } steps[] = {
        {0, true, {"delete 134", "delete 135", "add 246"}},
        {0, true, {"delete 134", "delete 135", "modify 246"}},
        {2, true, {"delete 134", "delete 246", "add 135", "modify 135 balloon"}},
        {0, false, {"delete 135", "delete 246", "add 134"}},
    };
    for (const Step& s : steps) {
        SetTrayState(m_tray, m_state, false, s.count, s.failed);
        EXPECT_EQ(m_host.Take(), s.calls) << "count " << s.count << (s.failed ? ", failed" : "");
    }
    const TrayIconRecord* r = m_tray.Find(kIconCheckFailed);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->tip, "アップデートを確認できませんでした");
    EXPECT_EQ(r->icon, 246);
}

TEST_F(Tray, RecordsAndUnknownIds)
{
    const TrayIconRecord* r = m_tray.Find(kIconNoUpdates);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags, 0u);
    EXPECT_EQ(r->tip, "新しいアップデートはありません");
    EXPECT_TRUE(m_tray.Register(999, kIconNoUpdates, 109)) << "a second registration keeps the first";
    EXPECT_EQ(m_tray.Find(kIconNoUpdates)->icon, 134);
    EXPECT_TRUE(m_tray.Show(kIconNoUpdates));
    EXPECT_EQ(m_tray.Find(kIconNoUpdates)->flags, static_cast<std::uint32_t>(kTrayShown));
    EXPECT_TRUE(m_tray.Hide(kIconNoUpdates));
    EXPECT_EQ(m_tray.Find(kIconNoUpdates)->flags, 0u) << "hidden, record kept";
    EXPECT_FALSE(m_tray.Show(7));
    EXPECT_FALSE(m_tray.Balloon(7, 108, 109, 1, 10));
    EXPECT_TRUE(m_tray.Remove(kIconNoUpdates));
    EXPECT_EQ(m_tray.Find(kIconNoUpdates), nullptr);
    EXPECT_FALSE(m_tray.Remove(kIconNoUpdates));
    m_host.Take();
    {
        CTrayIconSet set(m_host);
        set.Register(135, kIconUpdates, 109);
        set.Show(kIconUpdates);
    }
    EXPECT_EQ(m_host.Take(), (std::vector<std::string>{"add 135", "delete 135"})) << "destruction removes every icon";
}

class ScheduledCheck : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + key + "]\r\nVersion=1\r\nRPL_ID=ONE\r\nUpdatesAvailable=5\r\n");
        WriteFile(dir / "common/Veltrax/Freshtrack/Freshtrack.INI",
                  "[Config]\r\nUseLocal=1\r\nRPL_Path=" + dir / "site/" + "\r\n");
        WriteFile(key + "/FRM.DAT", "[P]\r\nVersion=1\r\n");
        WriteFile(dir / "site/ONE.DAT", "[P]\r\nVersion=2\r\n");
        app.InitAppState();
    }
    std::uint32_t LastCheckTime() { return profile::GetInt(app.GetUserIni(), "Config", "LastCheckTime", 0); }

    TempDir dir;
    ScopedEnv common{"FRESHTRACK_COMMON_APPDATA", dir / "common"};
    ScopedEnv user{"XDG_DATA_HOME", dir / "user"};
    ScopedEnv state{"XDG_STATE_HOME", dir / "state"};
    ScopedEnv winver{"FRESHTRACK_WINVER", "6.0"};
    const std::string key = dir / "apps/one";
    CFreshtrackApp app;
    TransferContext transfers{app};
};

TEST_F(ScheduledCheck, DueChecksAnewOtherwiseCounts)
{
    // Manual schedule (no CheckPeriod): the recorded count, nothing fetched or recorded.
    EXPECT_EQ(RunScheduledCheck(app, transfers), 5u);
    EXPECT_EQ(LastCheckTime(), 0u);
    // Weekly and never checked: a real check.
    ASSERT_TRUE(app.WriteCommonInt("Config", "CheckPeriod", 0));
    EXPECT_EQ(RunScheduledCheck(app, transfers), 1u);
    EXPECT_GT(LastCheckTime(), 0u);
    // Just checked: counting again.
    ASSERT_TRUE(profile::WriteInt(app.GetWorkDir() + "FRC.DAT", key, "UpdatesAvailable", 3));
    EXPECT_EQ(RunScheduledCheck(app, transfers), 3u);
}

// Inside the common policy's quiet hours a due check does not start; it stays due and runs at
// the first turn after them. The hours are local time.
TEST_F(ScheduledCheck, WaitsOutTheQuietHours)
{
    ScopedEnv tz("TZ", "UTC");
    tzset();
    ASSERT_TRUE(app.WriteCommonInt("Config", "CheckPeriod", 0));
    ASSERT_TRUE(app.WriteCommonString("Policy", "QuietHours", "22-06"));
    const std::int64_t midnight = 1797206400; // 2026-12-14 00:00 UTC
    std::int64_t now = midnight + 3 * 3600;
    app.SetClock([&now] { return now; });
    EXPECT_EQ(RunScheduledCheck(app, transfers), 5u);
    EXPECT_EQ(LastCheckTime(), 0u);
    now = midnight + 6 * 3600;
    EXPECT_EQ(RunScheduledCheck(app, transfers), 1u);
    EXPECT_EQ(LastCheckTime(), static_cast<std::uint32_t>(now));
}

// While another check of the user's tools holds the lock (here through a descriptor of the
// test's own, as the window's process or freshtrack-tool would), a due scheduled check is
// skipped at once and says so; it stays due and runs at the next turn.
TEST_F(ScheduledCheck, SkippedWhileAnotherCheckHoldsTheLock)
{
    ASSERT_TRUE(app.WriteCommonInt("Config", "CheckPeriod", 0));
    const int fd = open((app.GetWorkDir() + "Checks.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(RunScheduledCheck(app, transfers), 5u);
    EXPECT_EQ(LastCheckTime(), 0u);
    const std::string log = ft::test::ReadFile(UserLogPath());
    EXPECT_NE(log.find("\tscheduled check skipped: another check of this user's tools is running"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("offered"), std::string::npos) << log;
    close(fd);
    EXPECT_EQ(RunScheduledCheck(app, transfers), 1u);
    EXPECT_GT(LastCheckTime(), 0u);
}

} // namespace
