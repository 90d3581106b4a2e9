/*
 * Writes the wizard's welcome page and chooses the page after it. Show loads the intro text, adds
 * a note unless the application uses local updates, writes the page, sets every wizard button and
 * navigates to the written file. OnNext reloads the registration list: with at least one section
 * it moves on one page; otherwise it jumps to page 7 with a completion message and detail set on
 * the wizard.
 */
#include "wizard/Page1.h"
#include "resources/ResourceIds.h"

#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "wizard/HtmlSanitizer.h"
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
    CFreshtrackApp& app = m_wizard.App();
    auto apps = app.GetAppList(true);
    if (!apps || apps->GetSectionNames().empty()) {
        // Without a usable data folder the registrations cannot be read: that is said, not
        // that there are none.
        std::string unusable;
        // A failure counts only when its object starts with the user or work folder path; each
        // such text is escaped and the texts are joined with <br>.
        for (const CFreshtrackApp::InitFailure& f : app.GetInitFailures())
            if (f.object.rfind(app.GetUserDir(), 0) == 0 || f.object.rfind(app.GetWorkDir(), 0) == 0)
                unusable += (unusable.empty() ? "" : "<br>") + EscapeHtmlAttribute(f.text);
        m_wizard.m_strCompletionDetail =
            unusable.empty() ? std::string() : FormatString(ids::kDataFolderUnusable, unusable.c_str());
        // Any such failure gives kCompletedWithErrors with the causes as detail; none gives
        // kNoAppsRegistered with an empty detail.
        m_wizard.m_nCompletionMsg = unusable.empty() ? ids::kNoAppsRegistered : ids::kCompletedWithErrors;
        page = 7;
    } else {
        ++page;
    }
    return true;
}

} // namespace ft
