#pragma once
#include <string>

namespace ft {

// Guards the opening of the display (the construction of the Qt application). Qt ends the
// process with a fatal message when no display can be opened, whether none is configured or
// the configured one cannot be reached. While the guard lives, that ends the process instead
// with `text`, followed by what Qt said, on standard error, and `exitCode`. Qt's other
// messages meanwhile are held back and passed on when the guard ends. A `quiet` guard ends the
// process without a word: another process has said it (the agent, for its window's process).
class DisplayGuard {
public:
    DisplayGuard(std::string text, int exitCode, bool quiet = false);
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

} // namespace ft
