#include "app/DlgAbout.h"

#include "gui/ContextHelp.h"
#include "app/VersionInfo.h"
#include "config/FreshtrackApp.h"
#include "resources/StringFormat.h"

#include <QLabel>

namespace ft {

CDlgAbout::CDlgAbout(CFreshtrackApp& app, QWidget* parent)
    : CDialogBase(10000, parent), m_app(app), m_strText(VersionText(app.m_strHelpFilePath))
{
    OnInitDialog();
}

CDlgAbout::~CDlgAbout()
{
    if (m_app.m_hAboutDlg == static_cast<QWidget*>(this))
        m_app.m_hAboutDlg = nullptr;
}

std::string CDlgAbout::VersionText(const std::string& helpFilePath)
{
    // The help file follows the executable's name, so this is our own file even when renamed.
    const CVersionInfo version(ExecutablePathFromHelpFile(helpFilePath));
    const std::string name = version.GetString("InternalName");
    const std::string fileVersion = version.GetString("FileVersion");
    const std::string copyright = version.GetString("LegalCopyright");
    return FormatString(165, name.c_str(), fileVersion.c_str(), copyright.c_str());
}

void CDlgAbout::OnInitDialog()
{
    // The values come from a file: show them as they are, never as markup.
    ControlAs<QLabel>(kText)->setTextFormat(Qt::PlainText);
    SetControlText(kText, m_strText);
    m_app.m_hAboutDlg = static_cast<QWidget*>(this);
}

} // namespace ft
