/*
 * Builds the HTML paragraphs a page shows for an application whose update information could not be
 * read: the name it goes by, the failure and its cause, and when its check last succeeded. Text
 * from outside is sanitized or escaped before it joins the markup.
 */
#include "wizard/CheckFailure.h"
#include "resources/ResourceIds.h"

#include "catalogue/CheckTimes.h"
#include "catalogue/Retrieval.h"
#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "config/RegisteredApp.h"
#include "resources/StringFormat.h"
#include "wizard/HtmlSanitizer.h"

namespace ft {

std::string CheckDisplayName(CFreshtrackApp& app, const std::string& key)
{
    CRegisteredApp record;
    auto apps = app.GetAppList(false);
    // A record that does not load, or has an empty name, leaves the key as the name.
    if (apps && apps->LoadApp(key, &record) && !record.GetName().empty())
        return record.GetName();
    return key;
}

std::string CheckFailureParagraph(const std::string& name, const std::string& message, const CheckOutcome& outcome)
{
    std::string paragraph = FormatString(ids::kInfoUnreadable, SanitizeHtml(name).c_str());
    // A failure recorded in the outcome takes precedence and is plain text, so it is escaped;
    // otherwise the message is markup and is sanitized.
    const std::string cause = outcome.failed ? EscapeHtmlAttribute(outcome.failure) : SanitizeHtml(message);
    // The prefix test avoids a doubled break: a cause starting "<br>" is used as is, while "Timed
    // out" becomes "<br>Timed out".
    const std::string line = (cause.rfind("<br", 0) == 0 ? "" : "<br>") + cause;
    const std::string close = "</p>";
    // When the sentence ends with </p>, the cause goes inside that paragraph, just before the
    // close; otherwise it follows in a paragraph of its own.
    if (paragraph.size() >= close.size()
        && paragraph.compare(paragraph.size() - close.size(), close.size(), close) == 0)
        paragraph.insert(paragraph.size() - close.size(), line);
    else
        paragraph += "<p>" + cause + "</p>";
    return paragraph;
}

std::string LastSuccessParagraph(CFreshtrackApp& app, const std::string& key, const std::string& name)
{
    CRegisteredApp record;
    auto apps = app.GetAppList(false);
    // When the list or the record cannot be loaded, this is 0, which reads as never checked.
    const std::int64_t when =
        apps && apps->LoadApp(key, &record) ? LastSuccessfulCheck(app.Folders(), record.GetRplId()) : 0;
    const std::string shownName = SanitizeHtml(name);
    if (when <= 0)
        return FormatString(ids::kNeverCheckedOk, shownName.c_str());
    return FormatString(ids::kLastSuccessfulCheck, shownName.c_str(), LocalTimeText(when).c_str());
}

} // namespace ft
