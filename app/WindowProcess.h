#pragma once
#include "app/WindowProtocol.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ft {

class WindowChannel;

// The agent's side of its window: the window, with the page engine, lives in a process of its
// own, started when it is asked for and ended once it is hidden and idle, so that the agent
// resting in the tray gives the engine's memory back. Commands go to that process in order; those
// asked while it ends wait for the next one, which is started once it has gone.
//
// The handshake: the window reports "idle N" (N = commands it has received) while hidden with
// nothing to do; only when N is every command sent does the agent answer "end". Nothing is sent
// after "end", so a command never meets a window on its way out. A window that has become busy
// meanwhile answers "busy" and stays: what waited is sent to it then.
class WindowProcess : public QObject {
    Q_OBJECT

public:
    // The program the window runs in (this program), and where it is started.
    explicit WindowProcess(std::string program, QObject* parent = nullptr);
    ~WindowProcess() override;
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    // Starts the window's process now, before it is asked for (a start that shows the window
    // at once); works without a Qt application. False, with the cause, when it cannot start.
    bool Start(std::string& errorText);
    // Sends a command, starting the process when none runs.
    void Send(WindowMessage message, const std::string& argument = std::string());
    // Whether a window process runs (or is ending).
    bool Running() const { return m_pid > 0; }
    // Whether a window runs that takes commands (not one on its way out).
    bool Live() const { return m_pid > 0 && !m_ending; }
    pid_t Pid() const { return m_pid; }

    // What each new window's process is told first (what the agent knows that it must too).
    using Greeting = std::vector<std::pair<WindowMessage, std::string>>;
    void SetGreeting(std::function<Greeting()> greeting) { m_greeting = std::move(greeting); }

    // The environment variable that hands the channel to the window's process.
    static constexpr const char* kChannelVariable = "FRESHTRACK_WINDOW_CHANNEL";

signals:
    // A message of the window: Count, Checked, Shown, Hidden, Exit, Configured, and the transfer
    // records (the hand-over's Idle and Busy are answered here).
    void messageReceived(ft::WindowMessage message, const std::string& argument);
    // The window's process has ended (and any process it left behind is reaped): empty, or
    // what went wrong when it did not end of its own accord with status 0.
    void ended(const std::string& failure);
    // It could not be started: the cause, for the user.
    void failedToStart(const std::string& errorText);

private:
    void Listen();
    void Flush();
    void OnMessage(WindowMessage message, const std::string& argument);
    void OnClosed();
    void Reap();

    std::string m_program;
    pid_t m_pid = -1;
    int m_pendingFd = -1; // the agent's end of a channel not yet listened to
    std::unique_ptr<WindowChannel> m_channel;
    bool m_ending = false;
    unsigned long long m_sent = 0;
    std::deque<std::pair<WindowMessage, std::string>> m_queue;
    std::function<Greeting()> m_greeting;
    QTimer m_reaper;
    int m_reapTicks = 0;
    std::string m_failure; // how the last window's process ended, when it failed
};

} // namespace ft
