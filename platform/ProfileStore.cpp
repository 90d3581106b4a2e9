#include "platform/ProfileStore.h"

#include "platform/FileSystem.h"
#include "platform/IniDocument.h"
#include "platform/LastError.h"
#include "platform/TextCodec.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ft::profile {

namespace {

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};

    bool operator==(const FileIdentity& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec
            && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileIdentity IdentityOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct CacheEntry {
    std::string path;
    FileIdentity identity;
    std::shared_ptr<const IniDocument> doc;
};

constexpr std::uint64_t kMaxProfileBytes = 0xFFFFFFFFu;

// A few recently used files; a check walks several files in turn, each many times.
constexpr std::size_t kCacheEntries = 8;

std::mutex g_cacheMutex;
std::list<CacheEntry> g_cache; // most recently used first

// One writer at a time within the process; flock orders writers of different processes.
std::mutex g_writeMutex;

struct Pin {
    std::string path;
    std::shared_ptr<const IniDocument> doc;
};
thread_local std::vector<Pin> t_pins;

Pin* FindPin(const std::string& path)
{
    for (auto it = t_pins.rbegin(); it != t_pins.rend(); ++it)
        if (it->path == path)
            return &*it;
    return nullptr;
}

std::shared_ptr<const IniDocument> CacheLookup(const std::string& path, const FileIdentity& id)
{
    std::lock_guard lock(g_cacheMutex);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->path != path)
            continue;
        if (!(it->identity == id))
            return nullptr;
        if (it != g_cache.begin())
            g_cache.splice(g_cache.begin(), g_cache, it);
        return g_cache.front().doc;
    }
    return nullptr;
}

void CacheStore(const std::string& path, const FileIdentity& id, std::shared_ptr<const IniDocument> doc)
{
    std::lock_guard lock(g_cacheMutex);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->path == path) {
            g_cache.erase(it);
            break;
        }
    }
    g_cache.push_front({path, id, std::move(doc)});
    if (g_cache.size() > kCacheEntries)
        g_cache.pop_back();
}

// Reads the file through one descriptor so that the identity matches the bytes read.
// Returns false with errno-style code in `err` (ENOENT for a missing file).
bool ReadFileWithIdentity(const std::string& path, std::string& content, struct stat& st, int& err)
{
    content.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        return false;
    }
    // The parsed copy addresses lines with 32-bit offsets.
    if (static_cast<std::uint64_t>(st.st_size) >= kMaxProfileBytes) {
        err = EFBIG;
        close(fd);
        return false;
    }
    content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == content.size()) {
            if (got + 4096 >= kMaxProfileBytes) {
                err = EFBIG;
                close(fd);
                return false;
            }
            content.resize(content.size() + 4096);
        }
        ssize_t n = read(fd, content.data() + got, content.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    close(fd);
    return true;
}

std::string DirectoryOf(const std::string& path)
{
    return FolderOf(path);
}

constexpr int kPollMs = 5;
constexpr int kLockTimeoutMs = 10000;

class FileLock {
public:
    explicit FileLock(const std::string& path)
    {
        std::string lockPath = path + ".lock";
        m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666 & ~CurrentUmask());
        // A lock file another user created may only be readable to us; flock works on that too.
        if (m_fd < 0 && errno == EACCES)
            m_fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m_fd < 0) {
            m_err = errno;
            return;
        }
        // A holder that never lets go must not hang the caller: give up after a while.
        for (int waited = 0; flock(m_fd, LOCK_EX | LOCK_NB) != 0; waited += kPollMs) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockTimeoutMs) {
                m_err = errno == EWOULDBLOCK ? ETIMEDOUT : errno;
                close(m_fd);
                m_fd = -1;
                return;
            }
            usleep(kPollMs * 1000);
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }
    int Error() const { return m_err; }

private:
    int m_fd = -1;
    int m_err = 0;
};

bool HasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos;
}

// A name in its on-disk form; ASCII names, the common case, are not copied.
class DiskName {
public:
    bool Set(const std::string& utf8)
    {
        if (IsAscii(utf8)) {
            m_view = utf8;
            return true;
        }
        if (!Utf8ToCp932(utf8, m_buffer))
            return false;
        m_view = m_buffer;
        return true;
    }
    std::string_view View() const { return m_view; }

private:
    std::string m_buffer;
    std::string_view m_view;
};

using Edit = std::optional<std::string> (*)(const IniDocument&, const std::string&, const std::string&,
                                            const std::string&);

bool Modify(const std::string& path, const std::string& section, const std::string& key,
            const std::string& value, Edit edit)
{
    std::lock_guard writeLock(g_writeMutex);
    CreateDirectories(DirectoryOf(path));
    FileLock fileLock(path);
    if (!fileLock.Held()) {
        SetLastSystemError(fileLock.Error());
        return false;
    }
    // Read the current content inside the lock: another writer may have just replaced it.
    std::string content;
    int err = 0;
    struct stat old {};
    bool exists = ReadFileWithIdentity(path, content, old, err);
    if (!exists && err != ENOENT) {
        SetLastSystemError(err);
        return false;
    }
    IniDocument current(std::move(content));
    std::optional<std::string> updated = edit(current, section, key, value);
    if (!updated)
        return true;
    if (!ReplaceFileAtomically(path, *updated, exists ? &old : nullptr, true))
        return false;
    struct stat st {};
    auto doc = std::make_shared<const IniDocument>(std::move(*updated));
    if (Pin* pin = FindPin(path))
        pin->doc = doc;
    if (stat(path.c_str(), &st) == 0)
        CacheStore(path, IdentityOf(st), std::move(doc));
    return true;
}

std::optional<std::string> EditValue(const IniDocument& doc, const std::string& s, const std::string& k,
                                     const std::string& v)
{
    return doc.WithValue(s, k, v);
}

std::optional<std::string> EditDeleteKey(const IniDocument& doc, const std::string& s, const std::string& k,
                                         const std::string&)
{
    return doc.WithoutKey(s, k);
}

std::optional<std::string> EditDeleteSection(const IniDocument& doc, const std::string& s, const std::string&,
                                             const std::string&)
{
    return doc.WithoutSection(s);
}

} // namespace

ReadScope::ReadScope(std::string path)
{
    auto doc = Snapshot(path);
    t_pins.push_back({std::move(path), std::move(doc)});
}

ReadScope::~ReadScope()
{
    t_pins.pop_back();
}

std::shared_ptr<const IniDocument> Snapshot(const std::string& path)
{
    if (!t_pins.empty())
        if (Pin* pin = FindPin(path))
            return pin->doc;
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    if (auto doc = CacheLookup(path, IdentityOf(st)))
        return doc;
    std::string content;
    int err = 0;
    if (!ReadFileWithIdentity(path, content, st, err))
        return nullptr;
    auto doc = std::make_shared<const IniDocument>(std::move(content));
    CacheStore(path, IdentityOf(st), doc);
    return doc;
}

void ClearCache()
{
    std::lock_guard lock(g_cacheMutex);
    g_cache.clear();
}

namespace {

// The last section looked up on this thread, so that reading the keys of one section in turn
// finds it once. Keyed by the document object, which never changes once parsed.
struct SectionMemo {
    // Weak, so that an idle thread does not keep a large file's copy alive.
    std::weak_ptr<const IniDocument> doc;
    std::string name;
    long index = -1;
};
thread_local SectionMemo t_sectionMemo;

// Looks a value up; `keepAlive` holds the document the returned view points into.
std::optional<std::string_view> FindValue(const std::string& path, const std::string& section,
                                          const std::string& key, std::shared_ptr<const IniDocument>& keepAlive)
{
    DiskName s, k;
    if (!s.Set(section) || !k.Set(key))
        return std::nullopt;
    keepAlive = Snapshot(path);
    if (!keepAlive)
        return std::nullopt;
    SectionMemo& memo = t_sectionMemo;
    // Same control block means the same document: the weak pointer keeps the block alive, so
    // its address cannot be reused by another document meanwhile.
    bool sameDoc = !memo.doc.owner_before(keepAlive) && !keepAlive.owner_before(memo.doc);
    if (!sameDoc || memo.name != s.View()) {
        memo.index = keepAlive->SectionIndex(s.View());
        memo.doc = keepAlive;
        memo.name.assign(s.View());
    }
    return keepAlive->FindIn(memo.index, k.View());
}

} // namespace

std::string GetString(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& defaultValue)
{
    std::shared_ptr<const IniDocument> doc;
    auto value = FindValue(path, section, key, doc);
    if (!value)
        return defaultValue;
    if (value->size() > kMaxValueBytes)
        value = value->substr(0, Cp932PrefixLength(*value, kMaxValueBytes));
    return Cp932ToUtf8(*value);
}

std::uint32_t ParseProfileInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    return negative ? 0u - value : value;
}

std::uint32_t GetInt(const std::string& path, const std::string& section, const std::string& key,
                     std::uint32_t defaultValue)
{
    std::shared_ptr<const IniDocument> doc;
    auto value = FindValue(path, section, key, doc);
    if (!value || value->empty())
        return defaultValue;
    return ParseProfileInt(std::string(*value));
}

std::vector<std::string> SectionNames(const std::string& path)
{
    std::vector<std::string> out;
    if (auto doc = Snapshot(path))
        for (std::string_view name : doc->SectionNames())
            out.push_back(Cp932ToUtf8(name));
    return out;
}

std::vector<std::string> KeyNames(const std::string& path, const std::string& section)
{
    std::vector<std::string> out;
    std::string s;
    if (!Utf8ToCp932(section, s))
        return out;
    if (auto doc = Snapshot(path))
        for (std::string_view name : doc->KeyNames(s))
            out.push_back(Cp932ToUtf8(name));
    return out;
}

bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value)
{
    std::string s, k, v;
    // Refuse what would change the file's structure or could not be read back as written.
    bool storable = !HasLineBreak(section) && !HasLineBreak(key) && !HasLineBreak(value)
        && !IniDocument::Trim(section).empty() && section.find(']') == std::string::npos
        && !IniDocument::Trim(key).empty() && key.find('=') == std::string::npos
        && IniDocument::Trim(key).front() != ';' && IniDocument::Trim(key).front() != '['
        && Utf8ToCp932(section, s) && Utf8ToCp932(key, k) && Utf8ToCp932(value, v);
    if (!storable) {
        SetLastSystemError(EINVAL);
        return false;
    }
    return Modify(path, s, k, v, EditValue);
}

bool WriteInt(const std::string& path, const std::string& section, const std::string& key, std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    return WriteString(path, section, key, text);
}

bool DeleteKey(const std::string& path, const std::string& section, const std::string& key)
{
    std::string s, k;
    if (!Utf8ToCp932(section, s) || !Utf8ToCp932(key, k))
        return true;
    if (!PathExists(path))
        return true;
    return Modify(path, s, k, {}, EditDeleteKey);
}

bool DeleteSection(const std::string& path, const std::string& section)
{
    std::string s;
    if (!Utf8ToCp932(section, s))
        return true;
    if (!PathExists(path))
        return true;
    return Modify(path, s, {}, {}, EditDeleteSection);
}

} // namespace ft::profile
