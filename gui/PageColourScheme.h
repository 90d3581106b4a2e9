#pragma once

class QPalette;

namespace ft {

// Whether a palette is a dark one: its window text is lighter than its window.
bool IsDarkPalette(const QPalette& palette);

// Lets the wizard's pages follow a dark desktop. Qt WebEngine 6.4 does not answer
// "prefers-color-scheme" from the application's palette, so when the palette is dark (or the
// desktop says dark), this asks the engine for its dark scheme through its command-line
// switches. It must run after the application object exists and before the first page is
// shown, as the engine reads its switches once; it adds to any switches already set.
// Answers whether the dark scheme was asked for.
bool FollowDesktopColourScheme();

} // namespace ft
