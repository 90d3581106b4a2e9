#pragma once

namespace ft {

// Lets a screen reader reach the wizard's pages. Qt WebEngine 6.4 builds the pages'
// accessibility tree only when its engine is told to at its start; Qt's own accessibility
// being active then (a reader on the accessibility bus, or QT_LINUX_ACCESSIBILITY_ALWAYS_ON)
// is not enough. When it is active, this adds the engine's switch to its command-line switches.
// It must run after the application object exists and before the first page is shown; it adds
// to any switches already set. Answers whether the switch was asked for.
bool FollowDesktopAccessibility();

} // namespace ft
