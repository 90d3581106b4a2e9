/*
 * Checks that a compiled help file's headers and directory stay within set limits before chmlib
 * walks it. All multi-byte fields are read little-endian, straight from the file with pread. The
 * directory is checked chunk by chunk: names are bounded, encoded numbers end in time, and the
 * chunk links point inside the directory.
 */
#include "app/HelpFile.h"

#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

#include <QWhatsThis>
#include <QWidget>

#include <chm_lib.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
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

// Little-endian: bytes 01 02 00 00 give 0x0201, which is 513.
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

// pread may return fewer bytes than asked, so it is called again; an error or end of file (n of 0)
// gives false with the buffer partly filled.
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
    // At most 9 bytes (63 bits) are taken. Example: 0x81 0x05 give (1 << 7) | 5 = 133. A tenth
    // continuation byte or the end of the data gives false.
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
    // The length is bounded by the bytes left in the chunk, so skipping the name never passes
    // `end`.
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
    // The chunk size is at least kMinChunk, so size - 0x14 cannot wrap. The free bytes at the
    // chunk's end are left out of the walk.
    if (free > size - 0x14)
        return false;
    next = I32(chunk + 0x10);
    // -1 ends the chain of listing chunks; any other value must name a chunk within the directory.
    if (next < -1 || (next >= 0 && static_cast<std::uint64_t>(next) >= count))
        return false;
    const unsigned char* p = chunk + 0x14;
    const unsigned char* end = chunk + size - free;
    while (p < end) {
        std::uint64_t v = 0;
        // Each entry is a name followed by three encoded numbers; an entry that runs past the used
        // part of the chunk fails the whole chunk.
        if (!ReadName(p, end) || !ReadEncInt(p, end, v) || !ReadEncInt(p, end, v) || !ReadEncInt(p, end, v))
            return false;
    }
    return true;
}

bool IndexChunkIsSound(const unsigned char* chunk, std::uint32_t size, std::uint64_t index)
{
    const std::uint32_t free = U32(chunk + 4);
    // Index chunks have an 8-byte header in place of the 0x14 of listing chunks.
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

// Checks the headers and every directory chunk of the file open on `fd`.
bool DirectoryIsSound(int fd)
{
    struct stat st {};
    // Only regular files pass, so a pipe or device, whose size means nothing, is refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    unsigned char itsf[0x60];
    if (!ReadAt(fd, 0, itsf, sizeof itsf) || std::memcmp(itsf, "ITSF", 4) != 0)
        return false;
    const std::int32_t version = I32(itsf + 4);
    const std::int32_t headerLength = I32(itsf + 8);
    // A version 3 header must be long enough to hold the 8 bytes read at 0x58.
    if (!(version == 2 && headerLength >= 0x58) && !(version == 3 && headerLength >= 0x60))
        return false;
    const std::uint64_t dirOffset = U64(itsf + 0x48);
    const std::uint64_t dirLength = U64(itsf + 0x50);
    // The test is written as dirLength > fileSize - dirOffset, after dirOffset is known to be
    // within the file, so no sum can overflow. The directory must hold at least its 0x54-byte
    // header.
    if (dirOffset > fileSize || dirLength > fileSize - dirOffset || dirLength < 0x54)
        return false;
    // Version 2 has no data offset field; its data starts right after the directory.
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
    // Example: a dirLength of 0x54 + 3 * 0x1000 with 0x1000-byte chunks gives 3 chunks; a partial
    // chunk at the end is not counted.
    const std::uint64_t count = (dirLength - 0x54) / chunkSize;
    const std::int32_t root = I32(itsp + 0x1C);
    const std::int32_t head = I32(itsp + 0x20);
    // A root of -1, cast to unsigned, is never below count. It therefore lands in the second
    // branch, which accepts a directory without index chunks when the head is in range and the
    // chunks are sound; a root below -1 fails.
    if (count == 0 || count > kMaxChunks || head < 0 || static_cast<std::uint64_t>(head) >= count
        || static_cast<std::uint64_t>(root) >= count)
        return root < -1 ? false : root == -1 && count > 0 && count <= kMaxChunks && head >= 0
                                          && static_cast<std::uint64_t>(head) < count
                                          && DirectoryChunksAreSound(fd, dirOffset + 0x54, chunkSize, count, head);
    return DirectoryChunksAreSound(fd, dirOffset + 0x54, chunkSize, count, head);
}

} // namespace

} // namespace ft
