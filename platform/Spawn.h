#pragma once
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ft {

// What Spawn starts, and where.
struct SpawnRequest {
    // The arguments, argv[0] included; they reach the program as they are, never through a shell.
    std::vector<std::string> argv;
    // The program: a path, or (programFd >= 0) a descriptor of the file itself, so that a file
    // swapped in under the name since it was checked is not what runs. The descriptor stays
    // open in the child, where the interpreter of a script reads the script through /dev/fd.
    std::string program;
    int programFd = -1;
    // The child's working folder: a path, or (workDirFd >= 0) a descriptor of it; neither
    // means this process's.
    std::string workDir;
    int workDirFd = -1;
    // The child's environment ("NAME=value" each); none means this process's.
    std::optional<std::vector<std::string>> environment;
    // Descriptors of ours the child keeps, at the same numbers (a private channel to it).
    std::vector<int> keepDescriptors;
};

// Starts a program with default signal dispositions, an empty signal mask and no descriptor
// of ours beyond 0-2 (and the program's own, and those asked to be kept). A failure in the child before the program runs
// (its working folder, the exec) comes back through a close-on-exec pipe. Returns 0 and fills
// `pid`, or the errno of the failure.
int Spawn(const SpawnRequest& request, pid_t& pid);

// Waits for a child to end; `status` gets the raw wait status. False when it cannot be waited for.
bool WaitForChild(pid_t pid, int& status);

} // namespace ft
