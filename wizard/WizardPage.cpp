#include "wizard/WizardPage.h"

#include "config/FreshtrackApp.h"
#include "platform/LastError.h"
#include "platform/UserLog.h"
#include "transfer/ErrorText.h"
#include "wizard/HtmlSanitizer.h"
#include "wizard/PageFile.h"
#include "wizard/Wizard.h"

#include <cerrno>

namespace ft {

namespace {

// The most a page shown without its file may hold: the browser takes it as a data URL of at
// most 2 MiB, in which a byte may take three.
constexpr std::size_t kMaxUnwrittenPage = 600 * 1024;

} // namespace

CWizardPage::~CWizardPage() = default;

bool CWizardPage::OnNext(int& page, IPageDocument*)
{
    ++page;
    return true;
}

void CWizardPage::SetFile(const char* fileName)
{
    m_strPath = m_wizard.App().GetWorkDir() + fileName;
    m_strUrl = "file://" + m_strPath;
}

bool CWizardPage::WriteFile(unsigned titleId, const std::string& body, unsigned hintId) const
{
    const std::string head = m_wizard.FormatHeader(titleId);
    const std::string tail = m_wizard.FormatFooter(hintId);
    if (WritePageFile(m_strPath, head + body + tail)) {
        m_wizard.SetUnwrittenPage(m_strUrl, {});
        return true;
    }
    std::string cause;
    const bool folderMissing = GetLastErrorRecord().code == ENOENT;
    FormatLastError(cause);
    // A folder that start-up could not make is missing for the reason it gave: said alike here.
    if (folderMissing)
        for (const CFreshtrackApp::InitFailure& f : m_wizard.App().GetInitFailures())
            if (!f.object.empty() && !f.cause.empty() && m_strPath.rfind(f.object, 0) == 0) {
                cause = f.cause;
                break;
            }
    // The page is still shown, from memory, with what went wrong above its own text: the
    // wizard goes on, and the user sees why rather than an empty window.
    std::string note = "<p><b>"
        + EscapeHtmlAttribute("Freshtrack cannot write the page file " + m_strPath + ": " + cause)
        + ".</b><br>Checks and downloads need its data folder to be writable.";
    const std::string logPath = UserLogPath();
    if (!logPath.empty())
        note += " Failures are recorded in " + EscapeHtmlAttribute(logPath) + ".";
    note += "</p>\n";
    std::string html = head + note + body + tail;
    if (html.size() > kMaxUnwrittenPage)
        html = head + note + tail;
    if (m_wizard.SetUnwrittenPage(m_strUrl, std::move(html)))
        UserLog().Append(LogKind::Failure, {}, m_strPath, "cannot write the page: " + cause);
    return false;
}

} // namespace ft
