#include "app/WindowChannel.h"

#include "platform/UserLog.h"

#include <QSocketNotifier>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ft {

namespace {

// No message is anywhere near this long; a peer that sends more is not one of ours.
constexpr std::size_t kMaxLine = 64 * 1024;

} // namespace

WindowChannel::WindowChannel(int fd, QObject* parent) : QObject(parent), m_fd(fd)
{
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

WindowChannel::~WindowChannel()
{
    m_notifier.reset();
    if (m_fd >= 0)
        close(m_fd);
}

bool WindowChannel::Send(WindowMessage message, const std::string& argument)
{
    if (m_fd < 0)
        return false;
    const std::string line = WriteWindowLine(message, argument) + '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        // No SIGPIPE when the other end has gone: that is an answer, not a fault.
        const ssize_t n = send(m_fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void WindowChannel::OnReadable()
{
    char chunk[4096];
    ssize_t n;
    do {
        n = read(m_fd, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        Close();
        return;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    // What waits behind a running handler is bounded too.
    if (m_dispatching) {
        if (m_buffer.size() > 16 * kMaxLine)
            Close();
        return;
    }
    Dispatch();
    // Left over: the start of a line.
    if (m_buffer.size() > kMaxLine)
        Close();
}

void WindowChannel::Dispatch()
{
    if (m_dispatching)
        return;
    m_dispatching = true;
    std::size_t end;
    while ((end = m_buffer.find('\n')) != std::string::npos) {
        const std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        if (const std::optional<WindowLine> read = ReadWindowLine(line)) {
            emit messageReceived(read->message, read->argument);
        } else {
            // A newer or older program at the other end, or a fault: said, and passed over.
            UserLog().Append(LogKind::Failure, {}, {},
                             "Ignored a message of the other process that is not known here: \""
                                 + line.substr(0, std::min<std::size_t>(line.find(' '), 64)) + "\"");
        }
    }
    m_dispatching = false;
    if (m_closePending) {
        m_closePending = false;
        emit closed();
    }
}

void WindowChannel::Close()
{
    if (m_fd < 0)
        return;
    m_notifier.reset();
    close(m_fd);
    m_fd = -1;
    // What arrived before the end is still handled, then the end is said.
    if (m_dispatching) {
        m_closePending = true;
        return;
    }
    Dispatch();
    emit closed();
}

} // namespace ft
