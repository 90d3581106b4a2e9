/*
 * Turns each way a launch of the elevated helper can fail into an ElevationFailure and the
 * sentence shown for it. Errors from a launch and pkexec's exit codes from a helper started
 * without waiting are mapped separately. Both send pkexec's "not authorised" through a probe of
 * the system bus socket, which tells a missing polkit apart from a refusal. ElevationFailureText
 * then picks the localized sentence and adds the system's text where there is one.
 */
#include "install/ElevationFailure.h"

#include "install/ElevatedLaunch.h"
#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ft {

namespace {

// pkexec's own exit codes when it did not run the program.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// pkexec answers 127 both without polkit and without permission; only the bus tells them apart.
ElevationFailure NotAuthorised()
{
    return SystemBusReachable() ? ElevationFailure::NotGranted : ElevationFailure::NoSystemBus;
}

} // namespace

bool SystemBusReachable()
{
    // pkexec, a setuid program, looks only at the standard address.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    static constexpr char kPath[] = "/run/dbus/system_bus_socket";
    // sizeof kPath includes the terminating NUL, which fits easily in sun_path; the zeroed address
    // would end the path anyway.
    std::memcpy(address.sun_path, kPath, sizeof kPath);
    int rc;
    do {
        // Retried only on EINTR; any other failure, such as no socket file or no listener, counts
        // as unreachable.
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    close(fd);
    return rc == 0;
}

// Takes the error the launch left: ECANCELED and EACCES come from pkexec's own codes after a wait,
// while ENOENT and ENOEXEC count as a helper that cannot be found or run.
ElevationFailure ElevationFailureOfLaunchError(int err)
{
    switch (err) {
    case ECANCELED:
        return ElevationFailure::Dismissed;
    case EACCES:
        return NotAuthorised();
    case ENOENT:
    case ENOEXEC:
        return ElevationFailure::HelperMissing;
    default:
        return ElevationFailure::Other;
    }
}

ElevationFailure ElevationFailureOfExit(const ElevatedProcess& process, int waitStatus)
{
    // A helper started directly as root has no pkexec codes, and one ended by a signal has no exit
    // code, so neither case is put down to elevation.
    if (!process.throughPkexec || !WIFEXITED(waitStatus))
        return ElevationFailure::None;
    if (WEXITSTATUS(waitStatus) == kPkexecDismissed)
        return ElevationFailure::Dismissed;
    if (WEXITSTATUS(waitStatus) == kPkexecNotAuthorised)
        return NotAuthorised();
    return ElevationFailure::None;
}

std::string ElevationFailureText(ElevationFailure failure, const std::string& cause)
{
    switch (failure) {
    case ElevationFailure::None:
        break;
    case ElevationFailure::NoSystemBus:
        return FormatString(ids::kElevationNoSystemBus);
    case ElevationFailure::Dismissed:
        return FormatString(ids::kElevationDismissed);
    case ElevationFailure::NotGranted:
        return FormatString(ids::kElevationNotGranted);
    case ElevationFailure::HelperMissing:
        return FormatString(ids::kElevationHelperMissing, cause.c_str());
    case ElevationFailure::Other:
        return FormatString(ids::kElevationOther, cause.c_str());
    }
    // Reached for None and for any value outside the enumerators.
    return {};
}

} // namespace ft
