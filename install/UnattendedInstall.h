#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ft {

class CFreshtrackApp;
class UserLog;

// The folder an unattended run downloads into: /var/cache/freshtrack/, made root's with mode
// 0700 when missing. FRESHTRACK_UNATTENDED_CACHE names another (tests), taken only when it is
// a folder of root's that no one else may enter. False with a text naming the folder and the
// cause when the folder cannot be made or anyone but root could reach into it.
bool PrepareUnattendedCache(std::string& folder, std::string& error);

// One line of an unattended run: what happened to a tool (section empty) or one of its items.
struct UnattendedLine {
    enum class Outcome { Installed, Failed, Held, Refused, Current };
    Outcome outcome = Outcome::Held;
    std::string key;     // the tool's registration (installation folder)
    std::string section; // the item, empty for the tool as a whole
    std::string text;    // why, or the installer's exit status
    // "installed\tKEY\tSECTION\tTEXT"; "current\tKEY\t\tnothing is due" for a tool with nothing due
    std::string Format() const;
};

// Installs, as root, the updates due for the tools registered in the common FRC.DAT (all, or
// those in `keys`) whose policy says Unattended=1, outside the policy's quiet hours. Each tool
// is checked as the agent checks it (policy included) in `app`, whose working folder is the
// cache; only a tool with trusted keys is installed, and only items of its verified file that
// carry SHA256 and Bytes. Each installer is downloaded and verified (DownloadAndVerify), then
// runs from a sealed private copy of the bytes hashed against the signed values
// (MakeCheckedCopy), with root's fixed environment, in its folder, for at most
// Config/UnattendedInstallerTimeout seconds (default 3600); one that runs longer is ended.
// Installers of a tool run under the machine's installation lock (InstallLockPath), shared
// with the elevated helper. Every line goes to `say`. True when nothing failed or was refused.
bool RunUnattendedInstall(CFreshtrackApp& app, const std::vector<std::string>& keys, UserLog& log,
                          const std::function<void(const UnattendedLine&)>& say);

// The time limit of one unattended installer, from the common profile.
std::uint32_t UnattendedInstallerTimeout(const CFreshtrackApp& app);

} // namespace ft
