#pragma once
#include "wizard/WizardPage.h"

namespace ft {

// The list of registered applications, each with a check box.
class CPage2 : public CWizardPage {
public:
    using CWizardPage::CWizardPage;
    ~CPage2() override;
    bool OnNext(int& page, IPageDocument* document) override;
    void Show() override;
};

} // namespace ft
