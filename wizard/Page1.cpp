#include "wizard/Page1.h"

#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "resources/StringTable.h"
#include "transfer/ErrorText.h"
#include "wizard/Wizard.h"

namespace ft {

CPage1::~CPage1() = default;

void CPage1::Show()
{
    SetFile("Page1.html");
    std::string body = LoadString(113);
    if (!m_wizard.App().IsUseLocal())
        body += LoadString(114);
    if (!WriteFile(116, body, 115))
        FormatLastError(m_wizard.MessageBox());
    m_wizard.SetButton(kButtonConfigure, 102, true, true);
    m_wizard.SetButton(kButtonBack, 103, false, true);
    m_wizard.SetButton(kButtonNext, 104, true, true);
    m_wizard.SetButton(kButtonCancel, 105, true, true);
    m_wizard.SetButton(kButtonShowAll, 172, false, false);
    m_wizard.SetButton(kButtonSelectAll, 173, false, false);
    m_wizard.SetButton(kButtonSelectNothing, 174, false, false);
    m_wizard.Navigate(m_strUrl);
}

bool CPage1::OnNext(int& page, IPageDocument*)
{
    auto apps = m_wizard.App().GetAppList(true);
    if (!apps || apps->GetSectionNames().empty()) {
        m_wizard.m_nCompletionMsg = 130;
        page = 7;
    } else {
        ++page;
    }
    return true;
}

} // namespace ft
