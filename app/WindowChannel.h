#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace ft {

// One end of the private channel between the agent and the process that holds its window: a
// connected local socket carrying one message per line, a command word and an argument. The
// argument is percent-encoded, so that no text from outside (a key a client gave) can end a
// line or make another command.
class WindowChannel : public QObject {
    Q_OBJECT

public:
    // Takes over `fd`. Messages are read once the event loop runs.
    explicit WindowChannel(int fd, QObject* parent = nullptr);
    ~WindowChannel() override;
    WindowChannel(const WindowChannel&) = delete;
    WindowChannel& operator=(const WindowChannel&) = delete;

    // False once the other end has gone (or this end could not be written to).
    bool Send(const std::string& command, const std::string& argument = std::string());
    bool IsOpen() const { return m_fd >= 0; }

    // A message arrived. Messages are handled one at a time and in order: one that arrives while
    // a handler runs (inside a modal dialog's loop) waits until that handler has returned.
    std::function<void(const std::string& command, const std::string& argument)> onMessage;
    // The other end has closed: its process has ended (or closed the channel).
    std::function<void()> onClosed;

    // A line as it travels, and back; false for a line that is not a message.
    static std::string Encode(const std::string& command, const std::string& argument);
    static bool Decode(const std::string& line, std::string& command, std::string& argument);

private:
    void OnReadable();
    void Dispatch();
    void Close();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::string m_buffer;
    bool m_dispatching = false;
    bool m_closePending = false; // closed while a handler ran: said once it has returned
};

} // namespace ft
