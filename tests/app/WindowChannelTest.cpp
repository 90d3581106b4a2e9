// The channel between the agent and its window's process: what a message carries arrives as it
// was sent, whatever the argument holds, over a real socket pair.
#include "app/WindowChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using ft::WindowChannel;
using Message = std::pair<std::string, std::string>;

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

TEST(WindowChannel, ArgumentsTravelAsTheyAreAndCannotMakeAnotherCommand)
{
    const std::vector<std::string> arguments = {
        "", "ONE", "/opt/tools/studio 2", "/tmp/x\nexit", "/tmp/x\r\nend", "100% done", "Ünïcode キー",
        std::string("nul\0inside", 10), std::string(5000, 'k'),
    };
    for (const std::string& argument : arguments) {
        const std::string line = WindowChannel::Encode("folder", argument);
        EXPECT_EQ(line.find('\n'), line.size() - 1) << argument;
        std::string command, back;
        ASSERT_TRUE(WindowChannel::Decode(line.substr(0, line.size() - 1), command, back)) << argument;
        EXPECT_EQ(command, "folder");
        EXPECT_EQ(back, argument);
    }
    // Lines that are not messages: no command word.
    for (const std::string line : {"", " folder", "FOLDER x", "do9 x", "fol/der"}) {
        std::string command, argument;
        EXPECT_FALSE(WindowChannel::Decode(line, command, argument)) << line;
    }
}

TEST(WindowChannel, MessagesArriveInOrderAndAClosedPeerIsNoticed)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto agent = std::make_unique<WindowChannel>(fds[0]);
    WindowChannel window(fds[1]);
    std::vector<Message> received;
    bool closed = false;
    window.onMessage = [&](const std::string& c, const std::string& a) { received.emplace_back(c, a); };
    window.onClosed = [&] { closed = true; };

    const std::vector<Message> sent = {{"restore", ""}, {"folder", "/tmp/a b\nexit"}, {"idle", "2"}, {"end", ""}};
    for (const auto& [command, argument] : sent)
        ASSERT_TRUE(agent->Send(command, argument));
    ASSERT_TRUE(Pump([&] { return received.size() >= sent.size(); }));
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(closed);

    // The agent's end goes: the window hears it, and writing to it fails without a signal.
    agent.reset();
    ASSERT_TRUE(Pump([&] { return closed; }));
    EXPECT_FALSE(window.IsOpen());
    EXPECT_FALSE(window.Send("hidden"));
    EXPECT_EQ(received.size(), sent.size());
}

TEST(WindowChannel, AMessageWaitsForTheHandlerBeforeItEvenInsideAModalLoop)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto agent = std::make_unique<WindowChannel>(fds[0]);
    WindowChannel window(fds[1]);
    std::vector<std::string> order;
    bool closed = false;
    window.onMessage = [&](const std::string& command, const std::string&) {
        order.push_back(command + "-begin");
        if (command == "configure") {
            // A modal dialog's loop: the agent sends more and goes meanwhile.
            agent->Send("update");
            agent.reset();
            Pump([] { return false; }, 300);
        }
        order.push_back(command + "-end");
    };
    window.onClosed = [&] {
        order.push_back("closed");
        closed = true;
    };
    ASSERT_TRUE(agent->Send("configure"));
    ASSERT_TRUE(Pump([&] { return closed; }));
    EXPECT_EQ(order, (std::vector<std::string>{"configure-begin", "configure-end", "update-begin", "update-end", "closed"}));
}

TEST(WindowChannel, APeerThatNeverEndsItsLineIsCutOff)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    WindowChannel window(fds[1]);
    bool closed = false;
    int messages = 0;
    window.onMessage = [&](const std::string&, const std::string&) { ++messages; };
    window.onClosed = [&] { closed = true; };
    const std::string chunk(8192, 'a');
    for (int i = 0; i < 12 && !closed; ++i) {
        ASSERT_EQ(write(fds[0], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        Pump([&] { return closed; }, 200);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(messages, 0);
    close(fds[0]);
}

} // namespace
