/*
 * Shows one control's pop-up text from a compiled help file. HtmlHelp splits "path::object", finds
 * the caller's control id in the data's (id, topic) pairs and records the request in
 * m_lastRequest. It then opens the file with CHelpFile, fetches the topic's text and shows it as a
 * What's This bubble below the control's centre. A file that cannot be opened, or that reports
 * damage, sets m_engineFailed, after which every call returns null.
 */
#include "gui/HelpPresenter.h"

#include "gui/ContextHelp.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/HelpFile.h"

#include <QTextDocument>
#include <QWhatsThis>
#include <QWidget>

namespace ft {

namespace {

std::string HelpFileBesideExecutable()
{
    const std::string exe = ExecutablePath();
    return exe.empty() ? std::string() : HelpFilePath(exe);
}

} // namespace

CHelpPresenter::CHelpPresenter() : m_helpFilePath(HelpFileBesideExecutable()) {}

CHelpPresenter::CHelpPresenter(std::string helpFilePath) : m_helpFilePath(std::move(helpFilePath)) {}

QWidget* CHelpPresenter::HtmlHelp(QWidget* caller, const std::string& file, unsigned command, const std::uint32_t* data)
{
    if (m_engineFailed)
        return nullptr;
    if (command != HH_TP_HELP_WM_HELP || !caller || !data)
        return nullptr;
    const std::size_t separator = file.find("::");
    if (separator == std::string::npos)
        return nullptr;
    const std::string path = file.substr(0, separator);
    const std::string object = file.substr(separator + 2);

    HelpRequest request;
    request.file = file;
    bool ok = false;
    request.controlId = caller->property(kControlIdProperty).toInt(&ok);
    if (!ok)
        request.controlId = -1;
    // Pairs are read two at a time until an id of 0. For example, {5, 0x80010005, 0, 0} with
    // control 5 gives topic 0x80010005.
    for (const std::uint32_t* p = data; p[0] != 0; p += 2) {
        if (static_cast<int>(p[0]) == request.controlId) {
            request.topic = p[1];
            break;
        }
    }
    // The request is recorded before the file is touched, so one with no topic still shows up in
    // LastRequest.
    m_lastRequest = request;
    if (request.topic == 0)
        return nullptr;

    // A missing file returns null but leaves help switched on.
    if (!IsRegularFile(path))
        return nullptr;
    CHelpFile help(path);
    if (!help.IsOpen()) {
        m_engineFailed = true;
        return nullptr;
    }
    if (!help.PopupText(object, request.topic, request.text) || request.text.empty()) {
        // A damaged file stays unused, like one that cannot be opened.
        if (help.Damaged())
            m_engineFailed = true;
        return nullptr;
    }

    const QString text = QString::fromUtf8(request.text.data(), static_cast<qsizetype>(request.text.size()));
    // The help text is plain text: never let it be taken for markup.
    QWhatsThis::showText(caller->mapToGlobal(QPoint(caller->width() / 2, caller->height())),
                         Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal), caller);
    request.shown = true;
    m_lastRequest = request;
    return caller;
}

} // namespace ft
