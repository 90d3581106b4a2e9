#pragma once
#include "wizard/ElevatedProcess.h"

#include <string>

namespace ft {

// The helper beside the running executable: ExecutableDir() + "freshtrack-elv".
std::string HelperPath();

// Starts the helper with `parameters` (for example the double-quoted path of
// "ExecUpdater.dat", or "-config"), split into words with SplitParams: through
// `/usr/bin/pkexec HELPER ARGS...`, or the helper directly when this process already runs as
// root. With `wait`, waits for it to end; without, returns at once and fills `process` when
// given. False with the thread's last error set when it cannot be started (a missing helper
// or a missing pkexec: ENOENT); after a wait through pkexec, also when the user dismissed
// the prompt (ECANCELED) or was not authorised (EACCES).
bool LaunchElevatedHelper(const std::string& parameters, bool wait, ElevatedProcess* process);

// True once the process has ended (it is reaped; `status` gets the wait status); false while
// it runs. A process that was never started or was already reaped counts as ended, with
// `status` untouched.
bool ElevatedProcessEnded(ElevatedProcess& process, int& status);

namespace detail {

// What LaunchElevatedHelper starts and how; tests point it at other programs.
struct HelperLaunch {
    std::string helper;                     // absolute path of the helper
    std::string pkexec = "/usr/bin/pkexec"; // the elevation front end
    bool direct = false;                    // already root: start the helper itself
};

// The launch as the product does it, from HelperPath() and the effective user.
HelperLaunch DefaultHelperLaunch();

bool LaunchHelper(const HelperLaunch& how, const std::string& parameters, bool wait, ElevatedProcess* process);

} // namespace detail
} // namespace ft
