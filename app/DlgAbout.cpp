/*
 * Builds the about dialog from its template. The constructor reads the version strings of the
 * executable named after the help file. OnInitDialog then fills the plain-text labels and
 * registers the dialog with COpenDialogs, which the destructor tells when the dialog closes.
 */
#include "app/DlgAbout.h"
#include "resources/ResourceIds.h"

#include "app/VersionInfo.h"
#include "config/FreshtrackApp.h"
#include "gui/ContextHelp.h"
#include "gui/OpenDialogs.h"
#include "platform/UserLog.h"
#include "resources/StringFormat.h"

#include <QLabel>

#include <cstdlib>

namespace ft {

CDlgAbout::CDlgAbout(CFreshtrackApp& app, COpenDialogs* openDialogs, QWidget* parent)
    : CDialogBase(ids::kDialogAbout, parent), m_app(app), m_pOpenDialogs(openDialogs),
      m_strText(VersionText(app.m_strHelpFilePath))
{
    OnInitDialog();
}

CDlgAbout::~CDlgAbout()
{
    if (m_pOpenDialogs)
        m_pOpenDialogs->Closed(COpenDialogs::kAbout, this);
}

std::string CDlgAbout::VersionText(const std::string& helpFilePath)
{
    // The help file follows the executable's name, so this is our own file even when renamed.
    const CVersionInfo version(ExecutablePathFromHelpFile(helpFilePath));
    const std::string name = version.GetString("InternalName");
    const std::string fileVersion = version.GetString("FileVersion");
    const std::string copyright = version.GetString("LegalCopyright");
    return FormatString(ids::kVersionText, name.c_str(), fileVersion.c_str(), copyright.c_str());
}

std::string CDlgAbout::LogFolderText()
{
    std::string folder = UserLogPath();
    // Keeps everything up to and including the last slash; with no slash, find_last_of gives npos,
    // npos + 1 is 0, and the whole string is erased.
    folder.erase(folder.find_last_of('/') + 1);
    const char* home = std::getenv("HOME");
    const std::string prefix = home && *home ? std::string(home) + "/" : std::string();
    // With HOME=/home/user and a log folder /home/user/logs/, the label shows ~/logs/.
    if (!prefix.empty() && prefix != "/" && folder.compare(0, prefix.size(), prefix) == 0)
        folder = "~/" + folder.substr(prefix.size());
    return folder;
}

void CDlgAbout::OnInitDialog()
{
    // The values come from a file: show them as they are, never as markup.
    ControlAs<QLabel>(kText)->setTextFormat(Qt::PlainText);
    SetControlText(kText, m_strText);
    auto* log = ControlAs<QLabel>(kLogFolder);
    log->setTextFormat(Qt::PlainText);
    log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SetControlText(kLogFolder, LogFolderText());
    // The tooltip keeps the log file's full path, since the label shows only its folder, possibly
    // shortened with ~.
    log->setToolTip(QString::fromStdString(UserLogPath()));
    if (m_pOpenDialogs)
        m_pOpenDialogs->Opened(COpenDialogs::kAbout, this);
}

} // namespace ft
