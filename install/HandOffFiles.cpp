/*
 * Writes and reads the files through which the agent and the elevated helper talk: the installer
 * list "ExecUpdater.dat", the progress and outcome file "UpdateProgress.dat" and the cancel flag
 * "CancelUpdate.dat". The agent fills HandOffEntry values with SetEntryDigest and writes them as
 * indexed keys with WriteExecUpdater. The list is read back through ExecUpdaterList, and
 * CheckListedFile judges each named file. FormatUpdateProgress builds the progress text, which the
 * agent polls with ReadUpdateProgress and ReadInstallerOutcomes, and WriteCancelUpdate asks for a
 * stop. Opening, reading and writing that may meet the other side replacing a file are retried up
 * to five times, 50 ms apart.
 */
#include "install/HandOffFiles.h"

#include "catalogue/UpdateItem.h"
#include "platform/FileSystem.h"
#include "platform/IniDocument.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "platform/TextCodec.h"
#include "transfer/FileDigest.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ft {

namespace {

constexpr int kAttempts = 5;
constexpr auto kRetryDelay = std::chrono::milliseconds(50);

// The helper may be replacing the file at this moment; a short pause usually clears it.
void PauseBeforeRetry(int attempt)
{
    // No pause follows the last attempt, so five attempts wait at most four times, 200 ms in all.
    if (attempt + 1 < kAttempts)
        std::this_thread::sleep_for(kRetryDelay);
}

// Longest first line looked at; the helper writes a few bytes.
constexpr std::size_t kMaxLine = 4096;

// Reads from offset 0 up to the first line break (or kMaxLine bytes). False on a read error.
bool ReadFirstLine(int fd, std::string& line)
{
    line.clear();
    char buf[512];
    off_t offset = 0;
    // pread uses an explicit offset and leaves the descriptor's position alone, so a retry with
    // the same descriptor starts again at byte 0.
    while (line.size() < kMaxLine) {
        ssize_t n = pread(fd, buf, sizeof buf, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // End of file before any line break makes the whole content the line, which may be empty.
        if (n == 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
        offset += n;
        if (line.find('\n') != std::string::npos)
            break;
    }
    // Bytes read past the break are cut off: "Progress=3\r\nResult000=installed" becomes
    // "Progress=3\r", and ParseProgressLine removes the '\r'.
    if (auto nl = line.find('\n'); nl != std::string::npos)
        line.resize(nl);
    return true;
}

// Takes write permission from the group and others of a regular file of ours; true when it has
// none (a missing file counts as a failure only when `required`).
bool NarrowToOwnerWrites(const std::string& path, bool required)
{
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link, like any other file that is not regular,
    // is left as it is and counts as success.
    if (lstat(path.c_str(), &st) != 0)
        return !required;
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    // Only the owner may change the mode; the 07755 mask clears just the group and other write
    // bits and keeps the rest, so 0664 becomes 0644.
    return st.st_uid == geteuid() && chmod(path.c_str(), st.st_mode & 07755) == 0;
}

} // namespace

void SetEntryDigest(HandOffEntry& entry, const CUpdateItem& item)
{
    // Cleared first, so an entry reused from another item keeps no earlier hash or size.
    entry.sha256.clear();
    entry.bytes = 0;
    Sha256 hash{};
    // Trust goes in this order: the verified download, then the signed values, then hashing the
    // file as it is now. A signed hash without a signed size gives bytes 0, meaning no size.
    if (ParseSha256(item.GetVerifiedSha256(), hash)) {
        entry.sha256 = Sha256Text(hash);
        entry.bytes = item.GetVerifiedBytes();
    } else if (ParseSha256(item.GetSha256(), hash)) {
        entry.sha256 = Sha256Text(hash);
        entry.bytes = item.HasBytes() ? item.GetBytes() : 0;
    } else if (std::uint32_t crc = 0; FileDigest(entry.file, hash, crc, entry.bytes) == 0) {
        entry.sha256 = Sha256Text(hash);
    }
}

std::string IndexedKey(const char* prefix, std::size_t index)
{
    char key[32];
    // %03lu pads to at least three digits and grows beyond them: index 7 gives "File007" and 1234
    // gives "File1234". 32 bytes hold the longest prefix used here with any 64-bit index.
    std::snprintf(key, sizeof key, "%s%03lu", prefix, static_cast<unsigned long>(index));
    return key;
}

bool WriteExecUpdater(const std::string& path, const std::vector<HandOffEntry>& entries)
{
    // One replacement of the file: the helper never reads half a list.
    profile::Transaction list(path);
    // Keys use the entry's position in the vector, absent entries included, so the indices are the
    // ones requiredEntries refers to.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HandOffEntry& e = entries[i];
        if (!e.present)
            continue;
        if (!list.WriteString(kUpdaterInfoSection, IndexedKey("File", i), e.file)
            || !list.WriteString(kUpdaterInfoSection, IndexedKey("Params", i), e.params))
            return false;
        // Written, or removed: a hash or size left from an earlier list at this index would
        // refuse an installer it was never computed for.
        if (!(e.sha256.empty() ? list.DeleteKey(kUpdaterInfoSection, IndexedKey("SHA256", i))
                               : list.WriteString(kUpdaterInfoSection, IndexedKey("SHA256", i), e.sha256))
            || !(e.bytes == 0 ? list.DeleteKey(kUpdaterInfoSection, IndexedKey("Bytes", i))
                              : list.WriteString(kUpdaterInfoSection, IndexedKey("Bytes", i), std::to_string(e.bytes))))
            return false;
        // Indices are joined with commas, so {0, 2} gives "0,2", the form ParseRequiredIndices
        // reads back.
        std::string required;
        for (std::size_t index : e.requiredEntries)
            required += (required.empty() ? "" : ",") + std::to_string(index);
        if (!(required.empty() ? list.DeleteKey(kUpdaterInfoSection, IndexedKey("Requires", i))
                               : list.WriteString(kUpdaterInfoSection, IndexedKey("Requires", i), required)))
            return false;
    }
    // Count is the vector's size, absent entries included; Commit replaces the file in one step,
    // so nothing written before it is seen earlier.
    if (!list.WriteInt(kUpdaterInfoSection, "Count", static_cast<std::uint32_t>(entries.size())) || !list.Commit())
        return false;
    // The helper runs nothing from a list or an installer in this folder that others could have
    // changed; with a umask of 002 both would be group-writable and refused there. Installers
    // elsewhere (a folder source) are not ours to change. An installer that cannot be narrowed
    // is left to the helper, which names it and why it refused it.
    const std::string folder = FolderOf(path);
    // Only installers under the list's folder whose names CheckListedFile accepts are narrowed;
    // the result is ignored, as the comment above says.
    for (const HandOffEntry& e : entries) {
        std::string reason;
        if (e.present && !folder.empty() && e.file.compare(0, folder.size(), folder) == 0
            && CheckListedFile(e.file, reason))
            NarrowToOwnerWrites(e.file, false);
    }
    // Required here: a missing list or one that cannot be narrowed fails the whole write.
    if (!NarrowToOwnerWrites(path, true)) {
        SetLastSystemError(errno);
        return false;
    }
    return true;
}

// The section is looked up once; Count and Entry search only within it.
ExecUpdaterList::ExecUpdaterList(std::string content)
    : m_document(std::make_unique<IniDocument>(std::move(content))),
      m_section(m_document->SectionIndex(kUpdaterInfoSection))
{
}

ExecUpdaterList::~ExecUpdaterList() = default;

std::uint32_t ExecUpdaterList::Count() const
{
    const auto text = m_document->FindIn(m_section, "Count");
    // A missing or empty Count gives 0 without being parsed.
    return text && !text->empty() ? profile::ParseProfileInt(std::string(*text)) : 0;
}

ListedEntry ExecUpdaterList::Entry(std::size_t index) const
{
    ListedEntry entry;
    const auto value = [&](const char* prefix) {
        return std::string(m_document->FindIn(m_section, IndexedKey(prefix, index)).value_or(""));
    };
    const auto file = m_document->FindIn(m_section, IndexedKey("File", index));
    // Without a File key the entry is absent, and its other keys are not read even if they are
    // there.
    if (!file)
        return entry;
    entry.present = true;
    entry.file = std::string(*file);
    entry.params = value("Params");
    entry.required = value("Requires");
    entry.sha256 = value("SHA256");
    entry.bytes = value("Bytes");
    return entry;
}

bool CheckListedFile(std::string_view value, std::string& reason)
{
    if (value.empty()) {
        reason = "no file is named";
        return false;
    }
    // A string_view may hold an embedded NUL, which a C path call would treat as the end of the
    // name.
    if (value.find('\0') != std::string_view::npos) {
        reason = "the name contains a NUL byte";
        return false;
    }
    if (value.front() != '/') {
        reason = "not an absolute path";
        return false;
    }
    if (value.back() == '/') {
        reason = "ends in a separator, so it names a folder";
        return false;
    }
    // Walks the components after the leading '/'; empty ones from "//" pass, and only "." and ".."
    // are refused, so "/opt/a/../b" fails at "..".
    for (std::string_view rest = value.substr(1); !rest.empty();) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "." || part == "..") {
            reason = "contains a \"" + std::string(part) + "\" component";
            return false;
        }
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    return true;
}

const char* InstallerResultWord(InstallerResult result)
{
    switch (result) {
    case InstallerResult::Installed:
        return "installed";
    case InstallerResult::Failed:
        return "failed";
    case InstallerResult::Refused:
        return "refused";
    case InstallerResult::Skipped:
        return "skipped";
    case InstallerResult::Unknown:
        break;
    }
    // Unknown and any value outside the enumerators give "", a word that ParseInstallerOutcomes
    // never matches.
    return "";
}

std::string FormatUpdateProgress(std::uint32_t finished, const std::vector<InstallerOutcome>& outcomes)
{
    // The count comes first, because ReadUpdateProgress looks only at the first line.
    std::string text = "Progress=" + std::to_string(finished) + "\r\n";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const InstallerOutcome& o = outcomes[i];
        // Unknown outcomes are left out, so they read back as Unknown.
        if (o.result == InstallerResult::Unknown)
            continue;
        text += IndexedKey("Result", i) + "=" + InstallerResultWord(o.result) + "\r\n";
        if (o.reason.empty())
            continue;
        std::string reason = o.reason;
        // A line break left in a reason would start a new line and so a new key when parsed.
        for (char& c : reason)
            if (c == '\r' || c == '\n')
                c = ' ';
        std::string encoded;
        // A reason that cannot be converted to CP932 is written as its UTF-8 bytes unchanged.
        if (!Utf8ToCp932(reason, encoded))
            encoded = reason;
        text += IndexedKey("Reason", i) + "=" + encoded + "\r\n";
    }
    return text;
}

namespace {

// The index after `prefix` in a key such as "Result007"; false for any other key.
bool KeyIndex(std::string_view key, std::string_view prefix, std::size_t& index)
{
    // Nine digits at most keep the index below 10^9, so it cannot overflow; a bare prefix such as
    // "Result" is refused too.
    if (key.size() <= prefix.size() || key.size() > prefix.size() + 9)
        return false;
    // Setting the 0x20 bit on both sides compares letters regardless of ASCII case, so "result007"
    // matches "Result".
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if ((key[i] | 0x20) != (prefix[i] | 0x20))
            return false;
    index = 0;
    for (char c : key.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return false;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Removing a trailing '\r' makes CRLF lines compare equal: "installed\r" becomes "installed".
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::vector<InstallerOutcome> ParseInstallerOutcomes(std::string_view content, std::size_t maxEntries)
{
    std::vector<InstallerOutcome> outcomes;
    while (!content.empty()) {
        const std::size_t nl = content.find('\n');
        const std::string_view line = content.substr(0, nl);
        // A last line without '\n' is still parsed.
        content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
        const std::size_t eq = line.find('=');
        // Lines without '=' are skipped; the Progress line has one, but its key matches neither
        // prefix.
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = Trimmed(line.substr(0, eq));
        const std::string_view value = Trimmed(line.substr(eq + 1));
        std::size_t index = 0;
        const bool isResult = KeyIndex(key, "Result", index);
        if (!isResult && !KeyIndex(key, "Reason", index))
            continue;
        // maxEntries caps the size of the vector, so a huge index in the file cannot make a huge
        // vector.
        if (index >= maxEntries)
            continue;
        // Gaps before an index stay Unknown: a file with only Result002 gives three outcomes, the
        // first two Unknown.
        if (outcomes.size() <= index)
            outcomes.resize(index + 1);
        if (isResult) {
            // A word that matches nothing leaves the result Unknown; a later line for the same
            // index overwrites an earlier one.
            for (InstallerResult r : {InstallerResult::Installed, InstallerResult::Failed, InstallerResult::Refused,
                                      InstallerResult::Skipped})
                if (value == InstallerResultWord(r))
                    outcomes[index].result = r;
        } else {
            outcomes[index].reason = Cp932ToUtf8(value);
        }
    }
    // Indices at or beyond maxEntries were dropped, so the result always has exactly maxEntries
    // outcomes.
    if (outcomes.size() < maxEntries)
        outcomes.resize(maxEntries);
    return outcomes;
}

std::vector<InstallerOutcome> ReadInstallerOutcomes(const std::string& path, std::size_t maxEntries)
{
    std::string content;
    // O_NONBLOCK keeps the open from hanging on a FIFO under this name, and fstat then skips
    // anything that is not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        char buf[4096];
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            for (;;) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                // Reading stops at end of file, on an error, or once more than 1 MiB is held;
                // whatever was read is still parsed.
                if (n <= 0 || content.size() > (1U << 20))
                    break;
                content.append(buf, static_cast<std::size_t>(n));
            }
        close(fd);
    }
    return ParseInstallerOutcomes(content, maxEntries);
}

bool ParseRequiredIndices(std::string_view value, std::vector<std::size_t>& indices)
{
    indices.clear();
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view part = Trimmed(value.substr(0, comma));
        // An empty part is refused, so "", "1,,2" and a trailing comma all fail; blanks around
        // each index are allowed, so " 1 , 2" gives {1, 2}.
        if (part.empty() || part.size() > 9)
            return false;
        std::size_t index = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
            index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        indices.push_back(index);
        if (comma == std::string_view::npos)
            return true;
        value.remove_prefix(comma + 1);
    }
}

bool ParseProgressLine(const std::string& line, std::uint32_t& progress)
{
    std::string text = line;
    // ReadFirstLine keeps the '\r' of a CRLF line, so it is removed here.
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    auto eq = text.find('=');
    // The key before '=' is not checked: any text before it is accepted.
    if (eq == std::string::npos || eq + 1 == text.size())
        return false;
    progress = profile::ParseProfileInt(text.substr(eq + 1));
    return true;
}

void ReadUpdateProgress(const std::string& path, std::uint32_t& progress)
{
    struct stat st {};
    // Only a file known to be missing resets the count to 0; if stat fails for another reason, the
    // file is still opened, and a failure there keeps the last value.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        progress = 0;
        return;
    }
    // Non-blocking, so that something other than a plain file under that name cannot hang
    // the page's worker in open().
    int fd = -1;
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            PauseBeforeRetry(attempt);
    }
    if (fd < 0)
        return;
    std::string line;
    bool read = false;
    for (int attempt = 0; attempt < kAttempts && !read; ++attempt) {
        // Reads are retried with the same descriptor.
        read = ReadFirstLine(fd, line);
        if (!read)
            PauseBeforeRetry(attempt);
    }
    close(fd);
    // A line that cannot be parsed keeps the previous count.
    if (read)
        ParseProgressLine(line, progress);
}

bool WriteCancelUpdate(const std::string& path)
{
    static constexpr char kText[] = "Cancel=1";
    int fd = -1;
    int err = 0;
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
        // Not following a link: the agent writes only the file it means to.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            // The error of the last failed attempt is the one reported.
            err = errno;
            PauseBeforeRetry(attempt);
        }
    }
    if (fd < 0) {
        SetLastSystemError(err);
        return false;
    }
    bool written = false;
    for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
        // From the start each time: a failed attempt may have written part of the text.
        written = WriteAll(fd, std::string_view(kText, sizeof kText - 1), 0) && ftruncate(fd, sizeof kText - 1) == 0;
        if (!written) {
            err = errno;
            PauseBeforeRetry(attempt);
        }
    }
    // A failed close turns a successful write into a failure with close's error.
    if (close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written)
        SetLastSystemError(err);
    return written;
}

} // namespace ft
