// The automation object on a real (private) session bus, driven by in-process client connections
// and by dbus-send as an outside client.
#include "app/AutomationService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ft {
namespace {

// One registered application as the stub sees it. When `enabled` is false its available count
// becomes 0, but its mandatory count still counts.
struct AppRecord {
    std::string key;
    int available;
    int mandatory;
    bool enabled;
};

// Stands in for the main dialog: counts as the recorded counts are counted, and records calls.
class RecordingTarget : public IAutomationTarget {
public:
    std::vector<AppRecord> apps;
    // Each call records its key, or nullopt when the service passed null, so tests can tell an
    // empty key turned into null from a real key.
    std::vector<std::optional<std::string>> countKeys;
    std::vector<std::optional<std::string>> updateKeys;
    // Every SetClientHeld call in order, so tests can check each hold and free transition.
    std::vector<bool> held;
    int configureDelayMs = 0; // < 0: the dialog is open already, done at once
    int configureCalls = 0;

    // Worked example with kA and kB: a null key sums 2+3=5 available and 1+1=2 mandatory and
    // returns 5. The key "/opt/c" on kDisabled gives 0 available and 1 mandatory and returns 0.
    int UpdateCount(const std::string* key, int& available, int& mandatory) override
    {
        countKeys.push_back(key ? std::optional<std::string>(*key) : std::nullopt);
        if (key) {
            for (const AppRecord& app : apps) {
                if (app.key == *key) {
                    available = app.enabled ? app.available : 0;
                    mandatory = app.mandatory;
                    return available;
                }
            }
            return 0; // outputs left as they were
        }
        available = 0;
        mandatory = 0;
        for (const AppRecord& app : apps) {
            available += app.enabled ? app.available : 0;
            mandatory += app.mandatory;
        }
        return available;
    }

    void Configure(std::function<void()> done) override
    {
        ++configureCalls;
        // A negative delay runs done before Configure returns. Otherwise done is queued on the
        // application's event loop, so the D-Bus reply can only go out once that loop runs again.
        if (configureDelayMs < 0)
            done();
        else
            QTimer::singleShot(configureDelayMs, qApp, [d = std::move(done)] { d(); });
    }

    void UpdateForApplication(const std::string* key) override
    {
        updateKeys.push_back(key ? std::optional<std::string>(*key) : std::nullopt);
    }

    void SetClientHeld(bool isHeld) override { held.push_back(isHeld); }
};

// Runs the event loop until pred holds or the time is up; answers pred.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000)
{
    // Events are processed in slices of up to 20 ms with a 2 ms sleep between, so a service on
    // this same thread can answer. pred is checked once more after the time is up, so a condition
    // that became true on the last pass still counts.
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return pred();
}

QDBusMessage MethodCall(const QString& method, const QVariantList& args = {})
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(kAutomationServiceName),
                                                      QString::fromLatin1(kAutomationObjectPath),
                                                      QString::fromLatin1(kAutomationInterface), method);
    msg.setArguments(args);
    return msg;
}

// Calls without blocking this thread, which also runs the service.
QDBusMessage Call(QDBusConnection bus, const QString& method, const QVariantList& args = {})
{
    // The 20 s bus timeout lies below the 25 s wait, so a call that is never answered ends as an
    // error reply rather than an unfinished watcher.
    QDBusPendingCallWatcher watcher(bus.asyncCall(MethodCall(method, args), 20000));
    WaitUntil([&] { return watcher.isFinished(); }, 25000);
    return watcher.reply();
}

// dbus-send as a client in its own process; it leaves the bus when it exits.
QString DbusSend(const QStringList& callArgs)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    // Without dbus-send on PATH the test fails with a note and gets an empty string, and nothing
    // is started.
    if (tool.isEmpty()) {
        ADD_FAILURE() << "dbus-send not found";
        return {};
    }
    QProcess proc;
    // --print-reply makes dbus-send wait for the reply and print it; simplified() joins its lines
    // into one space-separated string, which the tests match with endsWith.
    QStringList args{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=") + QString::fromLatin1(kAutomationServiceName),
                     QString::fromLatin1(kAutomationObjectPath)};
    args += callArgs;
    proc.start(tool, args);
    EXPECT_TRUE(WaitUntil([&] { return proc.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    return QString::fromUtf8(proc.readAllStandardOutput()).simplified();
}

QString Method(const char* name)
{
    // dbus-send names a method as interface.method, for example the interface name followed by
    // ".Hold".
    return QString::fromLatin1(kAutomationInterface) + QLatin1Char('.') + QLatin1String(name);
}

class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service is registered on the shared session connection, and the client opens a
        // separate named connection so its calls cross the bus.
        service = std::make_unique<AutomationService>(&target);
        ASSERT_TRUE(service->Register(QDBusConnection::sessionBus()));
        client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
        ASSERT_TRUE(client->isConnected());
    }

    void TearDown() override
    {
        // The service goes first and gives up its name. The client object is reset before
        // disconnectFromBus so that no QDBusConnection still refers to the named connection.
        service.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    RecordingTarget target;
    std::unique_ptr<AutomationService> service;
    std::optional<QDBusConnection> client;
};

const AppRecord kA{"/opt/a", 2, 1, true};
const AppRecord kB{"/opt/b", 3, 1, true};
const AppRecord kDisabled{"/opt/c", 4, 1, false};
// A key outside ASCII checks that the path reaches the target unchanged as UTF-8.
const AppRecord kJapanese{"/opt/ヴェルトラックス/ツール", 7, 2, true};

TEST_F(AutomationTest, IsUpdateAvailableAnswersTheTargetsCountsOverTheBus)
{
    struct Case {
        const char* what;
        std::vector<AppRecord> apps;
        std::string key;
        std::optional<std::string> keyPassed;
        int result, available, mandatory;
    };
    // An empty string on the bus reaches the target as a null key (nullopt), and the first integer
    // of the reply equals the available count.
    const Case cases[] = {
        {"empty key means all applications", {kA, kB}, "", std::nullopt, 5, 5, 2},
        {"one application", {kA, kB}, "/opt/b", "/opt/b", 3, 3, 1},
        {"disabled application keeps its mandatory count", {kA, kDisabled}, "/opt/c", "/opt/c", 0, 0, 1},
        {"unregistered key", {kA}, "/opt/unknown", "/opt/unknown", 0, 0, 0},
        {"key outside ASCII arrives as UTF-8", {kA, kJapanese}, kJapanese.key, kJapanese.key, 7, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        target.apps = c.apps;
        target.countKeys.clear();
        const QDBusMessage reply = Call(*client, QStringLiteral("IsUpdateAvailable"), {QString::fromStdString(c.key)});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The reply must carry exactly three 32-bit integers: the result, the available count and
        // the mandatory count.
        ASSERT_EQ(reply.signature(), QStringLiteral("iii"));
        EXPECT_EQ(reply.arguments().at(0).toInt(), c.result);
        EXPECT_EQ(reply.arguments().at(1).toInt(), c.available);
        EXPECT_EQ(reply.arguments().at(2).toInt(), c.mandatory);
        ASSERT_EQ(target.countKeys.size(), 1u);
        EXPECT_EQ(target.countKeys[0], c.keyPassed);
    }
}

TEST_F(AutomationTest, UpdateNowPassesAnEmptyKeyAsNull)
{
    // The empty string must reach the target as null, and "/opt/x" as itself.
    for (const char* key : {"", "/opt/x"}) {
        const QDBusMessage reply = Call(*client, QStringLiteral("UpdateNow"), {QString::fromUtf8(key)});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    const std::vector<std::optional<std::string>> expected{std::nullopt, "/opt/x"};
    EXPECT_EQ(target.updateKeys, expected);
}

TEST_F(AutomationTest, ConfigureAnswersWhenTheDialogHasClosedAndTheServiceKeepsServing)
{
    struct Case {
        const char* what;
        int delayMs;
    };
    for (const Case& c : {Case{"dialog closes after 300 ms", 300}, Case{"dialog already open", -1}}) {
        SCOPED_TRACE(c.what);
        target.configureDelayMs = c.delayMs;
        target.configureCalls = 0;
        QElapsedTimer timer;
        timer.start();
        // Configure is sent without waiting, so another call can go out while its reply is still
        // pending.
        QDBusPendingCallWatcher configure(client->asyncCall(MethodCall(QStringLiteral("Configure")), 20000));
        if (c.delayMs > 0) {
            // Another call is answered while the settings dialog is still open.
            const QDBusMessage count = Call(*client, QStringLiteral("IsUpdateAvailable"), {QString()});
            EXPECT_EQ(count.type(), QDBusMessage::ReplyMessage);
            // The count call was answered while Configure still waits, which shows the service
            // keeps serving while the dialog is open.
            EXPECT_FALSE(configure.isFinished());
        }
        ASSERT_TRUE(WaitUntil([&] { return configure.isFinished(); }, 10000));
        const qint64 elapsed = timer.elapsed();
        EXPECT_FALSE(configure.isError()) << configure.error().message().toStdString();
        // The reply cannot come before the dialog's delay; with the dialog already open it comes
        // at once. Either way it must arrive within 5 s.
        EXPECT_GE(elapsed, c.delayMs > 0 ? c.delayMs : 0);
        EXPECT_LT(elapsed, 5000);
        EXPECT_EQ(target.configureCalls, 1);
    }
}

TEST_F(AutomationTest, ClientsHoldTheProgramUntilTheyReleaseOrLeave)
{
    target.apps = {kA, kB};

    ASSERT_EQ(Call(*client, QStringLiteral("Hold")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(target.held, (std::vector<bool>{true}));

    // A client in its own process calls and leaves without releasing while the first still
    // holds: nothing changes yet. It also sees the three integers of the reply.
    EXPECT_TRUE(DbusSend({Method("IsUpdateAvailable"), QStringLiteral("string:")})
                    .endsWith(QStringLiteral("int32 5 int32 5 int32 2")));
    EXPECT_EQ(target.held, (std::vector<bool>{true}));

    // The first releases; the program is free only if the one that left was noticed too.
    ASSERT_EQ(Call(*client, QStringLiteral("Release")).type(), QDBusMessage::ReplyMessage);
    // The false entry comes only after the service has seen both this release and the dbus-send
    // client's departure, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return target.held.size() >= 2; }));
    EXPECT_EQ(target.held, (std::vector<bool>{true, false}));
    EXPECT_FALSE(service->IsHeld());

    // Alone, a client that leaves without releasing frees the program.
    DbusSend({Method("UpdateNow"), QStringLiteral("string:/opt/x")});
    EXPECT_TRUE(WaitUntil([&] { return target.held.size() >= 4; }));
    EXPECT_EQ(target.held, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(target.updateKeys, (std::vector<std::optional<std::string>>{"/opt/x"}));

    // Any later call holds again; dropping the connection is leaving too.
    ASSERT_EQ(Call(*client, QStringLiteral("UpdateNow"), {QString()}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(service->IsHeld());
    // Dropping the object and disconnecting the named connection removes the client's unique name
    // from the bus, which the service treats as leaving.
    client.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    EXPECT_TRUE(WaitUntil([&] { return target.held.size() >= 6; }));
    EXPECT_EQ(target.held, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_FALSE(service->IsHeld());
}

TEST_F(AutomationTest, WithoutTargetEveryMethodAnswersAtOnce)
{
    target.apps = {kA, kB};
    // With the target cleared the stub receives nothing, and every call gets an immediate reply,
    // with zeros for the counts.
    service->SetTarget(nullptr);
    const QDBusMessage count = Call(*client, QStringLiteral("IsUpdateAvailable"), {QString()});
    ASSERT_EQ(count.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(count.arguments(), (QVariantList{0, 0, 0}));
    EXPECT_EQ(Call(*client, QStringLiteral("Configure")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Call(*client, QStringLiteral("UpdateNow"), {QStringLiteral("/opt/a")}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(target.countKeys.empty());
    EXPECT_EQ(target.configureCalls, 0);
    EXPECT_TRUE(target.updateKeys.empty());
}

TEST_F(AutomationTest, RegisterFailsWhileAnotherInstanceServesTheName)
{
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    ASSERT_TRUE(other.isConnected());
    RecordingTarget otherTarget;
    {
        AutomationService second(&otherTarget);
        // A second instance on another connection cannot take the name the first one holds, and
        // registering the first one again fails too.
        EXPECT_FALSE(second.Register(other));
        EXPECT_FALSE(service->Register(QDBusConnection::sessionBus()));
        // The failed attempt left the first one serving.
        const QDBusMessage reply = Call(*client, QStringLiteral("UpdateNow"), {QStringLiteral("/opt/a")});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(target.updateKeys.size(), 1u);
        EXPECT_TRUE(otherTarget.updateKeys.empty());
    }
    // Destroying the first instance gives the name up for the next one.
    service.reset();
    {
        AutomationService second(&otherTarget);
        EXPECT_TRUE(second.Register(other));
        const QDBusMessage reply = Call(*client, QStringLiteral("UpdateNow"), {QStringLiteral("/opt/b")});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(otherTarget.updateKeys, (std::vector<std::optional<std::string>>{"/opt/b"}));
    }
    // `other` is overwritten with an unconnected object first, so nothing refers to the named
    // connection when it is disconnected.
    other = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

} // namespace
} // namespace ft

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // Every test needs a session bus, so without one the run ends before any test with exit code 1
    // and a hint.
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "No session bus: run these tests under dbus-run-session.\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
