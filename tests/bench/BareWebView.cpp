// The floor for the agent's start: a bare Qt WebEngine view that loads one local page and
// prints the milliseconds from its process start to the end of that load, measured the way
// the agent's own event log measures them.
//   ft_bare_webview PAGE [--stay]
// With --stay the view stays open after the load (for memory figures) until it is killed.
#include "app/EventLog.h"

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
        std::printf("%lld loaded%s\n", ft::MillisecondsSinceProcessStart(), ok ? "" : " (failed)");
        std::fflush(stdout);
        if (!stay)
            QTimer::singleShot(0, &app, &QApplication::quit);
    });
    view.show();
    view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
