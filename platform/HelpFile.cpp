#include "platform/HelpFile.h"

#include "platform/HelpPopups.h"

#include <chm_lib.h>

#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

// Pop-up texts and header files are small; anything larger is not read.
constexpr std::uint64_t kMaxObjectSize = 4u << 20;
constexpr std::size_t kMaxHeaderFiles = 64;

// Limits of the directory that chmlib is allowed to walk.
constexpr std::uint32_t kMinChunk = 0x40;
constexpr std::uint32_t kMaxChunk = 1u << 20;
constexpr std::uint64_t kMaxChunks = 1u << 16;
constexpr std::uint32_t kMaxName = CHM_MAX_PATHLEN;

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
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A compressed number of the directory: 7 bits a byte, high bit set on all but the last byte.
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
    if (!ReadEncInt(p, end, length) || length == 0 || length > kMaxName
        || length > static_cast<std::uint64_t>(end - p))
        return false;
    if (std::memchr(p, '\0', length))
        return false;
    p += length;
    return true;
}

bool ListingChunkIsSound(const unsigned char* chunk, std::uint32_t size, std::uint64_t count, std::int32_t& next)
{
    const std::uint32_t free = U32(chunk + 4);
    if (free > size - 0x14)
        return false;
    next = I32(chunk + 0x10);
    if (next < -1 || (next >= 0 && static_cast<std::uint64_t>(next) >= count))
        return false;
    const unsigned char* p = chunk + 0x14;
    const unsigned char* end = chunk + size - free;
    while (p < end) {
        std::uint64_t v = 0;
        if (!ReadName(p, end) || !ReadEncInt(p, end, v) || !ReadEncInt(p, end, v) || !ReadEncInt(p, end, v))
            return false;
    }
    return true;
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
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!ReadAt(fd, offset + i * chunkSize, chunk.data(), chunk.size()))
            return false;
        if (std::memcmp(chunk.data(), "PMGL", 4) == 0) {
            if (!ListingChunkIsSound(chunk.data(), chunkSize, count, next[i]))
                return false;
        } else if (std::memcmp(chunk.data(), "PMGI", 4) == 0) {
            if (!IndexChunkIsSound(chunk.data(), chunkSize, i))
                return false;
        }
        // chmlib gives up on chunks of any other kind without reading them.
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
bool DirectoryIsSound(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    unsigned char itsf[0x60];
    if (!ReadAt(fd, 0, itsf, sizeof itsf) || std::memcmp(itsf, "ITSF", 4) != 0)
        return false;
    const std::int32_t version = I32(itsf + 4);
    const std::int32_t headerLength = I32(itsf + 8);
    if (!(version == 2 && headerLength >= 0x58) && !(version == 3 && headerLength >= 0x60))
        return false;
    const std::uint64_t dirOffset = U64(itsf + 0x48);
    const std::uint64_t dirLength = U64(itsf + 0x50);
    if (dirOffset > fileSize || dirLength > fileSize - dirOffset || dirLength < 0x54)
        return false;
    const std::uint64_t dataOffset = version == 3 ? U64(itsf + 0x58) : dirOffset + dirLength;
    if (dataOffset > fileSize)
        return false;

    unsigned char itsp[0x54];
    if (!ReadAt(fd, dirOffset, itsp, sizeof itsp) || std::memcmp(itsp, "ITSP", 4) != 0 || I32(itsp + 4) != 1
        || I32(itsp + 8) != 0x54)
        return false;
    const std::uint32_t chunkSize = U32(itsp + 0x10);
    if (chunkSize < kMinChunk || chunkSize > kMaxChunk)
        return false;
    const std::uint64_t count = (dirLength - 0x54) / chunkSize;
    const std::int32_t root = I32(itsp + 0x1C);
    const std::int32_t head = I32(itsp + 0x20);
    if (count == 0 || count > kMaxChunks || root < -1 || (root >= 0 && static_cast<std::uint64_t>(root) >= count)
        || head < 0 || static_cast<std::uint64_t>(head) >= count)
        return false;
    return DirectoryChunksAreSound(fd, dirOffset + 0x54, chunkSize, count, head);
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

} // namespace

CHelpFile::CHelpFile(const std::string& path)
{
    // Check and open the same file, even if the name is replaced in between.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (DirectoryIsSound(fd))
        m_h = chm_open(("/proc/self/fd/" + std::to_string(fd)).c_str());
    close(fd);
}

CHelpFile::~CHelpFile()
{
    if (m_h)
        chm_close(m_h);
}

bool CHelpFile::ReadObject(const std::string& name, std::string& bytes) const
{
    chmUnitInfo ui {};
    if (!m_h || name.size() > CHM_MAX_PATHLEN || chm_resolve_object(m_h, name.c_str(), &ui) != CHM_RESOLVE_SUCCESS
        || ui.length > kMaxObjectSize)
        return false;
    bytes.assign(static_cast<std::size_t>(ui.length), '\0');
    if (ui.length == 0)
        return true;
    const LONGINT64 n = chm_retrieve_object(m_h, &ui, reinterpret_cast<unsigned char*>(bytes.data()), 0,
                                            static_cast<LONGINT64>(ui.length));
    return n == static_cast<LONGINT64>(ui.length);
}

std::vector<std::string> CHelpFile::FileNames() const
{
    std::vector<std::string> names;
    if (!m_h)
        return names;
    chm_enumerate(
        m_h, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES,
        [](chmFile*, chmUnitInfo* ui, void* context) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(ui->path);
            return CHM_ENUMERATOR_CONTINUE;
        },
        &names);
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
        if (IsHeaderName(name) && headers++ < kMaxHeaderFiles && ReadObject(name, header))
            ReadHelpSymbols(header, symbols);
    }
    return FindPopupText(popups, topic, symbols, text);
}

} // namespace ft
