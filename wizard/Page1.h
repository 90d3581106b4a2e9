/*
 * Welcome page of the wizard: Show writes it, OnNext chooses the following page.
 */
#pragma once
#include "wizard/WizardPage.h"

namespace ft {

// The welcome page.
class CPage1 : public CWizardPage {
public:
    using CWizardPage::CWizardPage;
    ~CPage1() override;
    bool OnNext(int& page, IPageDocument* document) override;
    void Show() override;
};

} // namespace ft
