#pragma once
#include <string>

namespace ft {

class CWizard;
class IPageDocument;

// One page of the wizard: Show writes its file, sets the buttons and navigates; OnNext reads
// the displayed document and decides which page comes next.
class CWizardPage {
public:
    explicit CWizardPage(CWizard& wizard) : m_wizard(wizard) {}
    virtual ~CWizardPage();
    CWizardPage(const CWizardPage&) = delete;
    CWizardPage& operator=(const CWizardPage&) = delete;

    // Sets `page` to the page to show next; false ends the wizard.
    virtual bool OnNext(int& page, IPageDocument* document);
    virtual void Show() = 0;
    // Stops a running worker and waits for it (pages without one have nothing to do).
    virtual void StopWorker() {}
    // Asks a running stage to stop before the wizard resets (pages whose stage has a
    // separate process tell it here).
    virtual void CancelStage() {}

    const std::string& GetPath() const { return m_strPath; }
    // The mark of the check boxes of the page last written (pages with check boxes).
    const std::string& GetCheckboxMark() const { return m_strCheckboxMark; }

protected:
    // Sets m_strPath to the working data folder + `fileName` and m_strUrl to "file://" + it.
    void SetFile(const char* fileName);
    // Head, `body` and tail, written to m_strPath; false when the file cannot be written.
    bool WriteFile(unsigned titleId, const std::string& body, unsigned hintId) const;

    CWizard& m_wizard;
    std::string m_strPath;
    std::string m_strUrl;
    std::string m_strCheckboxMark;
};

} // namespace ft
