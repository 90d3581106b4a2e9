// Scheduled checks after their random delay, and checks after a wake-up, with the real main
// window and a private dbus-daemon standing in for the system bus, on which the test itself
// owns the login manager's name.
#include "tests/app/MainWindowFixture.h"

#include "app/AutomationService.h"
#include "app/WakeWatcher.h"
#include "config/CheckSpread.h"
#include "transfer/Crc32.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/prctl.h>

using namespace ft;
using namespace ft::test;

namespace {

constexpr std::int64_t kNow = 1765500000;

// A bus daemon of the system kind on a socket of its own, whose rules let anyone own any name.
class PrivateSystemBus {
public:
    PrivateSystemBus()
    {
        WriteFile(m_dir / "system.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>system</type>\n"
                  "<listen>unix:path="
                      + m_dir / "bus"
                      + "</listen>\n"
                        "<auth>EXTERNAL</auth>\n"
                        "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                        "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>\n"
                        "</busconfig>\n");
        m_daemon.setProgram("dbus-daemon");
        m_daemon.setArguments(
            {"--nofork", "--print-address=1", QString::fromStdString("--config-file=" + m_dir / "system.conf")});
        // A test that ends abruptly (a sanitizer's halt) must not leave its daemon behind.
        m_daemon.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start();
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(30000))
            m_address = m_daemon.readLine().trimmed().toStdString();
        if (m_address.empty())
            m_error = "dbus-daemon did not start: " + m_daemon.readAllStandardError().toStdString();
    }
    ~PrivateSystemBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(30000);
    }
    const std::string& Address() const { return m_address; }
    const std::string& Error() const { return m_error; }

private:
    TempDir m_dir;
    QProcess m_daemon;
    std::string m_address;
    std::string m_error;
};

// Asks the bus daemon something over `bus` and waits for the answer, the loop running
// meanwhile: the daemon answers after routing every message sent before on that connection,
// and the connection hands on what it received in the order received.
bool PingDaemon(QDBusConnection bus)
{
    QDBusPendingCall call = bus.asyncCall(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    return WaitUntil([&] { return call.isFinished(); }, 30000) && !call.isError();
}

// A client of the bus: the login manager when it owns the name, else anyone.
class BusPeer {
public:
    BusPeer(const std::string& address, const QString& name)
        : m_bus(QDBusConnection::connectToBus(QString::fromStdString(address), name)), m_name(name)
    {
    }
    ~BusPeer() { QDBusConnection::disconnectFromBus(m_name); }
    QDBusConnection& Bus() { return m_bus; }
    // Sends PrepareForSleep(sleeping) and waits until the daemon has passed it on.
    void SendPrepareForSleep(bool sleeping)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(WakeWatcher::kLoginPath, WakeWatcher::kLoginInterface, "PrepareForSleep");
        signal << sleeping;
        ASSERT_TRUE(m_bus.send(signal));
        ASSERT_TRUE(PingDaemon(m_bus));
    }

private:
    QDBusConnection m_bus;
    QString m_name;
};

// What the agent's own connection has received so far reaches its objects.
void DrainSystemBus()
{
    ASSERT_TRUE(PingDaemon(QDBusConnection::systemBus()));
    // The delivery, then what it queued for the window.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

class WakeCheck : public MainWindowFixture {
protected:
    static void SetUpTestSuite()
    {
        s_bus = new PrivateSystemBus;
        if (s_bus->Address().empty())
            return;
        // Before anything in this process reaches for the system bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", s_bus->Address().c_str(), 1);
        s_login = new BusPeer(s_bus->Address(), "login1");
        s_loginOwned = s_login->Bus().isConnected() && s_login->Bus().registerService(WakeWatcher::kLoginService);
        s_other = new BusPeer(s_bus->Address(), "other");
    }
    static void TearDownTestSuite()
    {
        delete s_other;
        delete s_login;
        delete s_bus;
    }
    void SetUp() override
    {
        ASSERT_FALSE(s_bus->Address().empty()) << s_bus->Error();
        ASSERT_TRUE(s_loginOwned) << "the test could not own " << WakeWatcher::kLoginService;
        StartApp();
        m_app->SetClock([] { return kNow; });
        SetConfig("CheckPeriod", "1"); // daily
        m_checkDelaySeconds = [this] {
            ++m_delaysAsked;
            return m_delay;
        };
    }
    std::string LastCheckTime() const { return profile::GetString(m_app->GetStateIni(), "Config", "LastCheckTime"); }
    void CheckedAt(std::int64_t when)
    {
        ASSERT_TRUE(profile::WriteString(m_app->GetStateIni(), "Config", "LastCheckTime", std::to_string(when)));
    }
    // Application "one", whose updates lie in a local folder offering one.
    void PublishInFolder()
    {
        WriteFile(AppKey("one") + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one/core\r\n");
        const std::string setup = "#!/bin/sh\n";
        WriteFile(m_dir / "updates/pkg/core-setup.sh", setup);
        WriteFile(m_dir / "updates/ONE.DAT",
                  "[Core]\r\nVersion=2.0\r\nName=Core 2.0\r\nFile=pkg/core-setup.sh\r\nCRC="
                      + std::to_string(Crc32(setup.data(), setup.size())) + "\r\n");
        WriteFile(Common("FRC.DAT"), "[" + AppKey("one") + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n");
        SetConfig("UseLocal", "1");
        SetConfig("RPL_Path", m_dir / "updates/");
    }

    static inline PrivateSystemBus* s_bus = nullptr;
    static inline BusPeer* s_login = nullptr;
    static inline BusPeer* s_other = nullptr;
    static inline bool s_loginOwned = false;
    int m_delaysAsked = 0;
    std::uint32_t m_delay = 0;
};

TEST_F(WakeCheck, OnlyTheLoginManagerWakesADueCheck)
{
    CheckedAt(kNow - 3600); // nothing due at the start
    CDlgFreshtrack& dlg = Open({"-autorun"});
    ASSERT_NE(dlg.Watcher(), nullptr);
    ASSERT_TRUE(dlg.Watcher()->WatchesSleep());
    ASSERT_TRUE(profile::DeleteKey(m_app->GetStateIni(), "Config", "LastCheckTime"));
    ASSERT_TRUE(m_app->IsCheckDue());

    // Anyone may send the signal with the login manager's path and interface.
    s_other->SendPrepareForSleep(false);
    DrainSystemBus();
    EXPECT_EQ(m_delaysAsked, 0) << "a signal from another sender was taken for a wake-up";
    EXPECT_FALSE(dlg.IsCheckingAll());
    // Going to sleep starts nothing.
    s_login->SendPrepareForSleep(true);
    DrainSystemBus();
    EXPECT_EQ(m_delaysAsked, 0) << "going to sleep started a check";
    EXPECT_TRUE(LastCheckTime().empty());

    s_login->SendPrepareForSleep(false);
    ASSERT_TRUE(WaitUntil([&] { return !LastCheckTime().empty(); })) << "the wake-up ran no check";
    ASSERT_TRUE(WaitForChecks());
    EXPECT_EQ(LastCheckTime(), std::to_string(kNow));
    EXPECT_EQ(m_delaysAsked, 1) << "the check after a wake-up is spread";
}

TEST_F(WakeCheck, AWakeUpWithNothingDueChecksNothing)
{
    CheckedAt(kNow - 3600); // an hour ago, daily
    CDlgFreshtrack& dlg = Open({"-autorun"});
    ASSERT_TRUE(dlg.Watcher()->WatchesSleep());
    s_login->SendPrepareForSleep(false);
    DrainSystemBus();
    EXPECT_EQ(m_delaysAsked, 0);
    EXPECT_FALSE(dlg.IsCheckingAll());
    EXPECT_FALSE(dlg.SpreadTimer().isActive());

    // A day later the same signal checks: the one before was heard and found nothing due.
    m_app->SetClock([] { return kNow + 86400; });
    s_login->SendPrepareForSleep(false);
    ASSERT_TRUE(WaitUntil([&] { return LastCheckTime() == std::to_string(kNow + 86400); }));
    EXPECT_EQ(m_delaysAsked, 1);
}

TEST_F(WakeCheck, TheSpreadDelaysOnlyScheduledChecksAndNeverStacks)
{
    PublishInFolder();
    m_delay = 3600;
    CheckedAt(kNow - 3600);
    CDlgFreshtrack& dlg = Open({"-autorun"});

    // A recount is not delayed.
    dlg.OnTimer();
    EXPECT_TRUE(dlg.IsCheckingAll()) << "the recount waits";
    EXPECT_FALSE(dlg.SpreadTimer().isActive());
    ASSERT_TRUE(WaitForChecks());
    EXPECT_EQ(m_delaysAsked, 0);

    // A due check waits its delay; further ticks and wake-ups join the waiting one.
    CheckedAt(kNow - 2 * 86400);
    s_login->SendPrepareForSleep(false);
    ASSERT_TRUE(WaitUntil([&] { return dlg.SpreadTimer().isActive(); }));
    EXPECT_FALSE(dlg.IsCheckingAll());
    EXPECT_EQ(dlg.SpreadTimer().interval(), 3600000) << "the delay given was an hour";
    dlg.OnTimer();
    s_login->SendPrepareForSleep(false);
    DrainSystemBus();
    EXPECT_EQ(m_delaysAsked, 1) << "a second delayed check";
    EXPECT_FALSE(dlg.IsCheckingAll());

    // The user's check meanwhile runs at once, and the scheduled one still waits.
    const std::string key = AppKey("one");
    dlg.Automation().UpdateForApplication(&key);
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsCheckingFolder(); }));
    EXPECT_EQ(dlg.Wizard().m_nPage, 4) << "the user's check found the update";
    EXPECT_TRUE(dlg.SpreadTimer().isActive());
    EXPECT_EQ(LastCheckTime(), std::to_string(kNow - 2 * 86400)) << "the scheduled check ran early";

    // Exit drops the waiting check.
    dlg.OnOK();
    EXPECT_FALSE(dlg.SpreadTimer().isActive());
}

// A start at login checks when its check is due, after its spread delay: not an hour later at
// the first tick, which a computer used for less than an hour never reaches.
TEST_F(WakeCheck, AnAutorunStartChecksADueCheckAfterItsSpread)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::int64_t lastCheck; // 0: never checked
        std::uint32_t delay;
        int delaysAsked;
        bool waits, checksAtOnce;
    } rows[] = {
        {"due, spread over ten minutes", {"-autorun"}, 0, 600, 1, true, false},
        {"due, no spread", {"-autorun"}, kNow - 2 * 86400, 0, 1, false, true},
        {"not due", {"-autorun"}, kNow - 3600, 600, 0, false, false},
        {"a start that shows the window", {}, 0, 600, 0, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        m_dlg.reset();
        profile::DeleteKey(m_app->GetStateIni(), "Config", "LastCheckTime");
        if (r.lastCheck != 0)
            CheckedAt(r.lastCheck);
        m_delaysAsked = 0;
        m_delay = r.delay;
        CDlgFreshtrack& dlg = Open(r.args);
        EXPECT_EQ(m_delaysAsked, r.delaysAsked);
        EXPECT_EQ(dlg.SpreadTimer().isActive(), r.waits);
        if (r.waits) {
            EXPECT_EQ(dlg.SpreadTimer().interval(), 600000);
        }
        if (r.checksAtOnce) {
            ASSERT_TRUE(WaitUntil([&] { return LastCheckTime() == std::to_string(kNow); })) << "no check at the start";
        }
        ASSERT_TRUE(WaitForChecks());
        if (!r.checksAtOnce) {
            EXPECT_NE(LastCheckTime(), std::to_string(kNow)) << "checked without waiting";
        }
    }
}

TEST_F(WakeCheck, AZeroSpreadFromTheProfileChecksAtOnce)
{
    m_checkDelaySeconds = nullptr; // the profile's window, drawn for real
    SetConfig(kCheckSpreadKey, "0");
    CDlgFreshtrack& dlg = Open({"-autorun"});
    dlg.OnTimer();
    EXPECT_TRUE(dlg.IsCheckingAll());
    EXPECT_FALSE(dlg.SpreadTimer().isActive());
    ASSERT_TRUE(WaitForChecks());
    EXPECT_EQ(LastCheckTime(), std::to_string(kNow));

    // The default window holds the next due check back.
    SetConfig(kCheckSpreadKey, "");
    CheckedAt(kNow - 2 * 86400);
    dlg.OnTimer();
    if (!dlg.SpreadTimer().isActive()) {
        // A draw of 0 out of 601 seconds: the check ran at once, as it should.
        EXPECT_TRUE(dlg.IsCheckingAll());
    } else {
        EXPECT_LE(dlg.SpreadTimer().interval(), 600000);
        EXPECT_FALSE(dlg.IsCheckingAll());
    }
}

// What the watcher says when a source is missing, in a fresh process of this program whose
// system bus is not reached yet (the connection is one per process). The process exits 0 when
// all held, else names what failed on stderr.
// The object a watcher's line names, by the line's text.
const char* ObjectOf(const std::string& line)
{
    return line.rfind("Cannot reach the system bus", 0) == 0 ? "system bus" : "org.freedesktop.login1";
}

class WakeSourceMissing : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Two watchers on the bus at `address`; their log lines and whether the first listens. With
    // `earlierStart`, the log already holds the note of an earlier start, and no line is added.
    // Returns the number of failures.
    static int WatchTwice(const std::string& address, const char* expectedLine, bool listens, bool earlierStart = false)
    {
        TempDir state;
        setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        const std::string log = state / "Veltrax/Freshtrack/freshtrack.log";
        const std::string earlier = "2026-01-01T00:00:00+00:00\tnote\t\t" + std::string(ObjectOf(expectedLine)) + "\t"
            + expectedLine + " (said at an earlier start)\n";
        if (earlierStart) {
            std::filesystem::create_directories(state / "Veltrax/Freshtrack");
            WriteFile(log, earlier);
        }
        int failures = 0;
        {
            int wakes = 0;
            WakeWatcher first([&](const char*) { ++wakes; });
            WakeWatcher second([&](const char*) { ++wakes; });
            if (first.WatchesSleep() != listens) {
                std::cerr << "WatchesSleep() is " << first.WatchesSleep() << "\n";
                ++failures;
            }
            // The login manager is looked for without waiting: its answer comes through the loop.
            const auto linesSaying = [&] {
                std::istringstream in(ReadFile(log));
                int count = 0;
                for (std::string line; std::getline(in, line);)
                    count += line.find(expectedLine) != std::string::npos ? 1 : 0;
                return count;
            };
            WaitUntil([&] { return linesSaying() > 0; }, 30000);
            // The second watcher's answer comes through the loop too: it must not say it again.
            WaitUntil([&] { return linesSaying() > 1; }, 300);
            const int lines = linesSaying();
            std::istringstream in(ReadFile(log));
            for (std::string line; std::getline(in, line);) {
                // A lack of the machine is a note, not a failure of the agent.
                if (line.find(expectedLine) != std::string::npos
                    && line.find("\tnote\t\t" + std::string(ObjectOf(expectedLine)) + "\t") == std::string::npos) {
                    std::cerr << "not a note about " << ObjectOf(expectedLine) << ": " << line << "\n";
                    ++failures;
                }
            }
            if (lines != 1) {
                std::cerr << lines << " lines with \"" << expectedLine << "\" in:\n" << ReadFile(log);
                ++failures;
            }
            if (wakes != 0) {
                std::cerr << "woken " << wakes << " times\n";
                ++failures;
            }
        }
        return failures;
    }
};

TEST_F(WakeSourceMissing, NoSystemBusIsSaidOnceAndTheWatcherGoesOn)
{
    TempDir dir;
    EXPECT_EXIT(std::exit(WatchTwice("unix:path=" + dir / "no-bus", "Cannot reach the system bus", false)),
                testing::ExitedWithCode(0), "");
}

// A machine without these stays without them: the next start adds nothing to the log.
TEST_F(WakeSourceMissing, ANoteOfAnEarlierStartIsNotSaidAgain)
{
    TempDir dir;
    EXPECT_EXIT(std::exit(WatchTwice("unix:path=" + dir / "no-bus", "Cannot reach the system bus", false, true)),
                testing::ExitedWithCode(0), "");
}

TEST_F(WakeSourceMissing, NoLoginManagerIsSaidOnceAndItsSignalIsStillAwaited)
{
    EXPECT_EXIT(
        {
            int failures = 0;
            {
                // Ended before the process: its daemon must not outlive it.
                PrivateSystemBus bus;
                if (bus.Address().empty())
                    std::cerr << bus.Error();
                failures = bus.Address().empty()
                    ? 1
                    : WatchTwice(bus.Address(), "The login manager org.freedesktop.login1 is not on the system bus",
                                 true);
            }
            std::exit(failures);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
