/*
 * Each Line from Info or Warning is written by Write when it is destroyed; Write always goes to
 * standard error, and to the system log only once OpenJournal has run.
 */
#include "install/HelperLog.h"

#include <atomic>
#include <syslog.h>

namespace ft {

namespace {

// One flag for the whole process, since openlog opens the log per process; it is atomic so that
// Write on any thread can read it.
std::atomic<bool> g_journalOpen{false};

} // namespace

HelperLog::Line HelperLog::Info()
{
    return Line(*this, LOG_INFO);
}

HelperLog::Line HelperLog::Warning()
{
    return Line(*this, LOG_WARNING);
}

void HelperLog::OpenJournal()
{
    openlog("freshtrack-elv", LOG_PID, LOG_USER);
    g_journalOpen = true;
}

void HelperLog::Write(int priority, const std::string& text)
{
    m_err << "freshtrack-elv: " << text << "\n";
    m_err.flush();
    if (g_journalOpen)
        syslog(priority, "%s", text.c_str());
}

} // namespace ft
