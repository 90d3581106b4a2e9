/*
 * Keeps one installer per update identifier in a folder of the working data folder, next to a text
 * record of the form "<sha256 hex> <byte count>". KeepInstaller copies and hashes the installer in
 * one pass into a hidden temporary file, compares the hash with the one given, writes the record
 * and then renames the copy into place. Every failure after the identifier check removes the
 * previous kept pair. FindKeptInstaller reads one record back, and ListKeptInstallers finds
 * records by their suffix and reads each one through FindKeptInstaller.
 */
#include "transfer/KeptInstaller.h"

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"
#include "transfer/FileDigest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ft {

namespace {

constexpr const char* kRecordSuffix = ".sha256";

std::string FolderIn(const std::string& workDir)
{
    return workDir + kKeptInstallersFolder;
}

void RemoveKept(const std::string& folder, const std::string& rplId)
{
    // The record goes first, and a file left without its record is not found by FindKeptInstaller.
    // Failures of both removals are ignored.
    unlink((folder + rplId + kRecordSuffix).c_str());
    unlink((folder + rplId).c_str());
}

} // namespace

bool IsKeepableRplId(const std::string& rplId)
{
    // The leading-'.' rule also rules out "." and "..". It also keeps identifiers apart from the
    // hidden ".<id>.XXXXXX" temporary files made in the same folder.
    if (rplId.empty() || rplId.size() > 200 || rplId[0] == '.')
        return false;
    // A NUL inside the string would cut the name short once it is passed as c_str().
    return rplId.find('/') == std::string::npos && rplId.find('\0') == std::string::npos;
}

bool KeepInstaller(const std::string& workDir, const std::string& rplId, const std::string& installerPath,
                   const std::string& sha256, std::string& errorText)
{
    if (!IsKeepableRplId(rplId)) {
        errorText = "The update identifier \"" + rplId + "\" cannot name a kept installer.";
        return false;
    }
    const std::string folder = FolderIn(workDir);
    // A folder that already exists is accepted.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        errorText = "Cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then rejects.
    const UniqueFd in(open(installerPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!in.Valid() || fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errorText = "Cannot read " + installerPath + ": " + (in.Valid() ? "not a regular file" : std::strerror(errno));
        RemoveKept(folder, rplId);
        return false;
    }
    // mkostemp replaces the trailing six X's with a unique suffix and creates the file
    // exclusively.
    std::string temp = folder + "." + rplId + ".XXXXXX";
    UniqueFd out(mkostemp(temp.data(), O_CLOEXEC));
    if (!out.Valid()) {
        errorText = "Cannot write in " + folder + ": " + std::strerror(errno);
        RemoveKept(folder, rplId);
        return false;
    }
    // Every later failure removes both the temporary file and the previously kept pair.
    const auto fail = [&](std::string text) {
        unlink(temp.c_str());
        RemoveKept(folder, rplId);
        errorText = std::move(text);
        return false;
    };
    // Copied and hashed in one pass: what is kept is what was checked, or nothing.
    DigestAccumulator digest;
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = read(in.Get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("Cannot read " + installerPath + ": " + std::strerror(errno));
        if (n == 0)
            break;
        digest.Update(buf.data(), static_cast<std::size_t>(n));
        if (!WriteAll(out.Get(), std::string_view(buf.data(), static_cast<std::size_t>(n))))
            return fail("Cannot write " + temp + ": " + std::strerror(errno));
    }
    Sha256 hash{};
    std::uint32_t crc = 0;
    const std::uint64_t bytes = digest.Bytes();
    digest.Finish(hash, crc);
    Sha256 expected{};
    // An expected hash that does not parse is refused the same way as a mismatch.
    if (!ParseSha256(sha256, expected) || hash != expected)
        return fail(installerPath + " changed after it was verified; it is not kept.");
    // The mode and the data are made durable before the file can be renamed into place.
    if (fchmod(out.Get(), 0600) != 0 || fsync(out.Get()) != 0)
        return fail("Cannot write " + temp + ": " + std::strerror(errno));
    // The record goes first: a record with the older file fails the hash and is not used.
    const std::string record = Sha256Text(hash) + " " + std::to_string(bytes) + "\n";
    if (!ReplaceFileAtomically(folder + rplId + kRecordSuffix, record, nullptr, true)
        || rename(temp.c_str(), (folder + rplId).c_str()) != 0)
        return fail("Cannot keep the installer in " + folder + ": " + std::strerror(errno));
    return true;
}

bool FindKeptInstaller(const std::string& workDir, const std::string& rplId, KeptInstaller& kept)
{
    if (!IsKeepableRplId(rplId))
        return false;
    const std::string folder = FolderIn(workDir);
    // Only the record is read here. The kept file itself is not opened, and its path is derived
    // from the identifier.
    const UniqueFd fd(open((folder + rplId + kRecordSuffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid())
        return false;
    // At most 127 bytes are read, and the zeroed buffer keeps the text NUL-terminated for sscanf.
    char text[128] = {};
    const ssize_t n = read(fd.Get(), text, sizeof text - 1);
    if (n <= 0)
        return false;
    char hex[65] = {};
    unsigned long long bytes = 0;
    Sha256 hash{};
    // %64s stops after 64 characters, which fills hex apart from its terminator. ParseSha256 then
    // rejects anything that is not a hash, and Sha256Text writes it back in its own form.
    if (std::sscanf(text, "%64s %llu", hex, &bytes) != 2 || !ParseSha256(hex, hash))
        return false;
    kept.rplId = rplId;
    kept.path = folder + rplId;
    kept.sha256 = Sha256Text(hash);
    kept.bytes = bytes;
    return true;
}

std::vector<KeptInstaller> ListKeptInstallers(const std::string& workDir)
{
    std::vector<KeptInstaller> list;
    DIR* dir = opendir(FolderIn(workDir).c_str());
    if (!dir)
        return list;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        const std::size_t suffix = std::strlen(kRecordSuffix);
        // The name must be longer than the suffix, so an entry named just ".sha256" is skipped.
        // FindKeptInstaller then drops names that are not keepable identifiers.
        if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kRecordSuffix) != 0)
            continue;
        KeptInstaller kept;
        if (FindKeptInstaller(workDir, name.substr(0, name.size() - suffix), kept))
            list.push_back(kept);
    }
    closedir(dir);
    // The list is sorted because readdir returns entries in no set order.
    std::sort(list.begin(), list.end(),
              [](const KeptInstaller& a, const KeptInstaller& b) { return a.rplId < b.rplId; });
    return list;
}

} // namespace ft
