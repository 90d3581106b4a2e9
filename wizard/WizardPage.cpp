#include "wizard/WizardPage.h"

#include "config/FreshtrackApp.h"
#include "wizard/PageFile.h"
#include "wizard/Wizard.h"

namespace ft {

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
    return WritePageFile(m_strPath, m_wizard.FormatHeader(titleId) + body + m_wizard.FormatFooter(hintId));
}

} // namespace ft
