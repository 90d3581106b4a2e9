#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace ft {

// Splits a Params value into words as a POSIX shell would (blanks separate; single and double
// quotes group; backslash escapes outside single quotes) but without any expansion,
// substitution, globbing, redirection or command separation: "$HOME", ";" or "`x`" stay literal
// text. False with a text for an unbalanced quote.
bool SplitParams(const std::string& params, std::vector<std::string>& words, std::string& error);

// Runs argv = [path] + words(params) with posix_spawn (never a shell), working directory = the
// folder of `path`, the environment of this process, and waits for it to end. False (thread last
// error = the errno, or EINVAL for bad Params) when it cannot be started. `exitStatus` gets the
// raw wait status.
bool RunInstallerAndWait(const std::string& path, const std::string& params, int& exitStatus);

// Starts `program` (argv[0] included in `argv`) with posix_spawn in `workDir` (empty: this
// process's) and `envp`, with default signal dispositions, an empty signal mask and only
// descriptors 0-2 inherited. Returns 0 and fills `pid`, or the errno of the failure.
int SpawnProgram(const std::string& program, const std::vector<std::string>& argv, const std::string& workDir,
                 char* const envp[], pid_t& pid);

// Waits for a child to end; `status` gets the raw wait status. False when it cannot be waited for.
bool WaitForChild(pid_t pid, int& status);

} // namespace ft
