/*
 * Maps a stage page number to a new page bound to the wizard: 5, 6 and 7 to their pages, 8 to the
 * error page, and anything else to null.
 */
#include "install/StagePages.h"

#include "install/Page5.h"
#include "install/Page6.h"
#include "install/Page7.h"

namespace ft {

std::unique_ptr<CWizardPage> MakeStagePage(int number, CWizard& wizard)
{
    switch (number) {
    case 5:
        return std::make_unique<CPage5>(wizard);
    case 6:
        return std::make_unique<CPage6>(wizard);
    case 7:
        return std::make_unique<CPage7>(wizard);
    case 8:
        return std::make_unique<CPageBad>(wizard);
    default:
        return nullptr;
    }
}

} // namespace ft
