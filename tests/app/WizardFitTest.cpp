#include "app/WizardFit.h"

#include <gtest/gtest.h>

#include <string>

using namespace ft;

namespace {

// The wizard as its template lays it out with a common desktop font: a 621 x 375 browser area
// in a 621 x 415 window whose left-hand buttons start at 110 and whose Cancel button ends 9
// pixels from the right edge.
WizardFitInput Wizard(PixelSize room)
{
    WizardFitInput in;
    in.window = {621, 415};
    in.browser = {621, 375};
    in.wantedBrowser = {621, 406};
    in.minBrowser = {320, 160};
    in.room = room;
    in.leftmostButtonX = 110;
    in.margin = 9;
    return in;
}

struct FitCase {
    const char* name;
    PixelSize room;
    WizardFit expected;
    // The room holds the window at its smallest browser area; else that area holds and the
    // window goes past the room.
    bool fits;
};

} // namespace

TEST(WizardFit, TheBrowserAreaGivesWayAndTheButtonsStayInside)
{
    const FitCase cases[] = {
        // Room enough: the browser area gets the size the pages are made for.
        {"large screen", {1900, 1000}, {0, 31, 0}, true},
        {"exactly enough", {621, 446}, {0, 31, 0}, true},
        // 1024 x 768 at scale factor 2 leaves 512 x 384 logical pixels, less the frame.
        {"scale 2 on 1024x768", {496, 352}, {-125, -63, -101}, true},
        {"one pixel short", {620, 445}, {-1, 30, -1}, true},
        // The smallest room that still holds the smallest browser area.
        {"smallest that fits", {320, 200}, {-301, -215, -101}, true},
        // Smaller than the smallest browser area: that area holds, the window goes past the room.
        {"tiny screen", {200, 100}, {-301, -215, -101}, false},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WizardFitInput in = Wizard(c.room);
        const WizardFit fit = FitWizard(in);
        EXPECT_EQ(fit.dx, c.expected.dx);
        EXPECT_EQ(fit.dy, c.expected.dy);
        EXPECT_EQ(fit.leftShift, c.expected.leftShift);
        // Whatever fits: the window and every button stay within the room, the left-hand buttons
        // keep the margin, and the browser area never drops below its smallest size.
        if (c.fits) {
            EXPECT_LE(in.window.width + fit.dx, c.room.width);
            EXPECT_LE(in.window.height + fit.dy, c.room.height);
        } else {
            EXPECT_EQ(in.browser.width + fit.dx, in.minBrowser.width);
            EXPECT_EQ(in.browser.height + fit.dy, in.minBrowser.height);
        }
        EXPECT_GE(in.leftmostButtonX + fit.leftShift, in.margin);
        EXPECT_GE(in.browser.width + fit.dx, in.minBrowser.width);
        EXPECT_GE(in.browser.height + fit.dy, in.minBrowser.height);
    }
}
