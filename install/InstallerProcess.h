#pragma once
#include <string>
#include <vector>

namespace ft {

// Splits a Params value into words as a POSIX shell would (blanks separate; single and double
// quotes group; backslash escapes outside single quotes) but without any expansion,
// substitution, globbing, redirection or command separation: "$HOME", ";" or "`x`" stay literal
// text. False with a text for an unbalanced quote.
bool SplitParams(const std::string& params, std::vector<std::string>& words, std::string& error);

// Runs argv = [path] + words(params) (never through a shell), in the folder of `path`, with
// the environment of this process, and waits for it to end. False (thread last error = the
// errno, or EINVAL for bad Params) when it cannot be started. `exitStatus` gets the raw wait
// status.
bool RunInstallerAndWait(const std::string& path, const std::string& params, int& exitStatus);

// How a waited-for process ended, from its raw wait status: "exit code N", "killed by signal
// N (NAME)", or "status unknown" when it could not be waited for (-1).
std::string ExitStatusText(int waitStatus);

} // namespace ft
