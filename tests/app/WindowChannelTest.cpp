// The channel between the agent and its window's process: what a message carries arrives as it
// was sent, whatever the argument holds, over a real socket pair.
#include "app/WindowChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using ft::WindowChannel;
using ft::WindowMessage;
using Message = std::pair<WindowMessage, std::string>;

// The user's log in a folder of the test's own.
class TempState {
public:
    // Makes a fresh folder and points XDG_STATE_HOME at it, so the channel's log lands where Log()
    // can read it. mkdtemp overwrites the XXXXXX in place, which is why the pattern is a writable
    // array.
    TempState()
    {
        char pattern[] = "/tmp/ft-channel-XXXXXX";
        m_dir = mkdtemp(pattern);
        // The earlier value is kept so the destructor can put it back; nullopt stands for "was
        // unset", and the destructor then unsets the variable instead of setting it to an empty
        // string.
        m_old =
            std::getenv("XDG_STATE_HOME") ? std::optional<std::string>(std::getenv("XDG_STATE_HOME")) : std::nullopt;
        setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
    }
    ~TempState()
    {
        if (m_old)
            setenv("XDG_STATE_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        // Removes the folder with the log and every subfolder the channel created under it.
        std::filesystem::remove_all(m_dir);
    }
    std::string Log() const
    {
        // If the channel never wrote a log, the stream fails to open and Log() returns an empty
        // string.
        std::ifstream in(m_dir + "/Veltrax/Freshtrack/freshtrack.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_dir;
    std::optional<std::string> m_old;
};

// Socket notifications reach a WindowChannel only through the event loop, so this runs the loop in
// slices of at most 50 ms until done() holds or limitMs passes. It returns done() once more, so a
// condition met during the last slice still counts.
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
    // Each argument tries to break the line format: an empty one, newlines and CR-LF that could
    // start a new command, a percent sign, non-ASCII text, an embedded NUL, and 5000 bytes. The
    // length 10 is needed because the pointer form would stop at the NUL.
    const std::vector<std::string> arguments = {
        "",          "ONE",          "/opt/tools/studio 2",          "/tmp/x\nexit",         "/tmp/x\r\nend",
        "100% done", "Ünïcode キー", std::string("nul\0inside", 10), std::string(5000, 'k'),
    };
    for (const std::string& argument : arguments) {
        const std::string line = ft::WriteWindowLine(WindowMessage::Folder, argument);
        // A newline inside the written line would end it early and make the rest of the argument
        // read as a second command.
        EXPECT_EQ(line.find('\n'), std::string::npos) << argument;
        const std::optional<ft::WindowLine> back = ft::ReadWindowLine(line);
        ASSERT_TRUE(back) << argument;
        EXPECT_EQ(back->message, WindowMessage::Folder);
        EXPECT_EQ(back->argument, argument);
    }
    // Lines that are not messages: no known word.
    for (const std::string line : {"", " folder", "FOLDER x", "do9 x", "fol/der", "folders x", "launch /bin/sh"})
        EXPECT_FALSE(ft::ReadWindowLine(line)) << line;
}

TEST(WindowProtocol, EveryMessageHasOneWordAndCountsAreDigitsOnly)
{
    std::set<std::string> words;
    // Walks every integer from Update to ServerWait. A word must be non-empty and unique, since
    // insert returns false for a duplicate, and it must map back to the same message.
    for (int m = static_cast<int>(WindowMessage::Update); m <= static_cast<int>(WindowMessage::ServerWait); ++m) {
        const auto message = static_cast<WindowMessage>(m);
        const std::string word = ft::WindowMessageWord(message);
        ASSERT_FALSE(word.empty()) << m;
        EXPECT_TRUE(words.insert(word).second) << word;
        EXPECT_EQ(ft::WindowMessageFromWord(word), message) << word;
    }
    // 18446744073709551615 is the largest 64-bit unsigned value and must survive the round trip.
    // The 20-digit string below it exceeds that value, so it must be rejected instead of wrapping.
    EXPECT_EQ(ft::ReadWindowNumber(ft::WindowNumber(18446744073709551615ull)), 18446744073709551615ull);
    EXPECT_EQ(ft::ReadWindowNumber("0"), 0u);
    for (const char* bad : {"", "-1", "+1", " 1", "1 ", "0x10", "1e3", "99999999999999999999"})
        EXPECT_FALSE(ft::ReadWindowNumber(bad)) << bad;
}

TEST(WindowChannel, AnUnknownMessageIsLoggedAndTheNextOneStillArrives)
{
    TempState state;
    int fds[2];
    // SOCK_CLOEXEC keeps both descriptors from being inherited by any process started later.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    WindowChannel window(fds[1]);
    std::vector<Message> received;
    QObject::connect(&window, &WindowChannel::messageReceived,
                     [&](WindowMessage m, const std::string& a) { received.emplace_back(m, a); });
    // The unknown word comes first, so this checks that the bad line is skipped without cutting
    // off the "shown" line behind it in the same write.
    const std::string lines = "launch /opt/secret%20key\nshown\n";
    ASSERT_EQ(write(fds[0], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_TRUE(Pump([&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<Message>{{WindowMessage::Shown, ""}}));
    const std::string log = state.Log();
    EXPECT_NE(log.find("not known here: \"launch\""), std::string::npos) << log;
    // The log names only the unknown word; the argument of the rejected line must not reach it.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    close(fds[0]);
}

TEST(WindowChannel, MessagesArriveInOrderAndAClosedPeerIsNoticed)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The agent end is held in a unique_ptr so reset() can close it partway through the test.
    auto agent = std::make_unique<WindowChannel>(fds[0]);
    WindowChannel window(fds[1]);
    std::vector<Message> received;
    bool closed = false;
    QObject::connect(&window, &WindowChannel::messageReceived,
                     [&](WindowMessage m, const std::string& a) { received.emplace_back(m, a); });
    QObject::connect(&window, &WindowChannel::closed, [&] { closed = true; });

    const std::vector<Message> sent = {{WindowMessage::Restore, ""},
                                       {WindowMessage::Folder, "/tmp/a b\nexit"},
                                       {WindowMessage::Idle, "2"},
                                       {WindowMessage::End, ""}};
    for (const auto& [command, argument] : sent)
        ASSERT_TRUE(agent->Send(command, argument));
    ASSERT_TRUE(Pump([&] { return received.size() >= sent.size(); }));
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(closed);

    // The agent's end goes: the window hears it, and writing to it fails without a signal.
    agent.reset();
    ASSERT_TRUE(Pump([&] { return closed; }));
    EXPECT_FALSE(window.IsOpen());
    EXPECT_FALSE(window.Send(WindowMessage::Hidden));
    // An unchanged count shows that the closing added no empty or partial message.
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
    // Order is recorded at both the start and the end of each handler. The expected list shows
    // that Update is not delivered re-entrantly while Configure's handler is still running its
    // nested loop, and that closed comes after Update.
    QObject::connect(&window, &WindowChannel::messageReceived, [&](WindowMessage message, const std::string&) {
        const std::string word = ft::WindowMessageWord(message);
        order.push_back(word + "-begin");
        if (message == WindowMessage::Configure) {
            // A modal dialog's loop: the agent sends more and goes meanwhile.
            agent->Send(WindowMessage::Update);
            // agent is captured by reference and is null after this reset; that is fine only
            // because Configure arrives once.
            agent.reset();
            Pump([] { return false; }, 300);
        }
        order.push_back(word + "-end");
    });
    QObject::connect(&window, &WindowChannel::closed, [&] {
        order.push_back("closed");
        closed = true;
    });
    ASSERT_TRUE(agent->Send(WindowMessage::Configure));
    ASSERT_TRUE(Pump([&] { return closed; }));
    EXPECT_EQ(order,
              (std::vector<std::string>{"configure-begin", "configure-end", "update-begin", "update-end", "closed"}));
}

TEST(WindowChannel, APeerThatNeverEndsItsLineIsCutOff)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    WindowChannel window(fds[1]);
    bool closed = false;
    int messages = 0;
    QObject::connect(&window, &WindowChannel::messageReceived, [&](WindowMessage, const std::string&) { ++messages; });
    QObject::connect(&window, &WindowChannel::closed, [&] { closed = true; });
    // Up to 12 chunks of 8192 bytes (98304 in all) are written with no newline, and writing stops
    // early once the channel closes. The test needs the channel to give up on such a line
    // somewhere below that total without delivering any message.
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
