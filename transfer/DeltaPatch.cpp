/*
 * Makes and applies zstd patches in which the old file is referenced as a prefix, so that most of
 * the new file is encoded as matches into the old one. MakeDeltaPatch maps both files and sizes
 * the window with DeltaWindowLog. It turns on long-distance matching when that window exceeds the
 * match finder's reach, streams one frame into a temporary file, refuses output over
 * kMaxPatchSharePercent of the new size, and renames the result into place. ApplyDeltaPatch maps
 * the old file, references it with a window limit computed by the same DeltaWindowLog from the old
 * size and expected new size, and streams the patch into the output. It accepts only one complete
 * frame that yields no more than the expected bytes.
 */
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getCParams: whether the window outgrows the match finder
#include "transfer/DeltaPatch.h"

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ft {

namespace {

// A whole regular file mapped for reading; an empty file maps to nothing.
class MappedFile {
public:
    MappedFile() = default;
    // Unmaps only when Open mapped something; an empty file or a failed Open leaves m_data null.
    ~MappedFile()
    {
        if (m_data && m_size > 0)
            munmap(m_data, m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // False with a text naming the file and the cause.
    bool Open(const std::string& path, std::string& errorText)
    {
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before S_ISREG rejects it;
        // the mapping outlives the descriptor, which closes when Open returns.
        const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat st {};
        if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
            errorText = "Cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            errorText = "Cannot read " + path + ": not a regular file";
            return false;
        }
        m_size = static_cast<std::size_t>(st.st_size);
        // An empty file is reported as opened with null data, since mmap refuses a length of zero.
        if (m_size == 0)
            return true;
        void* map = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
        if (map == MAP_FAILED) {
            errorText = "Cannot read " + path + ": " + std::strerror(errno);
            m_size = 0;
            return false;
        }
        // Read once from start to end.
        madvise(map, m_size, MADV_SEQUENTIAL);
        m_data = map;
        return true;
    }
    const void* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    // Null unless a file of nonzero size was mapped.
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The number of significant bits: 5 (binary 101) gives 3, and 0 gives 0.
unsigned BitLength(std::uint64_t n)
{
    unsigned bits = 0;
    while (n) {
        ++bits;
        n >>= 1;
    }
    return bits;
}

} // namespace

int MaxPatchLevel()
{
    return ZSTD_maxCLevel();
}

// One bit more than the larger size needs, so the window spans old plus new. For a larger size of
// 1,000,000 bytes, BitLength gives 20 and the log is 21, a 2 MiB window; the result is clamped to
// zstd's limits.
unsigned DeltaWindowLog(std::uint64_t oldBytes, std::uint64_t newBytes)
{
    const unsigned log = BitLength(oldBytes > newBytes ? oldBytes : newBytes) + 1;
    if (log < ZSTD_WINDOWLOG_MIN)
        return ZSTD_WINDOWLOG_MIN;
    return log > ZSTD_WINDOWLOG_MAX ? ZSTD_WINDOWLOG_MAX : log;
}

bool MakeDeltaPatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath, int level,
                    DeltaPatchResult& result, std::string& errorText)
{
    // Reset first, so that an early failure reports zero sizes and no refusal.
    result = {};
    MappedFile oldFile, newFile;
    if (!oldFile.Open(oldPath, errorText) || !newFile.Open(newPath, errorText))
        return false;
    result.newBytes = newFile.Size();

    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx) {
        errorText = "Cannot make a patch: out of memory";
        return false;
    }
    const unsigned windowLog = DeltaWindowLog(oldFile.Size(), newFile.Size());
    const ZSTD_compressionParameters params = ZSTD_getCParams(level, newFile.Size(), oldFile.Size());
    // The match finder's own reach; beyond it only long-distance matching finds the old file.
    const unsigned cycleLog = params.chainLog - (params.strategy >= ZSTD_btlazy2 ? 1u : 0u);
    // The settings are applied in order and the first one refused ends the call. The content
    // checksum lets the decoder detect a wrong rebuild. The prefix is only referenced, so oldFile
    // must stay mapped until compression ends, which it does as a local.
    const auto set = [&](ZSTD_cParameter p, int v) { return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), p, v)); };
    if (!set(ZSTD_c_compressionLevel, level) || !set(ZSTD_c_windowLog, static_cast<int>(windowLog))
        || !set(ZSTD_c_checksumFlag, 1) || (windowLog > cycleLog && !set(ZSTD_c_enableLongDistanceMatching, 1))
        || ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), newFile.Size()))
        || ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), oldFile.Data(), oldFile.Size()))) {
        errorText = "Cannot make a patch at level " + std::to_string(level) + ": zstd refuses its settings";
        return false;
    }

    // Written beside the patch's path and renamed into place: a refused or failed patch leaves
    // no file, and an older patch stays whole until the new one is.
    std::string temp = patchPath + ".XXXXXX";
    // mkostemp fills in the X's, so `temp` names the created file, made with mode 0600; the mode
    // is adjusted before the rename.
    UniqueFd out(mkostemp(temp.data(), O_CLOEXEC));
    if (!out.Valid()) {
        errorText = "Cannot write " + patchPath + ": " + std::strerror(errno);
        return false;
    }
    // Used for every failure once the temporary file exists, so that no such failure leaves a file
    // behind.
    const auto fail = [&](std::string text) {
        unlink(temp.c_str());
        errorText = std::move(text);
        return false;
    };
    // Integer division rounds down: were the share 40, a 10,000,000-byte new file would allow
    // 4,000,000 patch bytes.
    const std::uint64_t limit = result.newBytes * kMaxPatchSharePercent / 100;
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    ZSTD_inBuffer in{newFile.Data(), newFile.Size(), 0};
    for (;;) {
        ZSTD_outBuffer outBuf{buffer.data(), buffer.size(), 0};
        // ZSTD_e_end drives the whole input into a single frame; `left` is zero once the frame is
        // complete and flushed.
        const std::size_t left = ZSTD_compressStream2(cctx.get(), &outBuf, &in, ZSTD_e_end);
        if (ZSTD_isError(left))
            return fail("Cannot make a patch for " + newPath + ": " + ZSTD_getErrorName(left));
        // Each chunk is written before the limit check, so an oversized patch has partly reached
        // the temporary file until fail removes it.
        if (!WriteAll(out.Get(), std::string_view(buffer.data(), outBuf.pos)))
            return fail("Cannot write " + patchPath + ": " + std::strerror(errno));
        result.patchBytes += outBuf.pos;
        if (result.patchBytes > limit) {
            result.refused = true;
            // Finish counting only to say how large it would be; nothing more is written.
            while (left != 0) {
                ZSTD_outBuffer more{buffer.data(), buffer.size(), 0};
                const std::size_t rest = ZSTD_compressStream2(cctx.get(), &more, &in, ZSTD_e_end);
                if (ZSTD_isError(rest))
                    break;
                result.patchBytes += more.pos;
                if (rest == 0)
                    break;
            }
            // For 7,500,000 patch bytes against a 10,000,000-byte file the share is 75; an empty
            // new file reports 100 rather than dividing by zero. If counting stopped on an error,
            // the figure is a lower bound.
            const unsigned share =
                result.newBytes ? static_cast<unsigned>(result.patchBytes * 100 / result.newBytes) : 100;
            return fail("The patch would be " + std::to_string(result.patchBytes) + " bytes, " + std::to_string(share)
                        + " % of " + newPath + " (" + std::to_string(result.newBytes) + " bytes); a patch over "
                        + std::to_string(kMaxPatchSharePercent) + " % saves nothing worth it, so none was written.");
        }
        if (left == 0)
            break;
    }
    // The mode becomes 0644 less the umask, replacing mkostemp's 0600; fsync before the rename
    // keeps the patch's name from appearing before its data is on disk.
    if (fchmod(out.Get(), 0644 & ~CurrentUmask()) != 0 || fsync(out.Get()) != 0
        || rename(temp.c_str(), patchPath.c_str()) != 0)
        return fail("Cannot write " + patchPath + ": " + std::strerror(errno));
    return true;
}

bool ApplyDeltaPatch(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
                     std::uint64_t expectedBytes, std::string& errorText, const std::atomic<bool>* cancel)
{
    MappedFile oldFile;
    if (!oldFile.Open(oldPath, errorText))
        return false;
    // Opened non-blocking for the same reason as MappedFile, and read in chunks rather than
    // mapped.
    const UniqueFd patch(open(patchPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!patch.Valid() || fstat(patch.Get(), &st) != 0) {
        errorText = "Cannot read the patch " + patchPath + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errorText = "Cannot read the patch " + patchPath + ": not a regular file";
        return false;
    }
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    // A patch whose frame asks for a larger window than old and expected sizes justify is refused
    // by zstd.
    const unsigned windowLog = DeltaWindowLog(oldFile.Size(), expectedBytes);
    if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, static_cast<int>(windowLog)))
        || ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), oldFile.Data(), oldFile.Size()))) {
        errorText = "Cannot rebuild from the patch " + patchPath + ": zstd cannot be set up";
        return false;
    }
    // O_NOFOLLOW refuses a symlink in place of the output, and O_TRUNC drops any earlier contents.
    // A failure after this point leaves the file for the caller to remove.
    const UniqueFd out(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.Valid()) {
        errorText = "Cannot write " + outPath + ": " + std::strerror(errno);
        return false;
    }
    // Eight times zstd's recommended sizes, to make fewer read and write calls.
    std::vector<char> inBuf(ZSTD_DStreamInSize() * 8);
    std::vector<char> outBuf(ZSTD_DStreamOutSize() * 8);
    std::uint64_t written = 0;
    bool frameEnded = false;
    for (;;) {
        // Checked once per chunk read, so a cancel takes effect between chunks; the EINTR retry
        // passes through this check too.
        if (cancel && *cancel) {
            errorText = "The rebuild from the patch " + patchPath + " was cancelled.";
            return false;
        }
        const ssize_t n = read(patch.Get(), inBuf.data(), inBuf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            errorText = "Cannot read the patch " + patchPath + ": " + std::strerror(errno);
            return false;
        }
        // End of input ends the loop; whether a full frame was seen is decided after it.
        if (n == 0)
            break;
        // A patch is one frame: bytes after it would be decoded without the old file.
        if (frameEnded) {
            errorText = "The patch " + patchPath + " has bytes after its end.";
            return false;
        }
        ZSTD_inBuffer in{inBuf.data(), static_cast<std::size_t>(n), 0};
        while (in.pos < in.size) {
            ZSTD_outBuffer o{outBuf.data(), outBuf.size(), 0};
            // `ret` becomes 0 only when a frame has been fully decoded and flushed.
            const std::size_t ret = ZSTD_decompressStream(dctx.get(), &o, &in);
            if (ZSTD_isError(ret)) {
                errorText =
                    "The patch " + patchPath + " cannot be applied to " + oldPath + ": " + ZSTD_getErrorName(ret);
                return false;
            }
            written += o.pos;
            // Checked before writing, so output beyond expectedBytes never reaches the file: with
            // 1,000 expected bytes, a chunk that takes the count to 1,024 is not written at all.
            if (written > expectedBytes) {
                errorText = "The patch " + patchPath + " makes more than the " + std::to_string(expectedBytes)
                    + " bytes the signed update information gives.";
                return false;
            }
            if (!WriteAll(out.Get(), std::string_view(outBuf.data(), o.pos))) {
                errorText = "Cannot write " + outPath + ": " + std::strerror(errno);
                return false;
            }
            if (ret == 0) {
                frameEnded = true;
                // Leftover input in the same chunk as the frame's end is refused as well.
                if (in.pos < in.size) {
                    errorText = "The patch " + patchPath + " has bytes after its end.";
                    return false;
                }
            }
        }
    }
    // The input ended without a completed frame, so the patch is truncated.
    if (!frameEnded) {
        errorText = "The patch " + patchPath + " ends before its last block.";
        return false;
    }
    return true;
}

} // namespace ft
