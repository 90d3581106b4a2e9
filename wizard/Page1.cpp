#include "wizard/Page1.h"
#include "resources/ResourceIds.h"

#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "resources/StringTable.h"
#include "wizard/Wizard.h"

namespace ft {

CPage1::~CPage1() = default;

void CPage1::Show()
{
    SetFile("Page1.html");
    std::string body = LoadString(ids::kWelcomeIntro);
    if (!m_wizard.App().IsUseLocal())
        body += LoadString(ids::kWelcomeNote);
    // A page that cannot be written shows why itself (see WriteFile).
    WriteFile(ids::kWelcomeTitle, body, ids::kWelcomeHint);
    m_wizard.SetButton(kButtonConfigure, ids::kLabelConfigure, true, true);
    m_wizard.SetButton(kButtonBack, ids::kLabelBack, false, true);
    m_wizard.SetButton(kButtonNext, ids::kLabelNext, true, true);
    m_wizard.SetButton(kButtonCancel, ids::kLabelCancel, true, true);
    m_wizard.SetButton(kButtonShowAll, ids::kLabelShowAll, false, false);
    m_wizard.SetButton(kButtonSelectAll, ids::kLabelSelectAll, false, false);
    m_wizard.SetButton(kButtonSelectNothing, ids::kLabelSelectNothing, false, false);
    m_wizard.Navigate(m_strUrl);
}

bool CPage1::OnNext(int& page, IPageDocument*)
{
    auto apps = m_wizard.App().GetAppList(true);
    if (!apps || apps->GetSectionNames().empty()) {
        m_wizard.m_nCompletionMsg = ids::kNoAppsRegistered;
        page = 7;
    } else {
        ++page;
    }
    return true;
}

} // namespace ft
