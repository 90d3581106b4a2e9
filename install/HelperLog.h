#pragma once
#include <ostream>
#include <sstream>
#include <string>

namespace ft {

// What the elevated helper says about its runs: each line goes to standard error (prefixed
// "freshtrack-elv: ") and, once the program has opened it, to the system log, so that a run
// started through pkexec, whose standard error nobody reads, can still be looked up. Lines
// name users, files and outcomes, never parameters or file contents.
class HelperLog {
public:
    // One line, written when it goes out of scope.
    class Line {
    public:
        Line(HelperLog& log, int priority) : m_log(log), m_priority(priority) {}
        Line(const Line&) = delete;
        Line& operator=(const Line&) = delete;
        ~Line() { m_log.Write(m_priority, m_text.str()); }
        template <class T>
        Line& operator<<(const T& value)
        {
            m_text << value;
            return *this;
        }

    private:
        HelperLog& m_log;
        int m_priority;
        std::ostringstream m_text;
    };

    explicit HelperLog(std::ostream& err) : m_err(err) {}

    Line Info();    // the start, each installer run that succeeded, the end
    Line Warning(); // refusals, failed runs, a cancel

    // Opens the system log for this process as "freshtrack-elv" with its pid; the program calls
    // it once. Until then lines go to standard error only.
    static void OpenJournal();

private:
    void Write(int priority, const std::string& text);

    std::ostream& m_err;
};

} // namespace ft
