#pragma once
#include "wizard/WizardPage.h"

#include <memory>

namespace ft {

class CWizard;

// The wizard's pages of the download and installation stages, the completion page (7) and
// the error page (8); null for any other number. Handed to the wizard by whoever builds it.
std::unique_ptr<CWizardPage> MakeStagePage(int number, CWizard& wizard);

} // namespace ft
