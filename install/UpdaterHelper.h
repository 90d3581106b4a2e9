#pragma once
#include "install/UpdaterHelperCopy.h"

#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ft {

// Exit codes of the helper program.
inline constexpr int kHelperOk = 0;      // went through the list (or stopped on a cancel)
inline constexpr int kHelperRefused = 1; // refused the list or could not follow the hand-off
inline constexpr int kHelperUsage = 2;   // bad arguments, or a mode that is not available

// Who the helper works for, and where.
struct HelperContext {
    uid_t uid = 0; // the invoking user; files the helper writes as root are given to them
    gid_t gid = 0; // their primary group
    std::string home;
    std::string workDir; // their working data folder, ending with '/'
    std::string rplPath; // the configured RPL_Path, empty when none
    // The account whose installers in the update folder are trusted besides root's and the
    // user's (a network folder's service account), from Config/TrustedFolderOwner.
    std::optional<uid_t> trustedFolderOwner;
    // Why a TrustedFolderOwner setting is not used, said when the list is run; empty when none.
    std::string settingsWarning;
    // Root acting for another user through pkexec: installers get root's home, a fixed PATH and
    // the locale, nothing else of the user's session.
    bool elevated = false;
    // The machine's installation lock (InstallLockPath), held while the list runs; empty: none.
    std::string installLock;
    // Where private copies of installers may be made (tests make memory copies unusable).
    MemoryCopies memoryCopies = MemoryCopies::Usable;
};

// The invoking user is PKEXEC_UID when set (pkexec sets it and clears the environment, so
// their folder is HOME/.local/share/... of their password entry), else the real uid with the
// folders of this environment. RPL_Path comes from Config/RPL_Path of the common
// Freshtrack.INI; TrustedFolderOwner from the same section, used only when that file is root's
// and no one else may write it (checked on the descriptor read). Without PKEXEC_UID (tests,
// never through pkexec), FRESHTRACK_ELV_MEMORY_COPIES=refused or =not-executable makes memory
// copies unusable, as some kernels' settings do, to reach the private folder instead.
bool ResolveHelperContext(HelperContext& context, std::string& error);

// Runs the installers listed in `execFile` ("ExecUpdater.dat" directly inside the working
// folder) in index order, writing "UpdateProgress.dat" after each and stopping when
// "CancelUpdate.dat" asks for it. Entries that are refused or fail are reported on `err` and
// count as finished. Returns an exit code.
// Only what the user asked for runs: the working folder is reached from "/" following only
// links that root alone can have made (OpenFolderFromRoot) and belongs to the user or root, not
// writable by others; the list and the installers in that folder are regular files of the
// user's or root's that neither their group nor others may write, checked on the descriptor
// that is then read or executed. Installers in the update folder (RPL_Path) must be the user's,
// root's or the trusted folder owner's, writable by no one else, and list their SHA256.
// An entry with "SHA256%03lu" (and "Bytes%03lu") runs a private copy of the installer (sealed
// memory, else a root-only folder), made while hashing it, and only when its hash (and size)
// are the listed ones: a file changed or swapped after the agent verified it is refused,
// naming both hashes.
int RunUpdaterList(const HelperContext& context, const std::string& execFile, std::ostream& err);

// The environment an installer run as root gets: root's own home and name, a fixed PATH and the
// locale (plain values only), nothing else of the caller's.
std::vector<std::string> RootInstallerEnvironment();

// The helper program's hand-off mode: `args` without the program name; messages go to `err`.
// "-config" (the settings mode, which the program runs itself) is refused here.
int RunUpdaterHelper(const std::vector<std::string>& args, std::ostream& err);

} // namespace ft
