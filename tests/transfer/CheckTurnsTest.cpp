// Checks of one user's tools take turns, across processes and threads. The lock is an flock on
// <data folder>/Checks.lock; the tests hold it through a descriptor of their own, as another
// process (the agent, the window's process, freshtrack-tool) holding it would.
#include "platform/UserLog.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/UpdateCheck.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

class CheckTurns : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        m_tool = m_dir / "apps/one";
        WriteFile(m_tool + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n");
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_tool + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\nUpdatesAvailable=4\r\n");
        WriteFile(m_site / "ONE.DAT", "[Core]\r\nVersion=2.0\r\n");
        StartApp("6.0");
        SetConfig("UseLocal", "1");
        SetConfig("RPL_Path", m_site.Path());
    }
    void TearDown() override { Release(); }

    // Takes the lock as another process would.
    void Hold()
    {
        m_fd = open(Work("Checks.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(m_fd, 0);
        ASSERT_EQ(flock(m_fd, LOCK_EX), 0);
    }
    void Release()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    std::string Log() const { return ReadFile(UserLogPath()); }
    // Waits, without a time limit of its own, until `done` or the log has `text`.
    void WaitForLogOr(const std::string& text, const std::atomic<bool>& done) const
    {
        while (!done && Log().find(text) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::uint32_t Recorded() const { return profile::GetInt(Work("FRC.DAT"), m_tool, "UpdatesAvailable", 99); }

    ft::test::ScopedEnv m_state{"XDG_STATE_HOME", m_dir / "state"};
    std::string m_tool;
    int m_fd = -1;
};

TEST_F(CheckTurns, ACheckTheUserAskedForWaitsForTheLockThenRuns)
{
    Hold();
    std::atomic<bool> done{false};
    CheckOutcome outcome;
    std::uint32_t count = 0;
    std::thread check([&] {
        UpdateItemList items;
        count = CheckApplication(*m_transfers, m_tool, &items, nullptr, nullptr, &outcome);
        done = true;
    });
    WaitForLogOr("waiting for another check of this user's tools to end", done);
    EXPECT_FALSE(done) << "the check ran while another held the lock";
    EXPECT_EQ(Recorded(), 4u);
    Release();
    check.join();
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(outcome.failed) << outcome.failure;
    EXPECT_EQ(Recorded(), 1u);
    const std::string log = Log();
    EXPECT_LT(log.find("waiting for another check"), log.find("1 update offered")) << log;
}

// A wizard's Cancel (a cancel of the running transfers) and the stop of a check worker end the
// wait: nothing is checked or recorded.
TEST_F(CheckTurns, ACancelOrAStopEndsTheWait)
{
    struct Row {
        const char* name;
        std::function<void(TransferContext&, const std::atomic<bool>& stop, CheckOutcome&)> check;
        bool byStop;
    };
    const Row rows[] = {
        {"one_tool_cancelled",
         [this](TransferContext& transfers, const std::atomic<bool>&, CheckOutcome& outcome) {
             UpdateItemList items;
             EXPECT_EQ(CheckApplication(transfers, m_tool, &items, nullptr, nullptr, &outcome), 0u);
             EXPECT_TRUE(items.empty());
         },
         false},
        {"all_tools_stopped",
         [](TransferContext& transfers, const std::atomic<bool>& stop, CheckOutcome&) {
             // The recorded count stands for the check that did not run.
             EXPECT_EQ(CheckNow(transfers, &stop), 4u);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(UserLogPath());
        Hold();
        std::atomic<bool> done{false}, stop{false};
        CheckOutcome outcome;
        std::thread check([&] {
            row.check(*m_transfers, stop, outcome);
            done = true;
        });
        WaitForLogOr("waiting for another check of this user's tools to end", done);
        EXPECT_FALSE(done) << "the check ran while another held the lock";
        if (row.byStop)
            stop = true;
        else
            m_transfers->Registry().RequestCancel();
        check.join();
        Release();
        if (!row.byStop) {
            EXPECT_TRUE(outcome.failed);
            EXPECT_TRUE(outcome.cancelled);
            EXPECT_NE(outcome.failure.find("cancelled while it waited for another check"), std::string::npos)
                << outcome.failure;
        }
        EXPECT_EQ(Recorded(), 4u);
        EXPECT_EQ(profile::GetInt(m_app->GetUserIni(), "Config", "LastCheckTime", 0), 0u);
        EXPECT_EQ(Log().find("offered"), std::string::npos) << Log();
    }
}

} // namespace
