#include "platform/ProfileStore.h"

#include "platform/FileSystem.h"
#include "platform/IniDocument.h"
#include "platform/LastError.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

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
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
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
// Recursive, so that a thread inside a transaction may still write other files.
std::recursive_mutex g_writeMutex;

// The lock companions this thread holds, by identity: a second lock of one of them from the
// same thread would wait for itself until the time-out.
struct LockId {
    dev_t dev;
    ino_t ino;
};
thread_local std::vector<LockId> t_heldLocks;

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
    // One byte more than the size: reading into it tells a file that grew meanwhile, and the
    // buffer is not grown (and copied, at twice the size) for a file that did not.
    content.resize(static_cast<std::size_t>(st.st_size) + 1);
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
        struct stat st {};
        if (fstat(m_fd, &st) != 0) {
            Fail(errno);
            return;
        }
        m_id = {st.st_dev, st.st_ino};
        for (const LockId& held : t_heldLocks) {
            if (held.dev == m_id.dev && held.ino == m_id.ino) {
                Fail(EDEADLK);
                return;
            }
        }
        // A holder that never lets go must not hang the caller: give up after a while.
        for (int waited = 0; flock(m_fd, LOCK_EX | LOCK_NB) != 0; waited += kPollMs) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockTimeoutMs) {
                Fail(errno == EWOULDBLOCK ? ETIMEDOUT : errno);
                return;
            }
            usleep(kPollMs * 1000);
        }
        t_heldLocks.push_back(m_id);
    }
    ~FileLock()
    {
        if (m_fd < 0)
            return;
        for (auto it = t_heldLocks.begin(); it != t_heldLocks.end(); ++it) {
            if (it->dev == m_id.dev && it->ino == m_id.ino) {
                t_heldLocks.erase(it);
                break;
            }
        }
        close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }
    int Error() const { return m_err; }

private:
    void Fail(int err)
    {
        m_err = err;
        close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    int m_err = 0;
    LockId m_id{};
};

// One pass over the text; find_first_of looks every character up in the set.
template <char... Cs>
bool HasAnyOf(std::string_view s)
{
    for (char c : s)
        if (((c == Cs) || ...))
            return true;
    return false;
}

bool HasLineBreak(std::string_view s)
{
    return HasAnyOf<'\r', '\n', '\0'>(s);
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

// An editable copy of a file for a transaction. Each change is made in place and leaves the
// bytes IniDocument's edit of the same name would give (WithValue, WithoutKey, WithoutSection),
// so that thousands of changes cost about as much as one rewrite. Lines are kept as the parser
// splits them; names are CP932 bytes.
class Draft {
public:
    explicit Draft(std::string content) { Parse(std::move(content)); }

    // Each returns whether the content changed.
    bool SetValue(std::string_view section, std::string_view key, std::string_view value);
    bool RemoveKey(std::string_view section, std::string_view key);
    bool RemoveSection(std::string_view section);

    std::optional<std::string_view> Find(std::string_view section, std::string_view key);
    std::vector<std::string_view> SectionNames() const;
    std::vector<std::string_view> KeyNames(std::string_view section);

    std::string Content() const;

private:
    enum class Tail : std::uint8_t { None, Cr, Lf, CrLf };
    enum class Kind : std::uint8_t { Other, Header, Entry };
    struct Line {
        const char* text = nullptr; // without the line end: in m_content or m_made
        std::uint32_t length = 0;
        // Header: the section name; entry: the key. Relative to the text.
        std::uint32_t nameOffset = 0;
        std::uint32_t nameLength = 0;
        std::uint32_t equals = 0; // entry: position of the first '='
        Tail tail = Tail::None;
        Kind kind = Kind::Other;
    };
    struct Section {
        Line header;
        std::vector<Line> body; // every line up to the next header
        bool removed = false;
    };
    // The live sections of one folded name, in file order; the first is the one found.
    struct Slot {
        std::uint32_t first;
        std::vector<std::uint32_t> later;
    };

    void Parse(std::string content);
    std::string_view Text(const Line& l) const { return {l.text, l.length}; }
    const char* Store(std::string_view text);
    std::string_view Name(const Line& l) const { return Text(l).substr(l.nameOffset, l.nameLength); }
    void Classify(Line& l) const;
    Line NewLine(std::string_view text, std::string_view lineEnd);
    static bool Ends(const Line& l) { return l.tail == Tail::Lf || l.tail == Tail::CrLf; }
    static std::string_view TailBytes(Tail t);

    long FindSection(std::string_view name);
    Line* FindEntry(Section& s, std::string_view key);
    void Register(std::uint32_t index);
    const Section* FirstLive();
    const Line* LastLine() const;
    std::string_view LineEnd();
    // A last line without a line end gets one before anything is placed after it; the whole
    // copy is parsed again then, as the file would be (at most once: it stays terminated).
    void TerminateLastLine();
    void AppendSection(std::string_view section, std::string_view key, std::string_view value);

    std::string m_content; // the file as read (or as parsed again)
    // The text of every line made since, in blocks that never move; lines point into them.
    std::vector<std::unique_ptr<char[]>> m_made;
    std::size_t m_blockSize = 0;
    std::size_t m_blockUsed = 0;
    std::size_t m_madeBytes = 0;
    std::vector<Line> m_preamble;    // lines before the first header
    std::vector<Section> m_sections; // removed ones stay in place; none at the end
    std::size_t m_firstLive = 0;
    std::unordered_map<std::string, Slot> m_index;
    // The section the last lookup found: a run of changes to one section finds it once.
    long m_memo = -1;
};

std::string_view Draft::TailBytes(Tail t)
{
    switch (t) {
    case Tail::Cr:
        return "\r";
    case Tail::Lf:
        return "\n";
    case Tail::CrLf:
        return "\r\n";
    default:
        return {};
    }
}

void Draft::Parse(std::string content)
{
    // Every line is made again from the new content: nothing points into the old blocks.
    m_content = std::move(content);
    m_made.clear();
    m_blockSize = m_blockUsed = m_madeBytes = 0;
    m_preamble.clear();
    m_sections.clear();
    m_index.clear();
    m_firstLive = 0;
    m_memo = -1;
    const std::string& c = m_content;
    std::size_t pos = 0;
    while (pos < c.size()) {
        std::size_t lf = c.find('\n', pos);
        std::size_t end = lf == std::string::npos ? c.size() : lf;
        Line l;
        l.text = c.data() + pos;
        std::size_t len = end - pos;
        bool cr = len > 0 && c[end - 1] == '\r';
        if (cr)
            --len;
        l.length = static_cast<std::uint32_t>(len);
        l.tail = lf == std::string::npos ? (cr ? Tail::Cr : Tail::None) : (cr ? Tail::CrLf : Tail::Lf);
        Classify(l);
        if (l.kind == Kind::Header) {
            m_sections.push_back({l, {}, false});
            Register(static_cast<std::uint32_t>(m_sections.size() - 1));
        } else if (m_sections.empty()) {
            m_preamble.push_back(l);
        } else {
            m_sections.back().body.push_back(l);
        }
        pos = lf == std::string::npos ? c.size() : lf + 1;
    }
}

void Draft::Classify(Line& l) const
{
    std::string_view text = Text(l);
    std::string_view line = IniDocument::Trim(text);
    l.kind = Kind::Other;
    if (line.empty() || line.front() == ';')
        return;
    if (line.front() == '[') {
        std::string_view inner = line.substr(1);
        std::size_t close = FindClosingBracket(inner);
        std::string_view name = IniDocument::Trim(close == std::string_view::npos ? inner : inner.substr(0, close));
        l.kind = Kind::Header;
        l.nameOffset = static_cast<std::uint32_t>(name.data() - text.data());
        l.nameLength = static_cast<std::uint32_t>(name.size());
        return;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return;
    std::string_view key = IniDocument::Trim(line.substr(0, eq));
    if (key.empty())
        return;
    l.kind = Kind::Entry;
    l.nameOffset = static_cast<std::uint32_t>(key.data() - text.data());
    l.nameLength = static_cast<std::uint32_t>(key.size());
    l.equals = static_cast<std::uint32_t>(line.data() - text.data() + eq);
}

const char* Draft::Store(std::string_view text)
{
    constexpr std::size_t kBlock = 64 * 1024;
    if (m_made.empty() || text.size() > m_blockSize - m_blockUsed) {
        m_blockSize = std::max(kBlock, text.size());
        m_made.push_back(std::make_unique_for_overwrite<char[]>(m_blockSize));
        m_blockUsed = 0;
    }
    char* at = m_made.back().get() + m_blockUsed;
    std::copy(text.begin(), text.end(), at);
    m_blockUsed += text.size();
    // With its line end, for the size of the content.
    m_madeBytes += text.size() + 2;
    return at;
}

Draft::Line Draft::NewLine(std::string_view text, std::string_view lineEnd)
{
    Line l;
    l.text = Store(text);
    l.length = static_cast<std::uint32_t>(text.size());
    l.tail = lineEnd == "\n" ? Tail::Lf : Tail::CrLf;
    Classify(l);
    return l;
}

void Draft::Register(std::uint32_t index)
{
    std::string folded = IniDocument::FoldName(Name(m_sections[index].header));
    auto [it, fresh] = m_index.try_emplace(std::move(folded), Slot{index, {}});
    if (!fresh)
        it->second.later.push_back(index);
}

long Draft::FindSection(std::string_view name)
{
    name = IniDocument::Trim(name);
    // Only a later section can appear, and a removed one clears the memo: it stays the first.
    if (m_memo >= 0 && IniDocument::NamesEqual(Name(m_sections[static_cast<std::size_t>(m_memo)].header), name))
        return m_memo;
    auto it = m_index.find(IniDocument::FoldName(name));
    if (it == m_index.end())
        return -1;
    m_memo = it->second.first;
    return m_memo;
}

Draft::Line* Draft::FindEntry(Section& s, std::string_view key)
{
    key = IniDocument::Trim(key);
    for (Line& l : s.body)
        if (l.kind == Kind::Entry && IniDocument::NamesEqual(Name(l), key))
            return &l;
    return nullptr;
}

const Draft::Section* Draft::FirstLive()
{
    while (m_firstLive < m_sections.size() && m_sections[m_firstLive].removed)
        ++m_firstLive;
    return m_firstLive < m_sections.size() ? &m_sections[m_firstLive] : nullptr;
}

const Draft::Line* Draft::LastLine() const
{
    if (!m_sections.empty()) {
        const Section& s = m_sections.back();
        return s.body.empty() ? &s.header : &s.body.back();
    }
    return m_preamble.empty() ? nullptr : &m_preamble.back();
}

std::string_view Draft::LineEnd()
{
    // The file's own line end is the first line's (every line but the last has one); a file
    // without any takes CR LF.
    const Line* first = nullptr;
    if (!m_preamble.empty())
        first = &m_preamble.front();
    else if (const Section* s = FirstLive())
        first = &s->header;
    return first && first->tail == Tail::Lf ? "\n" : "\r\n";
}

void Draft::TerminateLastLine()
{
    std::string content = Content();
    // A lone CR already ends the line for the reader: completed to CR LF, it stays out of the value.
    content.append(!content.empty() && content.back() == '\r' ? std::string_view("\n") : LineEnd());
    Parse(std::move(content));
}

void Draft::AppendSection(std::string_view section, std::string_view key, std::string_view value)
{
    const Line* last = LastLine();
    if (last && !Ends(*last)) {
        TerminateLastLine();
        last = LastLine();
    }
    const std::string lineEnd(LineEnd());
    if (last) {
        Line blank = NewLine({}, lineEnd);
        (m_sections.empty() ? m_preamble : m_sections.back().body).push_back(blank);
    }
    std::string text;
    text.append("[").append(section).append("]");
    Line header = NewLine(text, lineEnd);
    text.assign(key).append("=").append(value);
    Line entry = NewLine(text, lineEnd);
    m_sections.push_back({header, {}, false});
    // Room for a registration's keys and the blank line before the next one.
    m_sections.back().body.reserve(8);
    m_sections.back().body.push_back(entry);
    Register(static_cast<std::uint32_t>(m_sections.size() - 1));
}

bool Draft::SetValue(std::string_view section, std::string_view key, std::string_view value)
{
    section = IniDocument::Trim(section);
    key = IniDocument::Trim(key);
    // Text the line model cannot take as one line of its kind: let the parser place it.
    bool plain = !HasAnyOf<'\r', '\n', ']'>(section) && !HasAnyOf<'\r', '\n', '='>(key) && !HasAnyOf<'\r', '\n'>(value)
        && !key.empty() && key.front() != '[' && key.front() != ';' && !section.empty();
    long index = FindSection(section);
    if (index < 0) {
        AppendSection(section, key, value);
    } else {
        Section& s = m_sections[static_cast<std::size_t>(index)];
        if (Line* e = FindEntry(s, key)) {
            // Keep the key as the file spells it; only the value changes.
            std::string_view raw = Text(*e);
            std::string line(raw.substr(0, raw.find('=') + 1));
            line.append(value);
            if (line == raw)
                return false;
            e->text = Store(line);
            e->length = static_cast<std::uint32_t>(line.size());
            Classify(*e);
        } else {
            // After the section's last non-blank line, so blank lines before the next section
            // stay where they are.
            std::size_t after = s.body.size();
            while (after > 0 && IniDocument::Trim(Text(s.body[after - 1])).empty())
                --after;
            if (!Ends(after == 0 ? s.header : s.body[after - 1])) {
                TerminateLastLine();
                return SetValue(section, key, value);
            }
            std::string text(key);
            text.append("=").append(value);
            Line entry = NewLine(text, LineEnd());
            s.body.insert(s.body.begin() + static_cast<std::ptrdiff_t>(after), entry);
        }
    }
    if (!plain)
        Parse(Content());
    return true;
}

bool Draft::RemoveKey(std::string_view section, std::string_view key)
{
    long index = FindSection(section);
    if (index < 0)
        return false;
    Section& s = m_sections[static_cast<std::size_t>(index)];
    Line* e = FindEntry(s, key);
    if (!e)
        return false;
    s.body.erase(s.body.begin() + (e - s.body.data()));
    return true;
}

bool Draft::RemoveSection(std::string_view section)
{
    long index = FindSection(section);
    if (index < 0)
        return false;
    auto it = m_index.find(IniDocument::FoldName(Name(m_sections[static_cast<std::size_t>(index)].header)));
    Slot& slot = it->second;
    if (slot.later.empty()) {
        m_index.erase(it);
    } else {
        slot.first = slot.later.front();
        slot.later.erase(slot.later.begin());
    }
    Section& s = m_sections[static_cast<std::size_t>(index)];
    s.removed = true;
    std::vector<Line>().swap(s.body);
    m_memo = -1;
    while (!m_sections.empty() && m_sections.back().removed)
        m_sections.pop_back();
    m_firstLive = std::min(m_firstLive, m_sections.size());
    return true;
}

std::optional<std::string_view> Draft::Find(std::string_view section, std::string_view key)
{
    long index = FindSection(section);
    if (index < 0)
        return std::nullopt;
    const Line* e = FindEntry(m_sections[static_cast<std::size_t>(index)], key);
    if (!e)
        return std::nullopt;
    return Unquote(IniDocument::Trim(Text(*e).substr(e->equals + 1)));
}

std::vector<std::string_view> Draft::SectionNames() const
{
    std::vector<std::string_view> names;
    for (const Section& s : m_sections)
        if (!s.removed)
            names.push_back(Name(s.header));
    return names;
}

std::vector<std::string_view> Draft::KeyNames(std::string_view section)
{
    std::vector<std::string_view> names;
    long index = FindSection(section);
    if (index >= 0)
        for (const Line& l : m_sections[static_cast<std::size_t>(index)].body)
            if (l.kind == Kind::Entry)
                names.push_back(Name(l));
    return names;
}

std::string Draft::Content() const
{
    std::string out;
    out.reserve(m_content.size() + m_madeBytes);
    auto put = [&](const Line& l) {
        out.append(Text(l));
        out.append(TailBytes(l.tail));
    };
    for (const Line& l : m_preamble)
        put(l);
    for (const Section& s : m_sections) {
        if (s.removed)
            continue;
        put(s.header);
        for (const Line& l : s.body)
            put(l);
    }
    return out;
}

// Names and value in their on-disk form; false (EINVAL) for what would change the file's
// structure or could not be read back as written.
bool ToDisk(const std::string& section, const std::string& key, const std::string& value, DiskName& s, DiskName& k,
            DiskName& v)
{
    std::string_view trimmedKey = IniDocument::Trim(key);
    bool storable = !HasLineBreak(section) && !HasLineBreak(key) && !HasLineBreak(value)
        && !IniDocument::Trim(section).empty() && section.find(']') == std::string::npos && !trimmedKey.empty()
        && key.find('=') == std::string::npos && trimmedKey.front() != ';' && trimmedKey.front() != '['
        && s.Set(section) && k.Set(key) && v.Set(value);
    if (!storable)
        SetLastSystemError(EINVAL);
    return storable;
}

} // namespace

ReadScope::ReadScope(std::string path)
{
    auto doc = Snapshot(path);
    t_pins.push_back({std::move(path), std::move(doc)});
}

ReadScope::ReadScope(std::string path, std::shared_ptr<const IniDocument> document)
{
    t_pins.push_back({std::move(path), std::move(document)});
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
std::optional<std::string_view> FindValue(const std::string& path, const std::string& section, const std::string& key,
                                          std::shared_ptr<const IniDocument>& keepAlive)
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
    return ValueText(FindValue(path, section, key, doc), defaultValue);
}

std::string ValueText(std::optional<std::string_view> raw, const std::string& defaultValue)
{
    if (!raw)
        return defaultValue;
    std::string out;
    ValueTextInto(raw, out);
    return out;
}

void ValueTextInto(std::optional<std::string_view> raw, std::string& out)
{
    if (!raw) {
        out.clear();
        return;
    }
    if (raw->size() > kMaxValueBytes)
        raw = raw->substr(0, Cp932PrefixLength(*raw, kMaxValueBytes));
    Cp932ToUtf8(*raw, out);
}

std::uint32_t ValueInt(std::optional<std::string_view> raw, std::uint32_t defaultValue)
{
    if (!raw || raw->empty())
        return defaultValue;
    return ParseProfileInt(std::string(*raw));
}

long SectionIndexOf(const IniDocument& doc, const std::string& section)
{
    DiskName s;
    return s.Set(section) ? doc.SectionIndex(s.View()) : -1;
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
    return ValueInt(FindValue(path, section, key, doc), defaultValue);
}

std::vector<std::string> SectionNames(const std::string& path)
{
    std::vector<std::string> out;
    if (auto doc = Snapshot(path))
        for (std::string_view name : doc->SectionNames())
            out.push_back(Cp932ToUtf8(name));
    return out;
}

std::vector<std::string> DistinctSectionNames(const std::string& path)
{
    std::vector<std::string> out;
    if (auto doc = Snapshot(path))
        for (std::string_view name : doc->DistinctSectionNames())
            out.push_back(Cp932ToUtf8(name));
    return out;
}

std::vector<std::string> DistinctNames(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    // Folded as a lookup folds them; a name CP932 cannot hold reaches nothing and is kept as
    // given, once.
    std::unordered_set<std::string> seen, unstorable;
    for (const std::string& name : names) {
        DiskName disk;
        bool fresh = disk.Set(name) ? seen.insert(IniDocument::FoldName(IniDocument::Trim(disk.View()))).second
                                    : unstorable.insert(name).second;
        if (fresh)
            out.push_back(name);
    }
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

bool WriteString(const std::string& path, const std::string& section, const std::string& key, const std::string& value)
{
    // Refused before anything is locked or created.
    DiskName s, k, v;
    if (!ToDisk(section, key, value, s, k, v))
        return false;
    Transaction tx(path);
    return tx.WriteString(section, key, value) && tx.Commit();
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
    Transaction tx(path);
    return tx.DeleteKey(section, key) && tx.Commit();
}

bool DeleteSection(const std::string& path, const std::string& section)
{
    std::string s;
    if (!Utf8ToCp932(section, s))
        return true;
    if (!PathExists(path))
        return true;
    Transaction tx(path);
    return tx.DeleteSection(section) && tx.Commit();
}

struct Transaction::State {
    explicit State(const std::string& p) : path(p), writer(g_writeMutex) {}

    // Lets go of both locks; every later call fails with `why`. Leaves the last error alone.
    void End(int why)
    {
        draft.reset();
        lock.reset();
        if (writer.owns_lock())
            writer.unlock();
        error = why;
    }

    std::string path;
    std::unique_lock<std::recursive_mutex> writer;
    std::optional<FileLock> lock;
    std::optional<Draft> draft; // set while open
    bool exists = false;
    struct stat old {};
    bool dirty = false;
    int refused = 0; // the first refused change's error
    int error = 0;   // why the transaction is not open
};

Transaction::Transaction(const std::string& path) : m(std::make_unique<State>(path))
{
    CreateDirectories(DirectoryOf(path));
    m->lock.emplace(path);
    if (!m->lock->Held()) {
        m->End(m->lock->Error());
        SetLastSystemError(m->error);
        return;
    }
    // Read the current content inside the lock: another writer may have just replaced it.
    std::string content;
    int err = 0;
    m->exists = ReadFileWithIdentity(path, content, m->old, err);
    if (!m->exists && err != ENOENT) {
        m->End(err);
        SetLastSystemError(err);
        return;
    }
    m->draft.emplace(std::move(content));
}

Transaction::~Transaction() = default;

bool Transaction::IsOpen() const
{
    return m->draft.has_value();
}

const std::string& Transaction::Path() const
{
    return m->path;
}

bool Transaction::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    if (!m->draft) {
        SetLastSystemError(m->error);
        return false;
    }
    DiskName s, k, v;
    if (!ToDisk(section, key, value, s, k, v)) {
        if (!m->refused)
            m->refused = EINVAL;
        return false;
    }
    m->dirty = m->draft->SetValue(s.View(), k.View(), v.View()) || m->dirty;
    return true;
}

bool Transaction::WriteInt(const std::string& section, const std::string& key, std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    return WriteString(section, key, text);
}

bool Transaction::DeleteKey(const std::string& section, const std::string& key)
{
    if (!m->draft) {
        SetLastSystemError(m->error);
        return false;
    }
    // A name CP932 cannot hold names nothing in the file.
    DiskName s, k;
    if (s.Set(section) && k.Set(key))
        m->dirty = m->draft->RemoveKey(s.View(), k.View()) || m->dirty;
    return true;
}

bool Transaction::DeleteSection(const std::string& section)
{
    if (!m->draft) {
        SetLastSystemError(m->error);
        return false;
    }
    DiskName s;
    if (s.Set(section))
        m->dirty = m->draft->RemoveSection(s.View()) || m->dirty;
    return true;
}

std::string Transaction::GetString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const
{
    DiskName s, k;
    if (!m->draft || !s.Set(section) || !k.Set(key))
        return defaultValue;
    auto value = m->draft->Find(s.View(), k.View());
    if (!value)
        return defaultValue;
    if (value->size() > kMaxValueBytes)
        value = value->substr(0, Cp932PrefixLength(*value, kMaxValueBytes));
    return Cp932ToUtf8(*value);
}

std::uint32_t Transaction::GetInt(const std::string& section, const std::string& key, std::uint32_t defaultValue) const
{
    DiskName s, k;
    if (!m->draft || !s.Set(section) || !k.Set(key))
        return defaultValue;
    auto value = m->draft->Find(s.View(), k.View());
    if (!value || value->empty())
        return defaultValue;
    return ParseProfileInt(std::string(*value));
}

std::vector<std::string> Transaction::SectionNames() const
{
    std::vector<std::string> out;
    if (m->draft)
        for (std::string_view name : m->draft->SectionNames())
            out.push_back(Cp932ToUtf8(name));
    return out;
}

std::vector<std::string> Transaction::KeyNames(const std::string& section) const
{
    std::vector<std::string> out;
    std::string s;
    if (m->draft && Utf8ToCp932(section, s))
        for (std::string_view name : m->draft->KeyNames(s))
            out.push_back(Cp932ToUtf8(name));
    return out;
}

bool Transaction::Commit()
{
    return Finish(false);
}

bool Transaction::CommitSkippingFailed()
{
    return Finish(true);
}

bool Transaction::Finish(bool skipFailed)
{
    if (!m->draft) {
        SetLastSystemError(m->error);
        return false;
    }
    bool ok = true;
    if (m->refused && !skipFailed) {
        // Half of what the caller asked for is not what it asked for: write nothing.
        SetLastSystemError(m->refused);
        ok = false;
    } else if (m->dirty) {
        std::string content = m->draft->Content();
        m->draft.reset();
        ok = ReplaceFileAtomically(m->path, content, m->exists ? &m->old : nullptr, true);
        if (ok) {
            // Still inside the lock, so the copy cached is the file as written.
            auto doc = std::make_shared<const IniDocument>(std::move(content));
            if (Pin* pin = FindPin(m->path))
                pin->doc = doc;
            struct stat st {};
            if (stat(m->path.c_str(), &st) == 0)
                CacheStore(m->path, IdentityOf(st), std::move(doc));
        }
    }
    m->End(EBADF);
    return ok;
}

} // namespace ft::profile
