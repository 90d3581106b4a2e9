#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ft {

// One installer of the list handed to the elevated helper. An absent entry writes no keys but
// keeps its index and counts.
struct HandOffEntry {
    HandOffEntry() = default;
    HandOffEntry(bool isPresent, std::string path, std::string parameters, std::string hash = {},
                 std::uint64_t size = 0)
        : present(isPresent), file(std::move(path)), params(std::move(parameters)), sha256(std::move(hash)), bytes(size)
    {
    }

    bool present = true;
    std::string file;
    std::string params;
    // What the installer must be, when its update information says so: the SHA-256 as 64
    // hexadecimal digits (empty when none) and the exact size (0 when none). The helper then
    // runs a private copy of exactly those bytes.
    std::string sha256;
    std::uint64_t bytes = 0;
    // Earlier entries that install what this one requires: it runs only when every one of
    // them was installed in this run ("Requires%03lu", indices separated by commas).
    std::vector<std::size_t> requiredEntries;
};

class CUpdateItem;
class IniDocument;

// Gives `entry` the SHA-256 and size the helper must find in `item`'s installer: those of the
// bytes the agent checked and accepted (DownloadAndVerify), else the signed SHA256 and Bytes,
// else those of the file at `entry.file` as it is now; none when it cannot be read (the helper
// then refuses a file it cannot open anyway).
void SetEntryDigest(HandOffEntry& entry, const CUpdateItem& item);
// How one listed installer ended, as the helper reports it after the count of finished ones in
// "UpdateProgress.dat" ("Result%03lu" = the word, "Reason%03lu" = why, for all but installed).
enum class InstallerResult {
    Unknown,   // not reported (yet)
    Installed, // ran and ended with exit code 0
    Failed,    // could not be started, or ended otherwise (an exit code, a signal)
    Refused,   // not run: the helper refused the entry (where it lies, who may write it, its hash)
    Skipped,   // not run: an entry it requires was not installed
};
struct InstallerOutcome {
    InstallerResult result = InstallerResult::Unknown;
    std::string reason;
};
// The word a result is written as: "installed", "failed", "refused", "skipped" ("" for Unknown).
const char* InstallerResultWord(InstallerResult result);

// The hand-off files, in the user's working data folder.
inline constexpr const char* kExecUpdaterFileName = "ExecUpdater.dat";
inline constexpr const char* kUpdateProgressFileName = "UpdateProgress.dat";
inline constexpr const char* kCancelUpdateFileName = "CancelUpdate.dat";

// Name of the only section of "ExecUpdater.dat".
inline constexpr const char* kUpdaterInfoSection = "UpdaterInfo";

// The key of entry `index` of the list: `prefix` and the index in at least three digits
// ("File007").
std::string IndexedKey(const char* prefix, std::size_t index);

// Writes section "UpdaterInfo": for each present entry i, "File%03lu" then "Params%03lu", then
// "SHA256%03lu" when it has a hash and "Bytes%03lu" when it has a size; then
// "Count" = entries.size(). Goes through the profile layer (CP932, atomic writes); the file is
// not emptied first. The file, and the listed installers of ours in its folder or below, are
// left writable by their owner only, as the helper requires. False (thread last error set) when
// a write fails.
bool WriteExecUpdater(const std::string& path, const std::vector<HandOffEntry>& entries);

// "ExecUpdater.dat" as the helper reads it back: what WriteExecUpdater wrote, value by value as
// listed (CP932, unchecked: the reader decides what it accepts).
struct ListedEntry {
    bool present = false; // a File%03lu key is there (an empty value too)
    std::string file;     // File%03lu
    std::string params;   // Params%03lu, empty when none
    std::string required; // Requires%03lu, empty when none
    std::string sha256;   // SHA256%03lu, empty when none
    std::string bytes;    // Bytes%03lu, empty when none
};
class ExecUpdaterList {
public:
    explicit ExecUpdaterList(std::string content);
    ~ExecUpdaterList();
    ExecUpdaterList(const ExecUpdaterList&) = delete;
    ExecUpdaterList& operator=(const ExecUpdaterList&) = delete;
    // "Count" read as the profile reads a number; 0 when it is missing or empty.
    std::uint32_t Count() const;
    ListedEntry Entry(std::size_t index) const;

private:
    std::unique_ptr<IniDocument> m_document;
    long m_section;
};

// Whether a "File%03lu" value can name an installer: an absolute path of a file, so not empty,
// without a NUL byte, without "." or ".." components and not ending in '/'. False with the
// reason otherwise.
bool CheckListedFile(std::string_view value, std::string& reason);

// The text of "UpdateProgress.dat": "Progress=N" on the first line (all that readers of the
// count look at), then the result and the reason of each reported entry, one line each (line
// breaks in a reason become blanks), in CP932.
std::string FormatUpdateProgress(std::uint32_t finished, const std::vector<InstallerOutcome>& outcomes);
// The outcomes reported in such a text, by index; entries not reported stay Unknown. Indices
// beyond `maxEntries` are ignored.
std::vector<InstallerOutcome> ParseInstallerOutcomes(std::string_view content, std::size_t maxEntries);
// The outcomes in "UpdateProgress.dat" (all Unknown when it is missing or cannot be read).
std::vector<InstallerOutcome> ReadInstallerOutcomes(const std::string& path, std::size_t maxEntries);
// A "Requires%03lu" value: decimal indices separated by commas (blanks allowed); false when
// anything else is in it.
bool ParseRequiredIndices(std::string_view value, std::vector<std::size_t>& indices);

// Reads the number after the first '=' on the first line of "UpdateProgress.dat". A missing
// file gives 0; a first line without '=' or with nothing after it leaves `progress` as it is;
// a file that cannot be opened or read within five attempts 50 ms apart leaves it too.
void ReadUpdateProgress(const std::string& path, std::uint32_t& progress);

// Creates or truncates "CancelUpdate.dat" with exactly "Cancel=1". Up to five attempts 50 ms
// apart; false (thread last error set) when all failed.
bool WriteCancelUpdate(const std::string& path);

// The number on a first line as ReadUpdateProgress takes it; false when the line has no '='
// or nothing after it.
bool ParseProgressLine(const std::string& line, std::uint32_t& progress);

} // namespace ft
