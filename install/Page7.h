#pragma once
#include "wizard/WizardPage.h"

namespace ft {

// The completion page: how the run ended, and Finish.
class CPage7 : public CWizardPage {
public:
    using CWizardPage::CWizardPage;
    ~CPage7() override;
    bool OnNext(int& page, IPageDocument* document) override;
    void Show() override;
};

// Shown for a page number outside 1 to 7.
class CPageBad : public CWizardPage {
public:
    using CWizardPage::CWizardPage;
    ~CPageBad() override;
    void Show() override;
};

} // namespace ft
