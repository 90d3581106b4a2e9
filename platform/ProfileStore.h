#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ft {

class IniDocument;

// Profile (INI) file access with the semantics the whole program relies on. Names and values
// are UTF-8 here and CP932 on disk.
//
// Reads come from a parsed copy that is refreshed when the file's identity, size or time
// changes. Every write (or transaction of many) is a read-modify-write under a process-wide lock and an flock on the
// file's ".lock" companion, reads the current content inside the lock, and replaces the file
// atomically (temporary file, fsync, rename), so neither threads nor processes lose updates and
// a crash leaves the old or the new file.
namespace profile {

// Longest text a read returns, in CP932 bytes: a value is cut at 2,047 bytes.
constexpr std::size_t kMaxValueBytes = 2047;

std::string GetString(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& defaultValue = {});
// Unsigned 32-bit reader: blanks, optional sign, decimal digits; absent or empty -> default.
std::uint32_t GetInt(const std::string& path, const std::string& section, const std::string& key,
                     std::uint32_t defaultValue);
// The number reader's rule on one text (exposed for tests and tools).
std::uint32_t ParseProfileInt(const std::string& text);
// What GetString and GetInt give for a value found in a parsed copy (IniDocument::FindIn,
// ReadKeys); nullopt is an absent key. A reader of many keys at once reads alike.
std::string ValueText(std::optional<std::string_view> raw, const std::string& defaultValue = {});
std::uint32_t ValueInt(std::optional<std::string_view> raw, std::uint32_t defaultValue);
// ValueText with an empty default, into `out` (whose room is used again).
void ValueTextInto(std::optional<std::string_view> raw, std::string& out);
// The index in `doc` of the section the readers above find for `section` (UTF-8); -1 when none.
long SectionIndexOf(const IniDocument& doc, const std::string& section);

// Every header's name in file order, a name as often as it heads a section.
std::vector<std::string> SectionNames(const std::string& path);
// The names a lookup can reach: each once, where the first section of that name stands. A later
// section of a name is never read, so a caller that makes one record per name wants these.
std::vector<std::string> DistinctSectionNames(const std::string& path);
// The same rule on names already listed: the first of those a lookup takes for one, in order.
std::vector<std::string> DistinctNames(const std::vector<std::string>& names);
std::vector<std::string> KeyNames(const std::string& path, const std::string& section);

// Writes return false (with the thread's last error set) when the file cannot be written or
// a name or value cannot be stored faithfully (line breaks, ']' in a section name, '=' in a
// key, text CP932 cannot hold).
bool WriteString(const std::string& path, const std::string& section, const std::string& key, const std::string& value);
bool WriteInt(const std::string& path, const std::string& section, const std::string& key, std::uint32_t value);
bool DeleteKey(const std::string& path, const std::string& section, const std::string& key);
bool DeleteSection(const std::string& path, const std::string& section);

// Many changes to one file as one write. The constructor takes the same locks a single write
// takes (the process-wide writer lock and the flock on the ".lock" companion) and reads the
// current content inside them; changes are made to that copy and Commit replaces the file once
// (temporary file, fsync, rename). Destroying an uncommitted transaction abandons it: the file
// is left as it was. Single writes are one-change transactions.
//
// A change takes the same names and values, and refuses the same ones, as the single write of
// that name; a refused change returns false with the thread's last error set, changes nothing,
// and makes Commit write nothing and fail with that error (CommitSkippingFailed stores the rest).
// The transaction's own readers see its pending changes; the free readers (and ReadScope) see
// the file as last committed until Commit, which updates the cache and this thread's ReadScope.
//
// While it is open the transaction holds the locks, so keep it around the profile work only.
// On its own thread, reads of any file, ReadScopes, and writes or transactions on *other*
// files (nested, committed in any order) are allowed; a write or a second transaction on the
// same file fails at once with EDEADLK instead of waiting for itself. Other threads' writes of
// any profile wait until it ends: do not wait for such a thread while holding one. Use a
// transaction on the thread that opened it only.
class Transaction {
public:
    explicit Transaction(const std::string& path);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // False when the file could not be locked or read (changes and Commit then fail with that
    // error, reads give their defaults),
    // and after the commit.
    bool IsOpen() const;
    const std::string& Path() const;

    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInt(const std::string& section, const std::string& key, std::uint32_t value);
    bool DeleteKey(const std::string& section, const std::string& key);
    bool DeleteSection(const std::string& section);

    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue = {}) const;
    std::uint32_t GetInt(const std::string& section, const std::string& key, std::uint32_t defaultValue) const;
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(const std::string& section) const;

    // Writes the file if anything changed and ends the transaction (later changes fail). False,
    // with nothing written, when a change was refused or the file cannot be replaced.
    bool Commit();
    // Like Commit, but refused changes are simply left out, as they would be from a series of
    // single writes; for callers that handled each refusal themselves.
    bool CommitSkippingFailed();

private:
    bool Finish(bool skipFailed);

    struct State;
    std::unique_ptr<State> m;
};

// The current parsed copy of a file; null when it does not exist or cannot be read.
std::shared_ptr<const IniDocument> Snapshot(const std::string& path);

// While alive, reads of `path` on this thread come from one parsed copy, checked once when
// the scope opens: a reader of many keys of one record (an update item reads about 17) pays
// for one freshness check and sees a consistent record. Writes made on this thread are seen.
class ReadScope {
public:
    explicit ReadScope(std::string path);
    // Reads of `path` on this thread come from `document`, whatever the file holds: bytes that
    // were checked in memory are the bytes read, not what another process put at the path since.
    ReadScope(std::string path, std::shared_ptr<const IniDocument> document);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
};

// Drops every cached copy (tests that rewrite files behind the cache's back).
void ClearCache();

} // namespace profile
} // namespace ft
