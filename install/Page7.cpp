/*
 * Builds the completion page and the error page. Each Show names its HTML file, writes the icon or
 * title, the text and the hint into it, sets the four wizard buttons and only then navigates to
 * the written file.
 */
#include "install/Page7.h"
#include "resources/ResourceIds.h"

#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "wizard/Wizard.h"

namespace ft {

CPage7::~CPage7() = default;

void CPage7::Show()
{
    SetFile("Page7.html");
    // The body is the wizard's formatted completion message with the completion detail appended
    // after it.
    WriteFile(ids::kIconApp, FormatString(m_wizard.m_nCompletionMsg) + m_wizard.m_strCompletionDetail,
              ids::kIconNoUpdates);
    m_wizard.SetButton(kButtonConfigure, ids::kLabelConfigure, false, false);
    m_wizard.SetButton(kButtonBack, ids::kLabelBack, false, false);
    m_wizard.SetButton(kButtonNext, ids::kLabelFinish, true, true);
    m_wizard.SetButton(kButtonCancel, ids::kLabelCancel, false, false);
    m_wizard.Navigate(m_strUrl);
}

bool CPage7::OnNext(int&, IPageDocument*)
{
    // Finish starts the wizard over; the page number passed in is left untouched.
    m_wizard.Reset();
    return false;
}

CPageBad::~CPageBad() = default;

void CPageBad::Show()
{
    SetFile("PageBad.html");
    WriteFile(ids::kBadPageTitle, LoadString(ids::kBadPageBody), ids::kBadPageHint);
    m_wizard.SetButton(kButtonConfigure, ids::kLabelConfigure, false, false);
    m_wizard.SetButton(kButtonBack, ids::kLabelBack, false, true);
    m_wizard.SetButton(kButtonNext, ids::kLabelNext, false, true);
    m_wizard.SetButton(kButtonCancel, ids::kLabelClose, true, true);
    m_wizard.Navigate(m_strUrl);
}

} // namespace ft
