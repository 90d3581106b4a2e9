#include "wizard/Page2.h"
#include "resources/ResourceIds.h"

#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "config/RegisteredApp.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "wizard/CheckboxMark.h"
#include "wizard/HtmlSanitizer.h"
#include "wizard/PathCompaction.h"
#include "wizard/Wizard.h"

namespace ft {

namespace {
// The display limit of the installation folder column, in bytes.
constexpr std::size_t kFolderColumnBytes = 49;
} // namespace

CPage2::~CPage2() = default;

void CPage2::Show()
{
    SetFile("Page2.html");
    std::string body = LoadString(ids::kSelectAppsHead);
    m_strCheckboxMark = NewCheckboxMark();
    const std::string mark = CheckboxMarkAttribute(m_strCheckboxMark);
    if (auto apps = m_wizard.App().GetAppList(false)) {
        const auto& keys = apps->GetSectionNames();
        // Rows from the last registration to the first; the box's name is the row index.
        for (std::size_t i = keys.size(); i-- > 0;) {
            CRegisteredApp app;
            if (!apps->LoadApp(keys[i], &app))
                continue;
            if (!app.IsEnabled() && !m_wizard.IsShowAll())
                continue;
            // The registration's texts are written by tool installers: markup is kept, but
            // nothing that acts.
            const std::string check = mark + (app.IsEnabled() ? "checked " : "");
            // The index also makes the box's id, which its label points at.
            const int row = static_cast<int>(i);
            body += FormatString(ids::kSelectAppsRow, check.c_str(), row, row, row, SanitizeHtml(app.GetName()).c_str(),
                                 SanitizeHtml(app.GetVersion()).c_str(),
                                 SanitizeHtml(CompactPath(keys[i], kFolderColumnBytes)).c_str());
        }
    }
    body += LoadString(ids::kSelectAppsTail);
    WriteFile(ids::kSelectAppsTitle, body, ids::kBlankHint);
    m_wizard.SetButton(kButtonConfigure, ids::kLabelConfigure, false, false);
    m_wizard.SetButton(kButtonBack, ids::kLabelBack, true, true);
    m_wizard.SetButton(kButtonNext, ids::kLabelNext, true, true);
    m_wizard.SetButton(kButtonCancel, ids::kLabelCancel, true, true);
    m_wizard.SetButton(kButtonShowAll, ids::kLabelShowAll, true, true);
    m_wizard.Navigate(m_strUrl);
}

bool CPage2::OnNext(int& page, IPageDocument* document)
{
    m_wizard.m_selectedApps.clear();
    auto apps = m_wizard.App().GetAppList(false);
    if (apps && document) {
        const auto& keys = apps->GetSectionNames();
        for (const auto& [index, checked] : document->ReadCheckboxes(m_strCheckboxMark)) {
            // An index the page never wrote names no registration.
            if (index < 0 || static_cast<std::size_t>(index) >= keys.size())
                continue;
            const std::string& key = keys[static_cast<std::size_t>(index)];
            if (checked)
                m_wizard.m_selectedApps.push_back(key);
            CRegisteredApp app;
            apps->LoadApp(key, &app);
            app.SetUpdatesEnable(checked ? "True" : "False");
        }
    }
    m_wizard.SetButton(kButtonShowAll, ids::kLabelShowAll, false, false);
    if (!m_wizard.m_selectedApps.empty()) {
        ++page;
    } else {
        m_wizard.m_nCompletionMsg = ids::kIconUpdates;
        page = 7;
    }
    return true;
}

} // namespace ft
