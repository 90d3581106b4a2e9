/*
 * Routes Qt's messages through one process-wide handler while a guard lives, with all of its state
 * held in globals. Messages that are not fatal are stored in g_held. A fatal message ends the
 * process through _Exit with the chosen code. Before that it prints the fixed text, every held
 * message and the fatal one; or it prints only the composed cause; or, when quiet, nothing. The
 * destructor restores the previous handler and replays the held messages to it in their order.
 */
#include "gui/DisplayGuard.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace ft {

namespace {

struct Held {
    QtMsgType type;
    QString message;
};

// One guard at a time: the Qt application is made once per process.
std::string g_text;
std::function<std::string(const std::string&)> g_compose;
int g_exitCode = 1;
bool g_quiet = false;
QtMessageHandler g_previous = nullptr;
std::vector<Held> g_held;

void Handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        g_held.push_back({type, message});
        return;
    }
    // _Exit ends the process at once, without atexit handlers or static destructors.
    if (g_quiet)
        std::_Exit(g_exitCode);
    if (g_compose) {
        std::vector<std::string> held;
        for (const Held& h : g_held)
            held.push_back(h.message.toLocal8Bit().toStdString());
        const std::string text = g_compose(DisplayFailureCause(held, message.toLocal8Bit().toStdString()));
        std::fprintf(stderr, "%s\n", text.c_str());
    } else {
        std::fprintf(stderr, "%s\n", g_text.c_str());
        for (const Held& h : g_held)
            std::fprintf(stderr, "%s\n", h.message.toLocal8Bit().constData());
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
    std::fflush(stderr);
    std::_Exit(g_exitCode);
}

void Install(int exitCode, bool quiet)
{
    g_exitCode = exitCode;
    g_quiet = quiet;
    g_held.clear();
    // g_previous keeps the handler that was installed before, so the destructor can restore it and
    // forward the held messages to it.
    g_previous = qInstallMessageHandler(Handler);
}

std::string Trimmed(std::string s)
{
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    // Trailing periods are dropped along with trailing blanks: " display :9.\n" becomes "display
    // :9".
    const auto end = s.find_last_not_of(" \t\r\n.");
    return s.substr(begin, end + 1 - begin);
}

} // namespace

std::string DisplayFailureCause(const std::vector<std::string>& held, const std::string& fatal)
{
    // The platform plugin's own account names the display it could not reach.
    for (const std::string& m : held)
        if (m.find("could not connect to display") != std::string::npos
            || m.find("Failed to create wl_display") != std::string::npos)
            return Trimmed(m);
    // Else the fatal message's first sentence: what follows is advice to reinstall and the list
    // of plugins, neither of which is a cause.
    std::string first = fatal.substr(0, fatal.find('\n'));
    // "X failed. Reinstalling ..." is cut to "X failed.", and Trimmed then removes that last
    // period.
    if (const auto advice = first.find(" Reinstalling"); advice != std::string::npos)
        first.erase(advice);
    return Trimmed(first);
}

DisplayGuard::DisplayGuard(std::string text, int exitCode, bool quiet)
{
    g_text = std::move(text);
    g_compose = nullptr;
    Install(exitCode, quiet);
}

DisplayGuard::DisplayGuard(std::function<std::string(const std::string&)> compose, int exitCode, bool quiet)
{
    g_text.clear();
    g_compose = std::move(compose);
    Install(exitCode, quiet);
}

DisplayGuard::~DisplayGuard()
{
    // The handler is restored before the replay, so replayed messages go to the old handler and
    // not back into g_held; swap leaves g_held empty.
    qInstallMessageHandler(g_previous);
    g_compose = nullptr;
    std::vector<Held> held;
    held.swap(g_held);
    // A default context carries no file, line or function for the replayed messages.
    const QMessageLogContext context;
    for (const Held& h : held)
        g_previous(h.type, context, h.message);
}

} // namespace ft
