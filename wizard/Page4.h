#pragma once
#include "wizard/WizardPage.h"

namespace ft {

// The applicable updates, each with a check box; mandatory ones ticked and locked.
class CPage4 : public CWizardPage {
public:
    using CWizardPage::CWizardPage;
    ~CPage4() override;
    bool OnNext(int& page, IPageDocument* document) override;
    void Show() override;
};

} // namespace ft
