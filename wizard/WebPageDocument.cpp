#include "wizard/WebPageDocument.h"

#include "wizard/CheckboxMark.h"

#include <memory>

#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace ft {

namespace {

// For each check box that carries the page's mark and is shown, in document order: its name
// read as a decimal number (leading digits, 0 when none) and its checked state. A disabled box
// counts: the page writes mandatory items so. The document's methods are called through their
// prototypes, since an element's name or id can shadow them on the document.
const char* const kReadScript =
    "(function (attribute, mark) {"
    " var inputs = Document.prototype.getElementsByTagName.call(document, 'input'), boxes = [];"
    " for (var k = 0; k < inputs.length; ++k) {"
    "  var e = inputs[k];"
    "  if (Element.prototype.getAttribute.call(e, attribute) !== mark) continue;"
    "  if (String(e.type).toLowerCase() !== 'checkbox') continue;"
    "  if (e.getClientRects().length === 0 || window.getComputedStyle(e).visibility !== 'visible') continue;"
    "  var n = parseInt(e.name, 10);"
    "  boxes.push([isNaN(n) ? 0 : n, !!e.checked]);"
    " }"
    " return boxes;"
    "})('%1', '%2')";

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

std::vector<std::pair<int, bool>> CWebPageDocument::ReadCheckboxes(const std::string& mark)
{
    std::vector<std::pair<int, bool>> boxes;
    // Only a well-formed mark goes into the script.
    if (!IsCheckboxMark(mark))
        return boxes;
    const QString script = QString::fromLatin1(kReadScript)
                               .arg(QString::fromLatin1(kCheckboxMarkAttribute), QString::fromLatin1(mark.c_str()));
    QVariant value;
    if (!RunApplicationScript(m_page, script, value))
        return boxes;
    for (const QVariant& entry : value.toList()) {
        const QVariantList pair = entry.toList();
        if (pair.size() == 2)
            boxes.emplace_back(pair[0].toInt(), pair[1].toBool());
    }
    return boxes;
}

} // namespace ft
