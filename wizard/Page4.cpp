#include "wizard/Page4.h"
#include "resources/ResourceIds.h"

#include "catalogue/Applicability.h"
#include "config/FreshtrackApp.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "wizard/CheckboxMark.h"
#include "wizard/HtmlSanitizer.h"
#include "wizard/SizeText.h"
#include "wizard/Wizard.h"

namespace ft {

namespace {

bool JapaneseBuild()
{
    return LoadString(ids::kLanguage) == "Japanese";
}

// The readme link to `url`, which comes from the maker's file: escaped for its attribute, and
// none at all for an address that is not a web, mail or local one.
std::string ReadmeLink(const std::string& url)
{
    if (!LinkUrlAllowed(url))
        return std::string();
    return FormatString(ids::kReadmeLink, EscapeHtmlAttribute(url).c_str());
}

} // namespace

CPage4::~CPage4() = default;

void CPage4::Show()
{
    SetFile("Page4.html");
    std::string source;
    m_wizard.App().GetSourceBase(source);
    const bool japanese = JapaneseBuild();
    std::string body = LoadString(ids::kChooseUpdatesHead);
    m_strCheckboxMark = NewCheckboxMark();
    const std::string mark = CheckboxMarkAttribute(m_strCheckboxMark);
    auto& found = m_wizard.m_foundUpdates;
    for (std::size_t i = found.size(); i-- > 0;) {
        const CUpdateItem* item = found[i].get();
        if (!item)
            continue;
        // Default 0 offered, 1 ticked, 2 mandatory; other values are offered unticked.
        std::string check;
        if (RequiredAppSatisfied(*item, m_wizard.m_selectedApps, found)) {
            switch (item->GetDefault()) {
            case 1:
                check = "checked";
                break;
            case 2:
                check = "checked disabled";
                break;
            default:
                break;
            }
        }
        if (m_wizard.IsSelectAll())
            check = "checked";
        if (m_wizard.IsSelectNothing())
            check.clear();

        std::string description = item->GetDescription();
        if (japanese && !item->GetDescriptionJapanese().empty())
            description = item->GetDescriptionJapanese();

        std::string readme;
        if (item->GetReadmeUrlEnglish().empty() && item->GetReadmeUrlJapanese().empty()) {
            if (!item->GetReadme().empty())
                readme = ReadmeLink(source + item->GetReadme());
        } else {
            readme = ReadmeLink(item->GetReadmeUrlEnglish());
            if (japanese && !item->GetReadmeUrlJapanese().empty())
                readme = ReadmeLink(item->GetReadmeUrlJapanese());
        }
        // The item's texts come from the maker's file: markup is kept, but nothing that acts.
        check = mark + check;
        // The index is the box's name and makes its id, which the item's name labels.
        const int index = static_cast<int>(i);
        body += FormatString(ids::kChooseUpdatesItem, check.c_str(), index, index, index,
                             SanitizeHtml(item->GetName()).c_str(), SanitizeHtml(item->GetInstallFolder()).c_str(),
                             SanitizeHtml(SizeText(item->GetSize())).c_str(), SanitizeHtml(description).c_str(),
                             readme.c_str());
    }
    body += LoadString(ids::kChooseUpdatesTail);
    WriteFile(ids::kChooseUpdatesTitle, body, ids::kBlankHint);
    m_wizard.SetButton(kButtonConfigure, ids::kLabelConfigure, false, false);
    m_wizard.SetButton(kButtonBack, ids::kLabelBack, false, true);
    m_wizard.SetButton(kButtonNext, ids::kLabelNext, true, true);
    m_wizard.SetButton(kButtonCancel, ids::kLabelCancel, true, true);
    m_wizard.SetButton(kButtonSelectAll, ids::kLabelSelectAll, true, true);
    m_wizard.SetButton(kButtonSelectNothing, ids::kLabelSelectNothing, true, true);
    m_wizard.Navigate(m_strUrl);
}

bool CPage4::OnNext(int& page, IPageDocument* document)
{
    m_wizard.m_chosenUpdates.clear();
    auto& found = m_wizard.m_foundUpdates;
    for (const auto& [index, checked] : ReadCheckboxes(document, m_strCheckboxMark)) {
        // An index outside the list was not written by this page.
        if (checked && index >= 0 && static_cast<std::size_t>(index) < found.size()
            && found[static_cast<std::size_t>(index)])
            m_wizard.m_chosenUpdates.push_back(found[static_cast<std::size_t>(index)].get());
    }
    m_wizard.SetButton(kButtonSelectAll, ids::kLabelSelectAll, false, false);
    m_wizard.SetButton(kButtonSelectNothing, ids::kLabelSelectNothing, false, false);
    if (!m_wizard.m_chosenUpdates.empty()) {
        ++page;
    } else {
        m_wizard.m_nCompletionMsg = ids::kNoUpdatesChosen;
        page = 7;
    }
    return true;
}

} // namespace ft
