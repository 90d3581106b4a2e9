#pragma once
#include <string>

namespace ft {

struct ElevatedProcess;

// Why administrator rights could not be had for the helper, and the one sentence (plain text,
// in the user's language) that says so with what to do.
enum class ElevationFailure {
    None,
    NoSystemBus,   // pkexec cannot reach polkit: the system bus is not running
    Dismissed,     // the prompt was cancelled or closed (pkexec 126)
    NotGranted,    // no authentication agent answered, or the user may not (pkexec 127)
    HelperMissing, // the helper or pkexec could not be found or run
    Other,
};

// From the thread's last error after a launch that returned false.
ElevationFailure ElevationFailureOfLaunchError(int err);
// From the wait status of a helper started without waiting that ended before it reported
// anything: pkexec's own codes through pkexec, None otherwise.
ElevationFailure ElevationFailureOfExit(const ElevatedProcess& process, int waitStatus);
// Whether a connection to the system bus at its standard socket can be made.
bool SystemBusReachable();

// The sentence; `cause` is the system's text for HelperMissing and Other.
std::string ElevationFailureText(ElevationFailure failure, const std::string& cause = {});

} // namespace ft
