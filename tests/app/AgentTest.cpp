// The automation object with the real main dialog behind it, and the freshtrack program itself,
// on the private session bus this test runs under.
#include "app/AutomationService.h"
#include "app/QtTrayHost.h"
#include "app/Registration.h"
#include "app/RestoreService.h"
#include "resources/ResourceIds.h"
#include "resources/StringTable.h"
#include "tests/app/MainWindowFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QTimer>
#include <array>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

using namespace ft;
using namespace ft::test;

namespace {

// A client on its own connection, so that its calls go through the bus like another program's.
class Client {
public:
    // Each client opens its own named connection to the session bus, so the service sees a
    // separate unique name for it, as it would for another process.
    explicit Client(const char* name)
        : m_name(QString::fromLatin1(name)), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
    {
    }
    ~Client() { Leave(); }
    // m_connected makes Leave safe to call twice: an explicit Leave followed by the destructor
    // disconnects only once.
    void Leave()
    {
        // The connection closes only once no object refers to it any more.
        m_bus.reset();
        if (m_connected)
            QDBusConnection::disconnectFromBus(m_name);
        m_connected = false;
    }
    // Calls a method and pumps the event loop until the answer arrives.
    QDBusMessage Call(const char* method, const QVariantList& args = {}, int limitMs = 20000)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kAutomationServiceName), QString::fromLatin1(kAutomationObjectPath),
            QString::fromLatin1(kAutomationInterface), QString::fromLatin1(method));
        call.setArguments(args);
        // The bus timeout of 120 s is far above limitMs, so the wait below decides how long to
        // try. An unanswered call yields a default QDBusMessage, whose type is not ReplyMessage.
        QDBusPendingCall pending = m_bus->asyncCall(call, 120000);
        WaitUntil([&] { return pending.isFinished(); }, limitMs);
        return pending.isFinished() ? pending.reply() : QDBusMessage();
    }

private:
    QString m_name;
    std::optional<QDBusConnection> m_bus;
    bool m_connected = true;
};

// Builds the common FRC.DAT from the Register calls, starts the application, writes the recorded
// counts into the user's copy, opens the main dialog with -Automation and exports an
// AutomationService for it on the shared session bus. All Register calls must come before Serve,
// because Serve writes the file once.
class Automation : public MainWindowFixture {
protected:
    // A registered application with the counts its last check recorded.
    void Register(const std::string& name, const char* enable, const char* available, const char* mandatory)
    {
        // Each application is an INI-style section with CRLF line ends, named by AppKey(name). Its
        // counts are not written here; Serve writes them into the user's copy after start-up.
        m_frc += "[" + AppKey(name) + "]\r\nVersion=1.0\r\nName=" + name + "\r\nRPL_ID=" + name + "\r\n";
        m_counts.push_back({AppKey(name), enable, available, mandatory});
        // Each registered application also gets a FRM.DAT under the path derived from its key.
        WriteFile(AppKey(name) + "/FRM.DAT", "[P]\r\nVersion=1\r\n");
    }
    CDlgFreshtrack& Serve()
    {
        WriteFile(Common("FRC.DAT"), m_frc);
        StartApp();
        // Counts live in the user's copy, which start-up has just made.
        const std::string work = m_app->GetWorkDir() + "FRC.DAT";
        // Each entry is {key, enable, available, mandatory}, in the order Register pushed them.
        for (const auto& c : m_counts) {
            EXPECT_TRUE(profile::WriteString(work, c[0], "UpdatesEnable", c[1]));
            EXPECT_TRUE(profile::WriteString(work, c[0], "UpdatesAvailable", c[2]));
            EXPECT_TRUE(profile::WriteString(work, c[0], "MandatoryUpdates", c[3]));
        }
        CDlgFreshtrack& dlg = Open({"-Automation"});
        // The service points into the dialog's automation object, so it must be gone before the
        // dialog is; TearDown sees to that.
        m_service = std::make_unique<AutomationService>(&dlg.Automation());
        EXPECT_TRUE(m_service->Register(QDBusConnection::sessionBus()));
        return dlg;
    }
    void TearDown() override
    {
        // Reset before the base teardown so the service never outlives the dialog it targets, and
        // the bus name is free for the next test.
        m_service.reset();
        MainWindowFixture::TearDown();
    }
    std::string m_frc;
    std::vector<std::array<std::string, 4>> m_counts;
    std::unique_ptr<AutomationService> m_service;
};

TEST_F(Automation, IsUpdateAvailableAnswersTheRecordedCounts)
{
    // Worked totals for the empty key: available counts only enabled applications, 2+3=5, while
    // mandatory counts all three, 1+1+1=3. The disabled c answers 0 available but still 1
    // mandatory, and an unknown key answers zeros.
    Register("a", "True", "2", "1");
    Register("b", "True", "3", "1");
    Register("c", "False", "4", "1");
    Serve();

    Client client("counts");
    struct Case {
        std::string key;
        int result, available, mandatory;
    } cases[] = {{"", 5, 5, 3}, {AppKey("a"), 2, 2, 1}, {AppKey("c"), 0, 0, 1}, {AppKey("nowhere"), 0, 0, 0}};
    for (const Case& c : cases) {
        const QDBusMessage reply = client.Call("IsUpdateAvailable", {QString::fromStdString(c.key)});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << c.key;
        ASSERT_EQ(reply.arguments().size(), 3);
        EXPECT_EQ(reply.arguments()[0].toInt(), c.result) << c.key;
        EXPECT_EQ(reply.arguments()[1].toInt(), c.available) << c.key;
        EXPECT_EQ(reply.arguments()[2].toInt(), c.mandatory) << c.key;
    }
    EXPECT_TRUE(m_tray.events.empty()) << "a process started for automation shows no icon";
}

TEST_F(Automation, ConfigureAnswersWhenTheSettingsDialogHasClosed)
{
    Register("a", "True", "0", "0");
    Serve();
    Client client("configure");
    std::vector<std::string> order;
    // The settings hook spins a nested event loop for 300 ms in place of a modal dialog; the D-Bus
    // reply must wait until it returns, which the order vector records.
    m_onSettings = [&](QWidget*) {
        order.push_back("settings open");
        QEventLoop modal; // the user takes a moment
        QTimer::singleShot(300, &modal, &QEventLoop::quit);
        modal.exec();
        order.push_back("settings closed");
    };
    ASSERT_EQ(client.Call("Configure").type(), QDBusMessage::ReplyMessage);
    order.push_back("reply");
    EXPECT_EQ(order, (std::vector<std::string>{"settings open", "settings closed", "reply"}));

    // Already open: brought forward, and the call returns at once.
    QWidget open;
    // With the settings dialog marked open, Configure only brings it forward, so the hook does not
    // run again and m_settingsRuns stays 1.
    m_openDialogs.Opened(COpenDialogs::kSettings, &open);
    ASSERT_EQ(client.Call("Configure").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(m_settingsRuns, 1);
    // Unregistered before `open` is destroyed at the end of the test.
    m_openDialogs.Closed(COpenDialogs::kSettings, &open);
}

TEST_F(Automation, UpdateNowBringsTheWizardBack)
{
    Register("a", "True", "0", "0");
    CDlgFreshtrack& dlg = Serve();
    Client client("update");
    // A start with -Automation keeps the dialog hidden until a client asks for it.
    EXPECT_TRUE(dlg.IsHiddenToTray());
    ASSERT_EQ(client.Call("UpdateNow", {QString()}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_TRUE(WaitForPage("Page1.html"));
    // With a key: straight to that application's updates (none here: the completion page).
    ASSERT_EQ(client.Call("UpdateNow", {QString::fromStdString(AppKey("a"))}).type(), QDBusMessage::ReplyMessage);
    // m_loaded records each page load. The wait ends once the latest load is no longer the first
    // page, and the wizard must then have reached page index 4 or later.
    EXPECT_TRUE(WaitUntil([&] { return m_loaded.back() != PageUrl("Page1.html"); }));
    EXPECT_GE(dlg.Wizard().m_nPage, 4);
}

TEST_F(Automation, ExitWaitsForTheClientAndAVanishedClientLetsGo)
{
    Register("a", "True", "1", "0");
    CDlgFreshtrack& dlg = Serve();
    {
        Client client("holder");
        ASSERT_EQ(client.Call("Hold").type(), QDBusMessage::ReplyMessage);
        ASSERT_EQ(client.Call("UpdateNow", {QString()}).type(), QDBusMessage::ReplyMessage);
        // OK would end a normal run; here the held client keeps the program running with the
        // dialog hidden.
        dlg.OnOK();
        EXPECT_TRUE(m_finished.empty()) << "the program stays for its client";
        EXPECT_FALSE(dlg.isVisible());
        // Release drops the only hold, so the program may now finish, with Accepted as its result.
        ASSERT_EQ(client.Call("Release").type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(WaitUntil([&] { return !m_finished.empty(); }, 5000));
    }
    EXPECT_EQ(m_finished, std::vector<int>{QDialog::Accepted});
}

TEST_F(Automation, ClientThatLeavesTheBusReleasesTheProgram)
{
    Register("a", "True", "1", "0");
    Serve();
    Client client("leaver");
    ASSERT_EQ(client.Call("Hold").type(), QDBusMessage::ReplyMessage);
    // A false wait is the passing result: the held program stayed up for the whole 200 ms.
    EXPECT_FALSE(WaitUntil([&] { return !m_finished.empty(); }, 200)) << "a held program ended";
    // Leaving without Release: the service sees the client's name vanish from the bus and lets the
    // program end.
    client.Leave();
    EXPECT_TRUE(WaitUntil([&] { return !m_finished.empty(); }, 10000));
}

// The desktop's notification service, as far as the agent uses it.
class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Exported with ExportAllSlots under the standard notification name and path, so the program's
    // notification calls reach Notify here.
    std::vector<std::pair<QString, QString>> shown; // (summary, body)
    std::vector<QStringList> actions;

    // What a desktop does when the user clicks a notification (or one of its buttons).
    static void Invoke(uint id, const QString& action)
    {
        // ActionInvoked is broadcast on the standard path and interface with the notification id
        // and the action key. Every listener receives it, so the program must pick out its own
        // ids.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        QDBusConnection::sessionBus().send(signal);
    }

public Q_SLOTS:
    // Follows the standard Notify argument order: application name, replaced id, icon, summary,
    // body, actions, hints, timeout. The returned id is the position in `shown` counted from 1, so
    // the first notification is id 1 and the second is id 2.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& notificationActions, const QVariantMap&, int)
    {
        shown.emplace_back(summary, body);
        actions.push_back(notificationActions);
        return static_cast<uint>(shown.size());
    }
};

TEST(TrayWithoutANotificationArea, BalloonsGoToTheNotificationService)
{
    ASSERT_FALSE(QtTrayHost::TrayAvailable()) << "the offscreen platform has no tray";
    Notifications service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    {
        QtTrayHost host;
        CTrayIconSet tray(host);
        // Two tray states are registered with their icon and text resource ids; SetTrayState below
        // switches between them as the count changes.
        tray.Register(134, kIconNoUpdates, 110);
        tray.Register(135, kIconUpdates, 109);
        std::vector<std::uint32_t> opened;
        host.onNotificationAction = [&opened](std::uint32_t id) { opened.push_back(id); };
        std::uint32_t state = kIconUpdates;
        // Five counts are set in turn; the final check expects exactly two notifications, both
        // with the same summary and body.
        for (std::uint32_t count : {0u, 2u, 3u, 0u, 1u})
            SetTrayState(tray, state, false, count);
        // By the stub's numbering the two notifications carry ids 1 and 2, which the Invoke calls
        // below rely on.
        WaitUntil([&] { return service.shown.size() >= 2; }, 5000);
        // Each carries a default action; only a click on one of ours, as its default, opens.
        for (const QStringList& a : service.actions)
            EXPECT_EQ(a.value(0), QStringLiteral("default"));
        WaitUntil([] { return false; }, 300); // the ids come back asynchronously
        // Id 99 was never handed out, and id 1 comes with a non-default action. Only the third
        // signal, the default action on id 2, should reach onNotificationAction, which receives
        // kIconUpdates.
        Notifications::Invoke(99, QStringLiteral("default"));
        Notifications::Invoke(1, QStringLiteral("other"));
        Notifications::Invoke(2, QStringLiteral("default"));
        EXPECT_TRUE(WaitUntil([&] { return !opened.empty(); }, 5000));
        // A further 300 ms without a second entry shows that the other two signals were ignored.
        EXPECT_FALSE(WaitUntil([&] { return opened.size() > 1; }, 300))
            << "a notification not ours, or not its default, opened";
        EXPECT_EQ(opened, std::vector<std::uint32_t>{kIconUpdates});
    }
    // The bus still refers to `service`, which it does not own, so the stub comes off the bus
    // before it goes out of scope.
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    const auto balloon =
        std::make_pair(QString::fromStdString(LoadString(108)), QString::fromStdString(LoadString(109)));
    EXPECT_EQ(service.shown, (std::vector<std::pair<QString, QString>>{balloon, balloon}));
}

// The program as users and clients start it.
class Agent : public testing::Test {
protected:
    // FT_BUILD_DIR must be set in the environment of the test run.
    std::string Program() const { return std::string(std::getenv("FT_BUILD_DIR")) + "/app/freshtrack"; }
    std::vector<std::string> Events() const
    {
        std::vector<std::string> events;
        std::ifstream in(m_log);
        // Each line is kept from after its first space. A line without a space gives npos, and
        // npos+1 wraps to 0, so the whole line is kept.
        for (std::string line; std::getline(in, line);)
            events.push_back(line.substr(line.find(' ') + 1));
        return events;
    }
    // A prefix counts as logged when some event starts with it and has more text after it, or when
    // an event equals it exactly.
    bool Logged(const std::string& prefix) const { return !Detail(prefix).empty() || LoggedExactly(prefix); }
    bool LoggedExactly(const std::string& event) const
    {
        for (const std::string& e : Events())
            if (e == event)
                return true;
        return false;
    }
    // What follows the first event starting with `prefix`, or empty.
    std::string Detail(const std::string& prefix) const
    {
        for (const std::string& e : Events())
            if (e.rfind(prefix, 0) == 0 && e.size() > prefix.size())
                return e.substr(prefix.size());
        return {};
    }
    // The agent answers a second start once it holds its name on the bus, which comes after
    // its service file is written.
    static bool AgentAnswers()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QString::fromLatin1(RestoreService::kName));
    }
    static bool MapsEngine(pid_t pid)
    {
        // Looks for the engine library among the process's memory mappings in /proc. This shows
        // whether the engine was loaded into that process at all, whether or not a page was shown.
        return ReadFile("/proc/" + std::to_string(pid) + "/maps").find("libQt6WebEngineCore") != std::string::npos;
    }

    TempDir m_dir;
    // m_log is built from m_dir, so it must be declared after m_dir: members are initialised in
    // declaration order.
    std::string m_log = m_dir / "events.log";
    // These variables point the common data, user data, runtime directory and event log into this
    // test's temporary tree; the child processes started below inherit them.
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_dir.Path()};
    ScopedEnv m_events{"FRESHTRACK_LOAD_LOG", m_log};
};

TEST_F(Agent, WithoutADisplayItSaysSoAndEnds)
{
    // None configured, and one configured that cannot be reached; in either language. One line
    // with the cause: no advice to reinstall, no list of plugins.
    struct Case {
        const char* display;
        const char* locale;
        std::string said;
    } cases[] = {
        {"", "C", "freshtrack: cannot open the display (DISPLAY is not set)\n"},
        {":97", "C", "freshtrack: cannot open the display (could not connect to display :97)\n"},
        {"", "ja_JP.UTF-8", "freshtrack: ディスプレイを開けません (環境変数 DISPLAY が設定されていません)\n"},
        {":97", "ja_JP.UTF-8", "freshtrack: ディスプレイを開けません (could not connect to display :97)\n"},
    };
    for (const Case& c : cases) {
        // The platform variable is cleared so the program picks its display from DISPLAY and
        // WAYLAND_DISPLAY, not from the offscreen setting the other tests use.
        ScopedEnv platform("QT_QPA_PLATFORM", "");
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", "");
        ScopedEnv locale("LC_ALL", c.locale);
        // Each case writes to its own output file, named from its display and locale, so the
        // outputs of different cases never mix.
        const std::string out = m_dir / ("out" + std::string(c.display) + c.locale + ".txt");
        ft::test::detail::ChildProcess agent({Program()}, out, {});
        // The program must end by itself within 20 s; the exit status and the single line it
        // printed are checked next.
        ASSERT_TRUE(WaitUntil([&] { return !agent.Running(); }, 20000));
        EXPECT_EQ(agent.ExitDescription(), "exit status 1") << c.display << " " << c.locale;
        EXPECT_EQ(ReadFile(out), c.said) << c.display << " " << c.locale;
    }
}

TEST_F(Agent, AutorunRestsWithoutTheEngineAndASecondStartCallsItBack)
{
    // An application folder for the start on apps/one at the end of the test.
    WriteFile(m_dir / "apps/one/FRM.DAT", "[P]\r\nVersion=1\r\n");
    ft::test::detail::ChildProcess first({Program(), "-autorun"}, m_dir / "first.txt", {});
    // Registration: the service file that lets clients start the agent.
    const std::string service = m_dir / "user/dbus-1/services/VeltraxFreshtrack.Application.service";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(service); }, 30000)) << ReadFile(m_dir / "first.txt");
    EXPECT_EQ(ReadFile(service), AutomationServiceFileText(Program()));
    // For 1.5 s the agent must neither exit nor log a created view, so a false wait is the passing
    // result.
    EXPECT_FALSE(WaitUntil([&] { return !first.Running() || Logged("view-created"); }, 1500));
    EXPECT_TRUE(first.Running());
    ASSERT_TRUE(WaitUntil(AgentAnswers, 30000));
    EXPECT_FALSE(Logged("view-created")) << "autorun must not start the browser engine";

    // Offscreen there is no tray: a second plain start asks the first one to come back.
    ft::test::detail::ChildProcess second({Program()}, m_dir / "second.txt", {});
    ASSERT_TRUE(WaitUntil([&] { return !second.Running(); }, 30000));
    EXPECT_EQ(second.ExitDescription(), "exit status 0");
    // One line tells a script why this start ended at once.
    const std::string said = ReadFile(m_dir / "second.txt");
    // The second start's output must hold the already-running line that asks for the window, and
    // no page name.
    EXPECT_NE(said.find(LoadString(ids::kAlreadyRunningWindowAsked) + "\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("Page"), std::string::npos);
    EXPECT_TRUE(
        WaitUntil([&] { return Logged("loaded file://" + (m_dir / "user/Veltrax/Freshtrack/Page1.html")); }, 30000))
        << testing::PrintToString(Events());
    EXPECT_TRUE(Logged("shown"));
    // The page shows in the window's process; the agent itself never maps the engine.
    const std::string window = Detail("window-start ");
    ASSERT_FALSE(window.empty()) << testing::PrintToString(Events());
    EXPECT_TRUE(MapsEngine(std::stoi(window)));
    EXPECT_FALSE(MapsEngine(first.Pid()));

    // -config opens the settings of the running agent; a second -autorun (a login) shows nothing.
    ft::test::detail::ChildProcess config({Program(), "-config"}, m_dir / "config.txt", {});
    ASSERT_TRUE(WaitUntil([&] { return !config.Running(); }, 30000));
    EXPECT_EQ(ReadFile(m_dir / "config.txt"), LoadString(ids::kAlreadyRunningSettingsAsked) + "\n");
    EXPECT_TRUE(WaitUntil([&] { return Logged("settings"); }, 30000)) << testing::PrintToString(Events());
    // A second -autorun finds the agent running, prints only the already-running line and exits,
    // showing nothing.
    ft::test::detail::ChildProcess login({Program(), "-autorun"}, m_dir / "login.txt", {});
    ASSERT_TRUE(WaitUntil([&] { return !login.Running(); }, 30000));
    EXPECT_EQ(ReadFile(m_dir / "login.txt"), LoadString(ids::kAlreadyRunning) + "\n");

    // A start on an application's folder runs beside it.
    ft::test::detail::ChildProcess third({Program(), m_dir / "apps/one"}, m_dir / "third.txt", {});
    // Staying up for 3 s counts as running beside the agent. Both processes are killed here so
    // that none is left for the next test.
    EXPECT_FALSE(WaitUntil([&] { return !third.Running(); }, 3000)) << third.ExitDescription();
    EXPECT_TRUE(third.Running()) << third.ExitDescription();
    third.Kill();
    first.Kill();
}

TEST_F(Agent, AWindowOpenedForTheSettingsAloneLoadsNoPageEngine)
{
    ft::test::detail::ChildProcess agent({Program(), "-autorun"}, m_dir / "agent.txt", {});
    const std::string service = m_dir / "user/dbus-1/services/VeltraxFreshtrack.Application.service";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(service); }, 30000)) << ReadFile(m_dir / "agent.txt");
    ASSERT_TRUE(WaitUntil(AgentAnswers, 30000));
    ft::test::detail::ChildProcess config({Program(), "-config"}, m_dir / "config.txt", {});
    ASSERT_TRUE(WaitUntil([&] { return !config.Running(); }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return Logged("settings"); }, 30000))
        << testing::PrintToString(Events()) << ReadFile(m_dir / "config.txt");
    const std::string window = Detail("window-start ");
    ASSERT_FALSE(window.empty()) << testing::PrintToString(Events());
    // The dialog is up; give a late load the time it would take.
    WaitUntil([] { return false; }, 1500);
    EXPECT_FALSE(MapsEngine(std::stoi(window))) << "a window process that shows no page maps the engine";
    EXPECT_FALSE(Logged("view-created"));
    // Its modal dialog would outlive the agent for a while: it goes first, and is gone before
    // the next test starts an agent.
    ASSERT_EQ(kill(std::stoi(window), SIGKILL), 0);
    // window-end with the pid is logged once the agent has seen the window process end.
    EXPECT_TRUE(WaitUntil([&] { return Logged("window-end " + window); }, 30000)) << testing::PrintToString(Events());
    agent.Kill();
}

TEST_F(Agent, AWindowThatCannotStartIsSaidAndTheAgentStays)
{
    ScopedEnv state("XDG_STATE_HOME", m_dir / "state");
    // A copy of the program that is gone by the time the window is asked for.
    const std::string copy = m_dir / "bin/freshtrack";
    std::filesystem::create_directories(m_dir / "bin");
    std::filesystem::copy_file(Program(), copy);
    ft::test::detail::ChildProcess agent({copy, "-autorun"}, m_dir / "agent.txt", {});
    const std::string service = m_dir / "user/dbus-1/services/VeltraxFreshtrack.Application.service";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(service); }, 30000)) << ReadFile(m_dir / "agent.txt");
    ASSERT_TRUE(WaitUntil(AgentAnswers, 30000));
    // Removing the agent's own executable after it has registered makes its later attempt to start
    // a window process fail. The log must report "No such file or directory" while the agent keeps
    // running.
    std::filesystem::remove(copy);

    ft::test::detail::ChildProcess second({Program()}, m_dir / "second.txt", {});
    ASSERT_TRUE(WaitUntil([&] { return !second.Running(); }, 30000));
    const std::string log = m_dir / "state/Veltrax/Freshtrack/freshtrack.log";
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(log).find("Cannot start the window's process") != std::string::npos; }, 30000))
        << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("No such file or directory"), std::string::npos) << ReadFile(log);
    // The window process never ran, so no window-start event may appear.
    EXPECT_FALSE(Logged("window-start"));
    EXPECT_TRUE(agent.Running());
    agent.Kill();
}

TEST_F(Agent, AWindowThatCrashesIsSaidAndTheNextRequestBringsANewOne)
{
    ScopedEnv state("XDG_STATE_HOME", m_dir / "state");
    ft::test::detail::ChildProcess agent({Program(), "-autorun"}, m_dir / "agent.txt", {});
    const std::string service = m_dir / "user/dbus-1/services/VeltraxFreshtrack.Application.service";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(service); }, 30000)) << ReadFile(m_dir / "agent.txt");
    ASSERT_TRUE(WaitUntil(AgentAnswers, 30000));
    const std::string page = "loaded file://" + (m_dir / "user/Veltrax/Freshtrack/Page1.html");
    ft::test::detail::ChildProcess second({Program()}, m_dir / "second.txt", {});
    ASSERT_TRUE(WaitUntil([&] { return Logged(page); }, 30000)) << testing::PrintToString(Events());
    const pid_t window = std::stoi(Detail("window-start "));
    // SIGKILL gives the window no chance to clean up. The agent must log signal 9 and a window-end
    // for that pid, and must stay up.
    ASSERT_EQ(kill(window, SIGKILL), 0);

    const std::string log = m_dir / "state/Veltrax/Freshtrack/freshtrack.log";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(log).find("was ended by signal 9") != std::string::npos; }, 30000))
        << ReadFile(log);
    EXPECT_TRUE(Logged("window-end " + std::to_string(window)));
    EXPECT_TRUE(agent.Running());
    // The next request starts a new window, which shows the page.
    std::filesystem::remove(m_log);
    ft::test::detail::ChildProcess third({Program()}, m_dir / "third.txt", {});
    EXPECT_TRUE(WaitUntil([&] { return Logged(page); }, 30000)) << testing::PrintToString(Events());
    // A new window process must have started, with a pid other than the killed one.
    EXPECT_NE(Detail("window-start "), std::to_string(window));
    agent.Kill();
}

TEST_F(Agent, AStartForAutomationServesItsClientAndEndsWhenReleased)
{
    // As before Vista: the counts are read from the all-users copy written here.
    ScopedEnv winver("FRESHTRACK_WINVER", "5.1");
    // The all-users FRC.DAT holds one application with 2 available and 1 mandatory, so
    // IsUpdateAvailable for all applications must answer 2 and 1.
    WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
              "[" + (m_dir / "apps/one")
                  + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\nUpdatesAvailable=2\r\nMandatoryUpdates=1\r\n");
    ft::test::detail::ChildProcess agent({Program(), "-Automation"}, m_dir / "agent.txt", {});
    Client client("program-client");
    QDBusMessage reply;
    // Until the agent has taken its name, calls fail. Each try therefore has a 2 s limit and is
    // repeated for up to 30 s.
    ASSERT_TRUE(WaitUntil(
        [&] {
            reply = client.Call("IsUpdateAvailable", {QString()}, 2000);
            return reply.type() == QDBusMessage::ReplyMessage;
        },
        30000))
        << ReadFile(m_dir / "agent.txt");
    EXPECT_EQ(reply.arguments()[0].toInt(), 2);
    EXPECT_EQ(reply.arguments()[2].toInt(), 1);
    EXPECT_TRUE(agent.Running());
    // Release ends a start made for automation, and the agent must then exit with status 0.
    ASSERT_EQ(client.Call("Release").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(WaitUntil([&] { return !agent.Running(); }, 20000));
    EXPECT_EQ(agent.ExitDescription(), "exit status 0");
}

} // namespace

#include "AgentTest.moc"
