#include "wizard/WebPageDocument.h"

#include <memory>

#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace ft {

namespace {

// Each input element's name read as a decimal number (leading digits, 0 when none) and its
// checked state, in document order.
const char* const kReadScript =
    "Array.from(document.getElementsByTagName('input'))"
    ".map(function (e) { var n = parseInt(e.name, 10); return [isNaN(n) ? 0 : n, !!e.checked]; })";

constexpr int kScriptTimeoutMs = 10000;

} // namespace

std::vector<std::pair<int, bool>> CWebPageDocument::ReadCheckboxes()
{
    // Shared with the callback, which may come after a time-out has given up waiting.
    struct Answer {
        std::vector<std::pair<int, bool>> boxes;
        bool done = false;
        QEventLoop loop;
    };
    auto answer = std::make_shared<Answer>();
    m_page.runJavaScript(QString::fromLatin1(kReadScript), QWebEngineScript::ApplicationWorld,
                         [answer](const QVariant& value) {
                             for (const QVariant& entry : value.toList()) {
                                 const QVariantList pair = entry.toList();
                                 if (pair.size() == 2)
                                     answer->boxes.emplace_back(pair[0].toInt(), pair[1].toBool());
                             }
                             answer->done = true;
                             answer->loop.quit();
                         });
    if (!answer->done) {
        // A page that never answers yields no ticks rather than a hung dialog.
        QTimer::singleShot(kScriptTimeoutMs, &answer->loop, &QEventLoop::quit);
        answer->loop.exec();
    }
    return answer->done ? answer->boxes : std::vector<std::pair<int, bool>>{};
}

} // namespace ft
