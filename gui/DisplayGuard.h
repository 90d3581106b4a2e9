#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ft {

// Guards the opening of the display (the construction of the Qt application). Qt ends the
// process with a fatal message when no display can be opened, whether none is configured or
// the configured one cannot be reached. While the guard lives, that ends the process instead
// with a text on standard error and `exitCode`. Qt's other messages meanwhile are held back and
// passed on when the guard ends. A `quiet` guard ends the process without a word: another
// process has said it (the agent, for its window's process).
class DisplayGuard {
public:
    // Says `text`, then what Qt said.
    DisplayGuard(std::string text, int exitCode, bool quiet = false);
    // Says only `compose(cause)`: Qt's cause in one phrase ("could not connect to display :9"),
    // without its advice to reinstall or its list of plugins.
    DisplayGuard(std::function<std::string(const std::string& cause)> compose, int exitCode, bool quiet = false);
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

// The cause of a failed display opening in one phrase, from what Qt said before its fatal
// message (`held`) and the fatal message itself.
std::string DisplayFailureCause(const std::vector<std::string>& held, const std::string& fatal);

} // namespace ft
