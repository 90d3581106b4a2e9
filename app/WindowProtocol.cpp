/*
 * Converts window messages to and from the single text lines the channel carries. Each message is
 * one word from a fixed table, followed by a space and a percent-encoded argument when it has one;
 * Count and Idle arguments are plain decimal counts. Reading a line that WriteWindowLine produced
 * gives back the same message and argument.
 */
#include "app/WindowProtocol.h"

#include <QByteArray>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace ft {

namespace {

// Both lookups scan this table in order; a message left out of it would be written as an empty
// word, which no read accepts.
constexpr std::array<std::pair<WindowMessage, const char*>, 17> kWords = {{
    {WindowMessage::Update, "update"},
    {WindowMessage::Restore, "restore"},
    {WindowMessage::Hide, "hide"},
    {WindowMessage::Folder, "folder"},
    {WindowMessage::Configure, "configure"},
    {WindowMessage::About, "about"},
    {WindowMessage::End, "end"},
    {WindowMessage::Count, "count"},
    {WindowMessage::Checked, "checked"},
    {WindowMessage::Shown, "shown"},
    {WindowMessage::Hidden, "hidden"},
    {WindowMessage::Configured, "configured"},
    {WindowMessage::Idle, "idle"},
    {WindowMessage::Busy, "busy"},
    {WindowMessage::Exit, "exit"},
    {WindowMessage::Backoff, "backoff"},
    {WindowMessage::ServerWait, "server-wait"},
}};

} // namespace

const char* WindowMessageWord(WindowMessage message)
{
    for (const auto& [m, word] : kWords)
        if (m == message)
            return word;
    return "";
}

std::optional<WindowMessage> WindowMessageFromWord(const std::string& word)
{
    for (const auto& [m, w] : kWords)
        if (word == w)
            return m;
    return std::nullopt;
}

std::string WriteWindowLine(WindowMessage message, const std::string& argument)
{
    std::string line = WindowMessageWord(message);
    if (!argument.empty()) {
        const QByteArray encoded =
            QByteArray::fromRawData(argument.data(), static_cast<qsizetype>(argument.size())).toPercentEncoding();
        line += ' ';
        line.append(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    }
    return line;
}

std::optional<WindowLine> ReadWindowLine(const std::string& line)
{
    // Without a space, npos makes substr take the whole line as the word and the argument stays
    // empty: "idle 3" gives word "idle" and argument "3".
    const std::size_t space = line.find(' ');
    const std::optional<WindowMessage> message = WindowMessageFromWord(line.substr(0, space));
    if (!message)
        return std::nullopt;
    WindowLine read{*message, {}};
    if (space != std::string::npos) {
        const std::string encoded = line.substr(space + 1);
        const QByteArray decoded =
            QByteArray::fromPercentEncoding(QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())));
        read.argument.assign(decoded.constData(), static_cast<std::size_t>(decoded.size()));
    }
    return read;
}

std::string WindowNumber(std::uint64_t value)
{
    return std::to_string(value);
}

std::optional<std::uint64_t> ReadWindowNumber(const std::string& argument)
{
    // The digit check rejects signs and spaces, which strtoull would otherwise accept; 20 digits
    // could still exceed the largest unsigned long long (99999999999999999999, say), so ERANGE
    // catches that.
    if (argument.empty() || argument.size() > 20 || argument.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // strtoull sets errno only on failure, so it must be cleared first.
    errno = 0;
    const unsigned long long value = std::strtoull(argument.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return std::nullopt;
    return value;
}

} // namespace ft
