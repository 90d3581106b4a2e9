// The floor for the agent's start: a bare Qt WebEngine view that loads one local page and
// prints the milliseconds from its process start to the end of that load, measured the way
// the agent's own event log measures them.
//   ft_bare_webview PAGE [--stay]
// With --stay the view stays open after the load (for memory figures) until it is killed.
#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Field 22 of /proc/self/stat is the start time in clock ticks after boot.
long long MillisecondsSinceProcessStart()
{
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            startTicks = std::strtoull(field.c_str(), nullptr, 10);
    const long hz = sysconf(_SC_CLK_TCK);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return nowMs - static_cast<long long>(startTicks * 1000 / static_cast<unsigned long long>(hz > 0 ? hz : 100));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PAGE [--stay]\n", argv[0]);
        return 2;
    }
    const bool stay = argc > 2 && std::strcmp(argv[2], "--stay") == 0;
    QWebEngineView view;
    view.resize(621, 406);
    bool first = true;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
        if (!first)
            return;
        first = false;
        std::printf("%lld loaded%s\n", MillisecondsSinceProcessStart(), ok ? "" : " (failed)");
        std::fflush(stdout);
        if (!stay)
            QTimer::singleShot(0, &app, &QApplication::quit);
    });
    view.show();
    view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
