#include "app/WizardFit.h"

#include <algorithm>

namespace ft {

namespace {

// The change of one dimension: what the pages want, unless the screen has less room; never
// below the smallest browser area.
int Change(int window, int browser, int wanted, int smallest, int room)
{
    const int change = wanted - browser;
    if (window + change <= room)
        return change;
    return std::max(room - window, std::min(smallest, wanted) - browser);
}

} // namespace

WizardFit FitWizard(const WizardFitInput& in)
{
    WizardFit fit;
    fit.dx = Change(in.window.width, in.browser.width, in.wantedBrowser.width, in.minBrowser.width, in.room.width);
    fit.dy = Change(in.window.height, in.browser.height, in.wantedBrowser.height, in.minBrowser.height, in.room.height);
    // The right-hand buttons follow the right edge. The left-hand ones follow it too, as far as
    // the margin lets them, so that on a narrow screen the two groups close up rather than overlap.
    fit.leftShift = fit.dx >= 0 ? fit.dx : std::max(fit.dx, std::min(0, in.margin - in.leftmostButtonX));
    return fit;
}

} // namespace ft
