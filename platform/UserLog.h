#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ft {

// What a line of the user's log reports.
enum class LogKind { Check, Download, HandOff, Failure, Note };

// The word a line carries for its kind: "check", "download", "hand-off", "failure", "note".
const char* LogKindName(LogKind kind);

// The user's log: $XDG_STATE_HOME/Veltrax/Freshtrack/freshtrack.log, or under
// ~/.local/state when XDG_STATE_HOME is unset, empty or relative. Empty when no home is known.
std::string UserLogPath();

// The text with the user information of every URL in it removed ("ftp://u:p@host/" becomes
// "ftp://host/"), so that no password reaches a log or a message. A password need not be
// escaped: everything from "://" to the last '@' before the end of the line or the next URL
// goes. Every URL or text with a URL that is shown, logged or written to a page passes here.
std::string RemoveUrlCredentials(std::string_view text);

// One line of the log: local time (ISO 8601 with its offset), kind, tool, URL or path and
// outcome, separated by tabs; line breaks and tabs inside a field become spaces, credentials in
// URLs are removed. Ends with '\n'.
std::string FormatUserLogLine(LogKind kind, std::string_view tool, std::string_view object, std::string_view outcome);

// Appends lines to the user's log. Threads and processes append under one lock (a process-wide
// mutex and an flock on the ".lock" companion), each line in one write to a file opened with
// O_APPEND, so a reader never sees half a line. Past `maxBytes` the file becomes
// "freshtrack.log.1" (replacing an older one) and a new one starts. A log that cannot be
// written never stops the caller: Append returns false with the thread's last error set.
class UserLog {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 1024 * 1024;

    explicit UserLog(std::string path = UserLogPath(), std::uint64_t maxBytes = kDefaultMaxBytes);

    bool Append(LogKind kind, std::string_view tool, std::string_view object, std::string_view outcome);
    // A note about the machine that stays true from start to start (no system bus, say): appended
    // only when the log holds no note about `object` yet, so that it is said the first time.
    bool AppendNoteOnce(std::string_view object, std::string_view outcome);

    // The text of the first failed Append ("cannot write the log PATH: cause"), handed out
    // once so that it is reported once; empty when there is nothing new to report.
    std::string TakeFailure();

    const std::string& Path() const { return m_path; }

private:
    bool Write(const std::string& line, int& err);

    std::string m_path;
    std::uint64_t m_maxBytes;
    std::string m_failure;
    bool m_failed = false;
};

} // namespace ft
