#pragma once
// How the wizard window fits the screen: its browser area gives way, its buttons stay on screen.

namespace ft {

struct PixelSize {
    int width = 0;
    int height = 0;
};

struct WizardFit {
    int dx = 0;        // change of the window's width, and of its browser area's
    int dy = 0;        // change of the window's height, and of its browser area's
    int leftShift = 0; // move of the buttons that sit at the left (the others move by dx)
};

struct WizardFitInput {
    PixelSize window;        // the window as its template laid it out
    PixelSize browser;       // the browser area as its template laid it out
    PixelSize wantedBrowser; // the browser area the pages are made for
    PixelSize minBrowser;    // the browser area never gets smaller than this
    PixelSize room;          // what the screen leaves for the window, frame excluded
    int leftmostButtonX = 0; // x of the leftmost of the left-hand buttons
    int margin = 0;          // the gap kept at the window's left edge
};

WizardFit FitWizard(const WizardFitInput& in);

} // namespace ft
