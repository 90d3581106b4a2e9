// The agent's side of its window's process, against a stand-in window: a small script that
// speaks the channel's protocol and records what reaches it, started the way the real window is.
#include "app/WindowProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using ft::WindowMessage;
using ft::WindowProcess;

bool Pump(const std::function<bool()>& done, int limitMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return done();
}

// Answers every command with "idle N" (N: the commands so far), "restore" with "shown" first,
// "hide" with "hidden" first. At "end" it waits a moment (a window on its way out) and ends;
// with STANDIN_BUSY set it answers the first "end" with "busy" instead (it became busy after
// it said it was idle). Each line received is recorded as "PID LINE" in STANDIN_LOG.
constexpr const char* kStandIn = R"(#!/usr/bin/python3
import os, sys, time
fd = int(os.environ["FRESHTRACK_WINDOW_CHANNEL"])
log = open(os.environ["STANDIN_LOG"], "a")
busy = os.environ.get("STANDIN_BUSY") == "1"
received = 0
ends = 0
pending = b""
def send(text):
    os.write(fd, (text + "\n").encode())
while True:
    data = os.read(fd, 4096)
    if not data:
        sys.exit(0)
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        line = line.decode()
        log.write("%d %s\n" % (os.getpid(), line))
        log.flush()
        word = line.split(" ")[0]
        if word == "end":
            ends += 1
            time.sleep(0.3)
            if busy and ends == 1:
                send("busy")
                continue
            sys.exit(0)
        received += 1
        if word == "restore":
            send("shown")
        if word == "hide":
            send("hidden")
        send("idle %d" % received)
)";

class WindowProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ft-window-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_script = m_dir + "/standin";
        std::ofstream(m_script) << kStandIn;
        chmod(m_script.c_str(), 0755);
        setenv("STANDIN_LOG", (m_dir + "/lines.log").c_str(), 1);
        unsetenv("STANDIN_BUSY");
    }
    void TearDown() override
    {
        unsetenv("STANDIN_LOG");
        unsetenv("STANDIN_BUSY");
        std::filesystem::remove_all(m_dir);
    }
    // The lines the stand-in windows received, each "PID LINE".
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_dir + "/lines.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool Received(const std::string& text) const
    {
        for (const std::string& line : Lines())
            if (line.substr(line.find(' ') + 1) == text)
                return true;
        return false;
    }
    std::set<std::string> Pids() const
    {
        std::set<std::string> pids;
        for (const std::string& line : Lines())
            pids.insert(line.substr(0, line.find(' ')));
        return pids;
    }

    std::string m_dir;
    std::string m_script;
};

TEST_F(WindowProcessTest, ARequestDuringTheEndWaitsAndStartsTheNextWindow)
{
    WindowProcess process(m_script);
    std::vector<std::pair<WindowMessage, std::string>> messages;
    std::vector<std::string> endings;
    QObject::connect(&process, &WindowProcess::messageReceived,
                     [&](WindowMessage m, const std::string& a) { messages.emplace_back(m, a); });
    QObject::connect(&process, &WindowProcess::ended, [&](const std::string& failure) { endings.push_back(failure); });

    process.Send(WindowMessage::Restore);
    // Idle with every command seen: the agent answers "end", and nothing more goes to it.
    ASSERT_TRUE(Pump([&] { return Received("end"); })) << testing::PrintToString(Lines());
    EXPECT_FALSE(process.Live());
    // Asked while the window ends (it takes 0.3 s): made certain, not left to timing.
    process.Send(WindowMessage::Folder, "/opt/tools/a b");
    ASSERT_TRUE(Pump([&] { return Pids().size() == 2 && Received("folder %2Fopt%2Ftools%2Fa%20b"); }))
        << testing::PrintToString(Lines());
    ASSERT_EQ(endings, std::vector<std::string>{""});
    // The first window got nothing after "end"; the second got the request.
    const std::vector<std::string> lines = Lines();
    const std::string first = lines.front().substr(0, lines.front().find(' '));
    EXPECT_EQ(lines[0], first + " restore");
    EXPECT_EQ(lines[1], first + " end");
    EXPECT_EQ(lines[2].substr(lines[2].find(' ') + 1), "folder %2Fopt%2Ftools%2Fa%20b");
    EXPECT_NE(lines[2].substr(0, lines[2].find(' ')), first);
    EXPECT_TRUE(Pump([&] { return endings.size() == 2; }));
    EXPECT_EQ(messages, (std::vector<std::pair<WindowMessage, std::string>>{{WindowMessage::Shown, ""}}));
    EXPECT_FALSE(process.Running());
}

TEST_F(WindowProcessTest, AWindowBusyAtTheEndStaysAndTakesWhatWaited)
{
    setenv("STANDIN_BUSY", "1", 1);
    WindowProcess process(m_script);
    std::vector<WindowMessage> messages;
    std::vector<std::string> endings;
    QObject::connect(&process, &WindowProcess::messageReceived,
                     [&](WindowMessage m, const std::string&) { messages.push_back(m); });
    QObject::connect(&process, &WindowProcess::ended, [&](const std::string& failure) { endings.push_back(failure); });

    process.Send(WindowMessage::Restore);
    ASSERT_TRUE(Pump([&] { return Received("end"); })) << testing::PrintToString(Lines());
    // Asked while the end is on its way; the window answers that it is busy and stays.
    process.Send(WindowMessage::Hide);
    ASSERT_TRUE(Pump([&] { return Received("hide"); }, 5000))
        << "the request waits for a window that never ends: " << testing::PrintToString(Lines());
    EXPECT_TRUE(Pump([&] { return !endings.empty(); }));
    EXPECT_EQ(endings, std::vector<std::string>{""});
    EXPECT_EQ(Pids().size(), 1u) << testing::PrintToString(Lines());
    EXPECT_EQ(messages, (std::vector<WindowMessage>{WindowMessage::Shown, WindowMessage::Hidden}));
}

} // namespace
