#include "app/WindowProcess.h"

#include "app/EventLog.h"
#include "app/WindowChannel.h"
#include "platform/Spawn.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ft {

namespace {

// How often, and how long at most, the processes the window leaves behind are waited for.
constexpr int kReapIntervalMs = 100;
constexpr int kReapTicks = 100;

} // namespace

WindowProcess::WindowProcess(std::string program, QObject* parent) : QObject(parent), m_program(std::move(program))
{
    // The engine's helper processes outlive the window's process by a moment; as this process's
    // children they are waited for here instead of lingering under init.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    m_reaper.setInterval(kReapIntervalMs);
    connect(&m_reaper, &QTimer::timeout, this, [this] { Reap(); });
}

WindowProcess::~WindowProcess()
{
    // The window sees its channel close and ends once it is hidden and idle; it is not waited for.
    m_channel.reset();
    if (m_pendingFd >= 0)
        close(m_pendingFd);
}

bool WindowProcess::Start(std::string& errorText)
{
    if (m_pid > 0)
        return true;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        errorText = std::string("Cannot open a channel to the window's process: ") + std::strerror(errno);
        return false;
    }
    SpawnRequest request;
    request.program = m_program;
    request.argv = {m_program};
    request.keepDescriptors = {fds[1]};
    std::vector<std::string> environment;
    const std::string prefix = std::string(kChannelVariable) + "=";
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0)
            environment.emplace_back(*e);
    environment.push_back(prefix + std::to_string(fds[1]));
    request.environment = std::move(environment);
    pid_t pid = -1;
    const int err = Spawn(request, pid);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        errorText = "Cannot start the window's process " + m_program + ": " + std::strerror(err);
        return false;
    }
    m_pid = pid;
    m_pendingFd = fds[0];
    m_ending = false;
    m_sent = 0;
    if (m_greeting) {
        auto first = m_greeting();
        m_queue.insert(m_queue.begin(), first.begin(), first.end());
    }
    LogEvent("window-start", std::to_string(pid));
    return true;
}

void WindowProcess::Listen()
{
    if (m_pendingFd < 0)
        return;
    m_channel = std::make_unique<WindowChannel>(m_pendingFd);
    m_pendingFd = -1;
    connect(m_channel.get(), &WindowChannel::messageReceived, this,
            [this](WindowMessage message, const std::string& argument) { OnMessage(message, argument); });
    connect(m_channel.get(), &WindowChannel::closed, this, [this] {
        // What is sent from now on waits for the next window.
        m_ending = true;
        // Deleting the channel inside its own signal is left to the event loop.
        QMetaObject::invokeMethod(
            this, [this] { OnClosed(); }, Qt::QueuedConnection);
    });
}

void WindowProcess::Send(WindowMessage message, const std::string& argument)
{
    m_queue.emplace_back(message, argument);
    if (m_ending)
        return; // the next window gets it
    if (m_pid <= 0) {
        std::string error;
        if (!Start(error)) {
            m_queue.clear();
            emit failedToStart(error);
            return;
        }
    }
    Listen();
    Flush();
}

void WindowProcess::Flush()
{
    if (!m_channel || m_ending)
        return;
    while (!m_queue.empty()) {
        const auto [message, argument] = m_queue.front();
        m_queue.pop_front();
        ++m_sent;
        m_channel->Send(message, argument);
    }
}

void WindowProcess::OnMessage(WindowMessage message, const std::string& argument)
{
    switch (message) {
    case WindowMessage::Idle:
        // Only a window that has seen every command may go.
        if (!m_ending && m_queue.empty() && ReadWindowNumber(argument) == m_sent) {
            m_ending = true;
            m_channel->Send(WindowMessage::End);
        }
        return;
    case WindowMessage::Busy:
        // The end found the window at work: it stays, and takes what waited meanwhile.
        if (m_ending && m_channel && m_channel->IsOpen()) {
            m_ending = false;
            Flush();
        }
        return;
    default:
        emit messageReceived(message, argument);
    }
}

void WindowProcess::OnClosed()
{
    m_channel.reset();
    m_ending = true;
    m_reapTicks = 0;
    m_reaper.start();
    Reap();
}

void WindowProcess::Reap()
{
    // The window's process and whatever it left behind (reparented here) are waited for.
    bool none = false;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(-1, &status, WNOHANG);
        if (r <= 0) {
            none = r < 0 && errno == ECHILD;
            break;
        }
        if (r == m_pid && m_ending) {
            LogEvent("window-end", std::to_string(r));
            m_pid = -1;
            if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                m_failure = "The window's process " + m_program + " ended with status "
                    + std::to_string(WEXITSTATUS(status)) + ".";
            else if (WIFSIGNALED(status))
                m_failure = "The window's process " + m_program + " was ended by signal "
                    + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ").";
        }
    }
    if (none && m_pid > 0 && m_ending) {
        // Waited for elsewhere: it has gone all the same.
        LogEvent("window-end", std::to_string(m_pid));
        m_pid = -1;
    }
    if (m_pid <= 0 && (none || ++m_reapTicks >= kReapTicks))
        m_reaper.stop();
    if (!m_ending || m_pid > 0)
        return;
    // One window at a time: the next starts only once the last has gone, with what waited.
    m_ending = false;
    const std::string failure = std::move(m_failure);
    m_failure.clear();
    emit ended(failure);
    if (!m_queue.empty()) {
        auto queued = std::move(m_queue);
        m_queue.clear();
        for (auto& [message, argument] : queued)
            Send(message, argument);
    }
}

} // namespace ft
