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
    if (g_quiet)
        std::_Exit(g_exitCode);
    std::fprintf(stderr, "%s\n", g_text.c_str());
    for (const Held& h : g_held)
        std::fprintf(stderr, "%s\n", h.message.toLocal8Bit().constData());
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(g_exitCode);
}

} // namespace

DisplayGuard::DisplayGuard(std::string text, int exitCode, bool quiet)
{
    g_text = std::move(text);
    g_exitCode = exitCode;
    g_quiet = quiet;
    g_held.clear();
    g_previous = qInstallMessageHandler(Handler);
}

DisplayGuard::~DisplayGuard()
{
    qInstallMessageHandler(g_previous);
    std::vector<Held> held;
    held.swap(g_held);
    const QMessageLogContext context;
    for (const Held& h : held)
        g_previous(h.type, context, h.message);
}

} // namespace ft
