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

bool RunApplicationScript(QWebEnginePage& page, const QString& script, QVariant& answer)
{
    // Shared with the callback, which may come after a time-out has given up waiting.
    struct Answer {
        QVariant value;
        bool done = false;
        QEventLoop loop;
    };
    auto shared = std::make_shared<Answer>();
    page.runJavaScript(script, QWebEngineScript::ApplicationWorld, [shared](const QVariant& value) {
        shared->value = value;
        shared->done = true;
        shared->loop.quit();
    });
    if (!shared->done) {
        // A page that never answers yields nothing rather than a hung dialog.
        QTimer::singleShot(kScriptTimeoutMs, &shared->loop, &QEventLoop::quit);
        shared->loop.exec();
    }
    answer = shared->value;
    return shared->done;
}

std::vector<std::pair<int, bool>> CWebPageDocument::ReadCheckboxes()
{
    std::vector<std::pair<int, bool>> boxes;
    QVariant value;
    if (!RunApplicationScript(m_page, QString::fromLatin1(kReadScript), value))
        return boxes;
    for (const QVariant& entry : value.toList()) {
        const QVariantList pair = entry.toList();
        if (pair.size() == 2)
            boxes.emplace_back(pair[0].toInt(), pair[1].toBool());
    }
    return boxes;
}

} // namespace ft
