#pragma once
#include <sys/types.h>

namespace ft {

// A started helper process (page 6 notices through it that the helper ended early). Defined
// here, where the dialog's services hand it out; install/ starts it.
struct ElevatedProcess {
    pid_t pid = -1;
    bool throughPkexec = false; // its exit codes 126 and 127 are then pkexec's own
};

} // namespace ft
