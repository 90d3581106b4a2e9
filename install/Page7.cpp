#include "install/Page7.h"

#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "wizard/Wizard.h"

namespace ft {

CPage7::~CPage7() = default;

void CPage7::Show()
{
    SetFile("Page7.html");
    WriteFile(128, FormatString(m_wizard.m_nCompletionMsg), 134);
    m_wizard.SetButton(kButtonConfigure, 102, false, false);
    m_wizard.SetButton(kButtonBack, 103, false, false);
    m_wizard.SetButton(kButtonNext, 106, true, true);
    m_wizard.SetButton(kButtonCancel, 105, false, false);
    m_wizard.Navigate(m_strUrl);
}

bool CPage7::OnNext(int&, IPageDocument*)
{
    m_wizard.Reset();
    return false;
}

CPageBad::~CPageBad() = default;

void CPageBad::Show()
{
    SetFile("PageBad.html");
    WriteFile(121, LoadString(118), 119);
    m_wizard.SetButton(kButtonConfigure, 102, false, false);
    m_wizard.SetButton(kButtonBack, 103, false, true);
    m_wizard.SetButton(kButtonNext, 104, false, true);
    m_wizard.SetButton(kButtonCancel, 107, true, true);
    m_wizard.Navigate(m_strUrl);
}

} // namespace ft
