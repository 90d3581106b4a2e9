#pragma once
// The installer of a signed update this user last installed, kept per tool so that the next
// update can be rebuilt from it with a small patch. One per tool (RPL_ID), replaced by the
// next, in "KeptInstallers/" of the working data folder: the file under the tool's RPL_ID and
// "<RPL_ID>.sha256" with the SHA-256 and size it had when it was kept. Only the bytes a signed
// file described are kept; they are hashed again before a patch is applied to them.
#include <cstdint>
#include <string>
#include <vector>

namespace ft {

constexpr const char* kKeptInstallersFolder = "KeptInstallers/";

struct KeptInstaller {
    std::string rplId;
    std::string path;   // the kept bytes
    std::string sha256; // as recorded when kept (64 lower-case hexadecimal digits)
    std::uint64_t bytes = 0;
};

// Whether an RPL_ID can name a kept installer: a plain file name (no '/', not "." or "..",
// not empty, no NUL, no leading '.', at most 200 bytes), so that it stays in the folder.
bool IsKeepableRplId(const std::string& rplId);

// Keeps a copy of `installerPath` for `rplId` under `workDir`, replacing the one kept before,
// only when the copy's bytes have the SHA-256 `sha256` that was verified before the installer
// ran. The copy is made beside the kept file and renamed over it with its record. False with a
// text naming the file and the cause; the previous kept installer is then removed, as it is no
// longer what the user has installed.
bool KeepInstaller(const std::string& workDir, const std::string& rplId, const std::string& installerPath,
                   const std::string& sha256, std::string& errorText);

// The kept installer of `rplId` as recorded; false when none is kept (or its record is unsound).
bool FindKeptInstaller(const std::string& workDir, const std::string& rplId, KeptInstaller& kept);

// Every kept installer with its record, in the order of their RPL_IDs.
std::vector<KeptInstaller> ListKeptInstallers(const std::string& workDir);

} // namespace ft
