#pragma once
#include "app/WindowProtocol.h"

#include <QObject>
#include <memory>
#include <string>

class QSocketNotifier;

namespace ft {

// One end of the private channel between the agent and the process that holds its window: a
// connected local socket carrying one message (WindowProtocol) per line.
class WindowChannel : public QObject {
    Q_OBJECT

public:
    // Takes over `fd`. Messages are read once the event loop runs.
    explicit WindowChannel(int fd, QObject* parent = nullptr);
    ~WindowChannel() override;
    WindowChannel(const WindowChannel&) = delete;
    WindowChannel& operator=(const WindowChannel&) = delete;

    // False once the other end has gone (or this end could not be written to).
    bool Send(WindowMessage message, const std::string& argument = std::string());
    bool IsOpen() const { return m_fd >= 0; }

signals:
    // A message arrived. Messages are handled one at a time and in order: one that arrives while
    // a slot runs (inside a modal dialog's loop) waits until that slot has returned. A line that
    // is no message is logged and dropped.
    void messageReceived(ft::WindowMessage message, const std::string& argument);
    // The other end has closed: its process has ended (or closed the channel).
    void closed();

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
