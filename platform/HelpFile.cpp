#include "platform/HelpFile.h"

#include "platform/HelpPopups.h"

#include <mspack.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

// A help file is a few hundred kilobytes; pop-up texts and header files are small.
constexpr std::uint64_t kMaxFileSize = 64u << 20;
constexpr std::uint64_t kMaxObjectSize = 4u << 20;
constexpr std::size_t kMaxHeaderFiles = 64;

// Limits of the directory; the chunk size and count are the decompressor's own limits.
constexpr std::uint32_t kMinChunk = 0x40;
constexpr std::uint32_t kMaxChunk = 8192;
constexpr std::uint32_t kMaxChunks = 100000;
constexpr std::uint64_t kMaxName = 512;
// The decompressor keeps a record of every entry in memory; a help file has a few thousand.
constexpr std::uint64_t kMaxEntries = 100000;

// The compressed section. The decompressor starts at the reset point before an object and
// decodes up to it, so the reset interval bounds the work of one read; a reset table it cannot
// use makes it decode from the very start instead, so such a table is refused here.
constexpr std::uint64_t kFrame = 0x8000;
constexpr std::uint64_t kMaxControlData = 0x1000;
constexpr std::uint64_t kMinControlData = 0x1C;
constexpr std::uint64_t kMinResetTable = 0x28;
constexpr std::uint64_t kMaxResetTable = 1000000;
constexpr std::uint64_t kMaxResetInterval = 2u << 20;
// Frame numbers of the decompressor are ints.
constexpr std::uint64_t kMaxUncompressed = 1u << 30;
// The largest block the decompressor asks for is its 2 MiB window.
constexpr std::size_t kMaxAllocation = 16u << 20;

std::uint32_t U32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::int32_t I32(const unsigned char* p)
{
    return static_cast<std::int32_t>(U32(p));
}

std::uint64_t U64(const unsigned char* p)
{
    return std::uint64_t(U32(p)) | std::uint64_t(U32(p + 4)) << 32;
}

bool ReadAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// True when [offset, offset + length) lies within [0, size).
bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return offset <= size && length <= size - offset;
}

// A compressed number of the directory: 7 bits a byte, high bit set on all but the last byte.
// At most 9 bytes, so that the value stays a positive 64-bit offset.
bool ReadEncInt(const unsigned char*& p, const unsigned char* end, std::uint64_t& value)
{
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p >= end)
            return false;
        const unsigned char b = *p++;
        value = (value << 7) | (b & 0x7F);
        if (b < 0x80)
            return true;
    }
    return false;
}

// A name of a directory entry: not empty, no NUL, within the chunk.
bool ReadName(const unsigned char*& p, const unsigned char* end)
{
    std::uint64_t length = 0;
    if (!ReadEncInt(p, end, length) || length == 0 || length > kMaxName || length > static_cast<std::uint64_t>(end - p))
        return false;
    if (std::memchr(p, '\0', length))
        return false;
    p += length;
    return true;
}

// The entries fill the chunk up to its free space; their number is in its last two bytes,
// which is how the decompressor walks them.
bool ListingChunkIsSound(const unsigned char* chunk, std::uint32_t size, std::uint64_t count, std::int32_t& next,
                         std::uint64_t& total)
{
    const std::uint32_t free = U32(chunk + 4);
    if (free < 2 || free > size - 0x14)
        return false;
    next = I32(chunk + 0x10);
    if (next < -1 || (next >= 0 && static_cast<std::uint64_t>(next) >= count))
        return false;
    const unsigned char* p = chunk + 0x14;
    const unsigned char* end = chunk + size - free;
    std::uint32_t entries = 0;
    while (p < end) {
        std::uint64_t section = 0;
        std::uint64_t v = 0;
        // Only the uncompressed section 0 and the compressed section 1 exist.
        if (!ReadName(p, end) || !ReadEncInt(p, end, section) || section > 1 || !ReadEncInt(p, end, v)
            || !ReadEncInt(p, end, v))
            return false;
        ++entries;
    }
    total += entries;
    return entries == (std::uint32_t(chunk[size - 2]) | std::uint32_t(chunk[size - 1]) << 8) && total <= kMaxEntries;
}

bool IndexChunkIsSound(const unsigned char* chunk, std::uint32_t size, std::uint64_t index)
{
    const std::uint32_t free = U32(chunk + 4);
    if (free > size - 8)
        return false;
    const unsigned char* p = chunk + 8;
    const unsigned char* end = chunk + size - free;
    while (p < end) {
        std::uint64_t page = 0;
        // Index chunks point only to chunks before them, so a lookup cannot go round in circles.
        if (!ReadName(p, end) || !ReadEncInt(p, end, page) || page >= index)
            return false;
    }
    return true;
}

// Every chunk of the directory, and the chain of listing chunks from the first one.
bool DirectoryChunksAreSound(int fd, std::uint64_t offset, std::uint32_t chunkSize, std::uint64_t count,
                             std::int32_t head)
{
    std::vector<unsigned char> chunk(chunkSize);
    std::vector<std::int32_t> next(count, -2); // -2: not a listing chunk
    std::uint64_t entries = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!ReadAt(fd, offset + i * chunkSize, chunk.data(), chunk.size()))
            return false;
        if (std::memcmp(chunk.data(), "PMGL", 4) == 0) {
            if (!ListingChunkIsSound(chunk.data(), chunkSize, count, next[i], entries))
                return false;
        } else if (std::memcmp(chunk.data(), "PMGI", 4) == 0) {
            if (!IndexChunkIsSound(chunk.data(), chunkSize, i))
                return false;
        }
        // Chunks of any other kind are skipped by readers without being looked into.
    }
    std::vector<bool> seen(count, false);
    for (std::int32_t i = head; i != -1; i = next[static_cast<std::size_t>(i)]) {
        if (seen[static_cast<std::size_t>(i)] || next[static_cast<std::size_t>(i)] == -2)
            return false;
        seen[static_cast<std::size_t>(i)] = true;
    }
    return true;
}

// Checks the headers and every directory chunk of the file open on `fd`.
bool DirectoryIsSound(int fd, std::uint64_t fileSize)
{
    unsigned char itsf[0x60];
    if (!ReadAt(fd, 0, itsf, sizeof itsf) || std::memcmp(itsf, "ITSF", 4) != 0)
        return false;
    const std::int32_t version = I32(itsf + 4);
    const std::int32_t headerLength = I32(itsf + 8);
    if (!(version == 2 && headerLength >= 0x58) && !(version == 3 && headerLength >= 0x60))
        return false;

    // Header section 0 holds the length of the whole file.
    const std::uint64_t header0Offset = U64(itsf + 0x38);
    unsigned char header0[0x18];
    if (!Within(header0Offset, sizeof header0, fileSize) || !ReadAt(fd, header0Offset, header0, sizeof header0)
        || U64(header0 + 8) > fileSize)
        return false;

    const std::uint64_t dirOffset = U64(itsf + 0x48);
    const std::uint64_t dirLength = U64(itsf + 0x50);
    if (!Within(dirOffset, dirLength, fileSize) || dirLength < 0x54)
        return false;
    unsigned char itsp[0x54];
    if (!ReadAt(fd, dirOffset, itsp, sizeof itsp) || std::memcmp(itsp, "ITSP", 4) != 0 || I32(itsp + 4) != 1
        || I32(itsp + 8) != 0x54)
        return false;
    const std::uint32_t chunkSize = U32(itsp + 0x10);
    if (chunkSize < kMinChunk || chunkSize > kMaxChunk)
        return false;
    const std::int32_t root = I32(itsp + 0x1C);
    const std::int32_t first = I32(itsp + 0x20);
    const std::int32_t last = I32(itsp + 0x24);
    const std::uint32_t count = U32(itsp + 0x2C);
    if (count == 0 || count > kMaxChunks || std::uint64_t(count) * chunkSize > dirLength - 0x54)
        return false;
    if (root < -1 || (root >= 0 && static_cast<std::uint32_t>(root) >= count) || first < 0 || last < first
        || static_cast<std::uint32_t>(last) >= count)
        return false;
    const std::uint64_t chunksOffset = dirOffset + 0x54;
    const std::uint64_t dataOffset = version == 3 ? U64(itsf + 0x58) : chunksOffset + std::uint64_t(count) * chunkSize;
    if (dataOffset > fileSize)
        return false;
    return DirectoryChunksAreSound(fd, chunksOffset, chunkSize, count, first);
}

bool IsHeaderName(const std::string& name)
{
    for (const char* suffix : {".h", ".hh", ".hm"}) {
        const std::size_t n = std::strlen(suffix);
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0)
            return true;
    }
    return false;
}

// The decompressor's file access: reads come from the help file already open, writes go to
// the memory of the object being read, never beyond its known length.
const char kInputName[] = "help";
const char kOutputName[] = "object";

struct System {
    mspack_system base; // first: the decompressor hands this pointer back
    int fd = -1;
    std::uint64_t size = 0;
    std::string* out = nullptr;
    std::size_t limit = 0;
};

struct Handle {
    mspack_file base; // first: the decompressor knows handles only by this
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
    std::string* out = nullptr; // set on the output handle
    std::size_t limit = 0;
};

Handle* AsHandle(mspack_file* file)
{
    return reinterpret_cast<Handle*>(file);
}

mspack_file* SysOpen(mspack_system* self, const char* name, int mode)
{
    auto* system = reinterpret_cast<System*>(self);
    auto* handle = new (std::nothrow) Handle{};
    if (!handle)
        return nullptr;
    if (mode == MSPACK_SYS_OPEN_READ && std::strcmp(name, kInputName) == 0) {
        handle->fd = system->fd;
        handle->size = system->size;
    } else if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(name, kOutputName) == 0 && system->out) {
        handle->out = system->out;
        handle->limit = system->limit;
        handle->out->clear();
    } else {
        delete handle;
        return nullptr;
    }
    return &handle->base;
}

void SysClose(mspack_file* file)
{
    delete AsHandle(file);
}

int SysRead(mspack_file* file, void* buffer, int bytes)
{
    Handle* h = AsHandle(file);
    if (h->fd < 0 || bytes < 0)
        return -1;
    if (h->pos >= h->size)
        return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(bytes), h->size - h->pos));
    std::size_t done = 0;
    while (done < want) {
        const ssize_t n =
            pread(h->fd, static_cast<char*>(buffer) + done, want - done, static_cast<off_t>(h->pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done == 0 && want > 0)
        return -1;
    h->pos += done;
    return static_cast<int>(done);
}

int SysWrite(mspack_file* file, void* buffer, int bytes)
{
    Handle* h = AsHandle(file);
    if (!h->out || bytes < 0 || static_cast<std::size_t>(bytes) > h->limit - h->out->size())
        return -1;
    h->out->append(static_cast<const char*>(buffer), static_cast<std::size_t>(bytes));
    return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode)
{
    Handle* h = AsHandle(file);
    if (h->fd < 0)
        return -1;
    std::int64_t base = 0;
    if (mode == MSPACK_SYS_SEEK_CUR)
        base = static_cast<std::int64_t>(h->pos);
    else if (mode == MSPACK_SYS_SEEK_END)
        base = static_cast<std::int64_t>(h->size);
    else if (mode != MSPACK_SYS_SEEK_START)
        return -1;
    // Only positions within the file: the decompressor seeks to offsets it read from it.
    if (offset < -base || offset > static_cast<std::int64_t>(h->size) - base)
        return -1;
    h->pos = static_cast<std::uint64_t>(base + offset);
    return 0;
}

off_t SysTell(mspack_file* file)
{
    const Handle* h = AsHandle(file);
    return static_cast<off_t>(h->out ? h->out->size() : h->pos);
}

void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, std::size_t bytes)
{
    return bytes <= kMaxAllocation ? std::malloc(bytes) : nullptr;
}

void SysFree(void* p)
{
    std::free(p);
}

void SysCopy(void* from, void* to, std::size_t bytes)
{
    std::memcpy(to, from, bytes);
}

bool IsSection0(const mschmd_header& chm, const mschmd_file* file)
{
    return file && file->section == &chm.sec0.base;
}

} // namespace

class CHelpFile::Reader {
public:
    explicit Reader(int fd)
    {
        m_system.base = mspack_system{SysOpen,    SysClose, SysRead, SysWrite, SysSeek, SysTell,
                                      SysMessage, SysAlloc, SysFree, SysCopy,  nullptr};
        m_system.fd = fd;
    }
    ~Reader()
    {
        if (m_chm)
            m_decompressor->close(m_decompressor, m_chm);
        if (m_decompressor)
            mspack_destroy_chm_decompressor(m_decompressor);
        close(m_system.fd);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Open()
    {
        struct stat st {};
        if (fstat(m_system.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0
            || static_cast<std::uint64_t>(st.st_size) > kMaxFileSize)
            return false;
        m_system.size = static_cast<std::uint64_t>(st.st_size);
        int selfTest = 0;
        MSPACK_SYS_SELFTEST(selfTest);
        if (selfTest != MSPACK_ERR_OK || !DirectoryIsSound(m_system.fd, m_system.size))
            return false;
        m_decompressor = mspack_create_chm_decompressor(&m_system.base);
        if (!m_decompressor)
            return false;
        m_chm = m_decompressor->open(m_decompressor, kInputName);
        return m_chm && EntriesAreSound();
    }

    const mschmd_header& Chm() const { return *m_chm; }

    // The content of `file` into `bytes`; its length is checked before.
    bool Extract(mschmd_file& file, std::string& bytes)
    {
        const auto length = static_cast<std::size_t>(file.length);
        std::string out;
        out.reserve(length);
        // A decompressor of its own for each read: one that had read an object before would go
        // on from there rather than from the reset point before this one.
        mschm_decompressor* decompressor = mspack_create_chm_decompressor(&m_system.base);
        if (!decompressor)
            return false;
        m_system.out = &out;
        m_system.limit = length;
        const int error = decompressor->extract(decompressor, &file, kOutputName);
        m_system.out = nullptr;
        mspack_destroy_chm_decompressor(decompressor);
        if (error != MSPACK_ERR_OK || out.size() != length)
            return false;
        bytes = std::move(out);
        return true;
    }

private:
    template <class F>
    void ForEachFile(F f) const
    {
        for (mschmd_file* file : {m_chm->files, m_chm->sysfiles})
            for (; file; file = file->next)
                f(*file);
    }

    // Every object lies within its section.
    bool EntriesAreSound()
    {
        if (m_chm->sec0.offset < 0 || static_cast<std::uint64_t>(m_chm->sec0.offset) > m_system.size)
            return false;
        const std::uint64_t section0 = m_system.size - static_cast<std::uint64_t>(m_chm->sec0.offset);
        bool sound = true;
        bool compressed = false;
        ForEachFile([&](const mschmd_file& file) {
            if (file.offset < 0 || file.length < 0)
                sound = false;
            else if (IsSection0(*m_chm, &file))
                sound = sound && Within(std::uint64_t(file.offset), std::uint64_t(file.length), section0);
            else
                compressed = true;
        });
        return sound && (!compressed || CompressedSectionIsSound());
    }

    bool ReadSystemFile(mschmd_file* file, std::uint64_t minLength, std::uint64_t maxLength, std::string& bytes)
    {
        return IsSection0(*m_chm, file) && std::uint64_t(file->length) >= minLength
            && std::uint64_t(file->length) <= maxLength && Extract(*file, bytes);
    }

    // The control data and reset table the decompressor trusts, and a usable reset point for
    // every compressed object.
    bool CompressedSectionIsSound()
    {
        const mschmd_sec_mscompressed& sec = m_chm->sec1;
        std::string control;
        std::string table;
        if (!IsSection0(*m_chm, sec.content) || !ReadSystemFile(sec.control, kMinControlData, kMaxControlData, control)
            || !ReadSystemFile(sec.rtable, kMinResetTable, kMaxResetTable, table))
            return false;

        const auto* c = reinterpret_cast<const unsigned char*>(control.data());
        if (std::memcmp(c + 4, "LZXC", 4) != 0)
            return false;
        std::uint64_t resetInterval = U32(c + 0xC);
        std::uint64_t windowSize = U32(c + 0x10);
        const std::uint32_t version = U32(c + 8);
        if (version == 2) {
            // Counted in frames; the decompressor multiplies them in an int.
            if (resetInterval > kMaxResetInterval / kFrame || windowSize > (2u << 20) / kFrame)
                return false;
            resetInterval *= kFrame;
            windowSize *= kFrame;
        } else if (version != 1) {
            return false;
        }
        if (windowSize < kFrame || windowSize > (2u << 20) || (windowSize & (windowSize - 1)) != 0 || resetInterval == 0
            || resetInterval % kFrame != 0 || resetInterval > kMaxResetInterval)
            return false;

        const auto* t = reinterpret_cast<const unsigned char*>(table.data());
        const std::uint32_t entries = U32(t + 4);
        const std::uint32_t entrySize = U32(t + 8);
        const std::uint32_t tableOffset = U32(t + 0xC);
        const std::uint64_t uncompressed = U64(t + 0x10);
        if (U64(t + 0x20) != kFrame || (entrySize != 4 && entrySize != 8) || uncompressed > kMaxUncompressed
            || tableOffset < kMinResetTable || !Within(tableOffset, std::uint64_t(entries) * entrySize, table.size()))
            return false;
        const std::uint64_t contentLength = std::uint64_t(sec.content->length);
        bool sound = true;
        ForEachFile([&](const mschmd_file& file) {
            if (!sound || IsSection0(*m_chm, &file))
                return;
            const auto offset = std::uint64_t(file.offset);
            if (!Within(offset, std::uint64_t(file.length), uncompressed)) {
                sound = false;
                return;
            }
            if (file.length == 0)
                return; // nothing is decoded
            // The frame the decompressor starts from: the reset point at or before the object.
            const std::uint64_t frame = offset / resetInterval * (resetInterval / kFrame);
            if (frame >= entries) {
                sound = false;
                return;
            }
            const unsigned char* e = t + tableOffset + frame * entrySize;
            sound = (entrySize == 4 ? U32(e) : U64(e)) <= contentLength;
        });
        return sound;
    }

    System m_system;
    mschm_decompressor* m_decompressor = nullptr;
    mschmd_header* m_chm = nullptr;
};

CHelpFile::CHelpFile(const std::string& path)
{
    // One descriptor for the checks and the reads, so that a file put in its place in between
    // is never read; no blocking on a pipe or device put there.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    auto reader = std::make_unique<Reader>(fd);
    if (reader->Open())
        m_reader = std::move(reader);
}

CHelpFile::~CHelpFile() = default;

bool CHelpFile::ReadObject(const std::string& name, std::string& bytes) const
{
    if (!m_reader || name.empty() || name.size() > kMaxName)
        return false;
    const mschmd_header& chm = m_reader->Chm();
    mschmd_file* found = nullptr;
    // The exact name first, else one that differs only in case, as names are compared on the
    // system help files come from.
    for (bool exact : {true, false})
        for (mschmd_file* list : {chm.files, chm.sysfiles})
            for (mschmd_file* f = list; f && !found; f = f->next)
                if (exact ? name == f->filename : strcasecmp(name.c_str(), f->filename) == 0)
                    found = f;
    if (!found || std::uint64_t(found->length) > kMaxObjectSize)
        return false;
    if (!m_reader->Extract(*found, bytes)) {
        m_damaged = true;
        return false;
    }
    return true;
}

std::vector<std::string> CHelpFile::FileNames() const
{
    std::vector<std::string> names;
    if (!m_reader)
        return names;
    for (const mschmd_file* f = m_reader->Chm().files; f; f = f->next) {
        const std::string name = f->filename;
        // Not the compiler's own objects ("/#SYSTEM", "/$FIftiMain"), not folders.
        if (name.size() > 1 && name[0] == '/' && name[1] != '#' && name[1] != '$' && name.back() != '/')
            names.push_back(name);
    }
    return names;
}

bool CHelpFile::PopupText(const std::string& object, std::uint32_t topic, std::string& text) const
{
    std::string popups;
    if (!ReadObject(object, popups))
        return false;
    HelpSymbols symbols;
    std::size_t headers = 0;
    for (const std::string& name : FileNames()) {
        std::string header;
        if (!IsHeaderName(name) || headers++ >= kMaxHeaderFiles)
            continue;
        if (ReadObject(name, header))
            ReadHelpSymbols(header, symbols);
        else if (m_damaged)
            return false;
    }
    return FindPopupText(popups, topic, symbols, text);
}

} // namespace ft
