#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace ft {

// The messages between the agent and its window's process. Each travels as one line: its word
// and, for some, one argument (see WindowChannel).
enum class WindowMessage {
    // The agent to its window.
    Update,  // the wizard, brought forward (tray double-click, a second start, UpdateNow)
    Restore, // the window as it was
    Hide,
    Folder,    // the wizard for one registered application: its key
    Configure, // the settings dialog; answered Configured once it has closed
    About,
    End, // the window, hidden and idle with every command seen, ends
    // The window to its agent.
    Count,   // the updates the window counted: a number
    Checked, // its check of all tools ended: kCheckOk or kCheckFailed
    Shown,
    Hidden,
    Configured,
    Idle, // hidden with nothing to do: the number of commands received
    Busy, // an End found the window busy: it stays, and takes commands again
    // Both ways.
    Exit,       // to the window: the tray's Exit; to the agent: the window agreed to it
    Backoff,    // a connection failure's tick
    ServerWait, // a server's Retry-After: "AT WAIT SERVER"
};

// A message as it arrived: what it is and its argument (empty when it has none).
struct WindowLine {
    WindowMessage message;
    std::string argument;
};

// The word a message travels as, and back; nullopt for a word that is no message.
const char* WindowMessageWord(WindowMessage message);
std::optional<WindowMessage> WindowMessageFromWord(const std::string& word);

// A whole line (without its newline) as it travels, and back; nullopt for a line that is not a
// message. The argument is percent-encoded, so that no text from outside (a key a client gave)
// can end a line or make another message.
std::string WriteWindowLine(WindowMessage message, const std::string& argument = std::string());
std::optional<WindowLine> ReadWindowLine(const std::string& line);

// Arguments that are counts (Count, Idle): decimal digits only.
std::string WindowNumber(std::uint64_t value);
std::optional<std::uint64_t> ReadWindowNumber(const std::string& argument);

// The arguments of Checked.
inline constexpr const char* kCheckOk = "ok";
inline constexpr const char* kCheckFailed = "failed";

} // namespace ft
