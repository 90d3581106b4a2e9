// Compares checksumming a file with only reading it, and with zlib's and libdeflate's crc32 over
// the same reads, then measures each checksum implementation over a buffer in memory. Prints
// figures only.
//
//   crc_bench FILE [REPEATS]
#include "transfer/Crc32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// The same block size and alignment FileCrc32 reads with, so that only the checksum differs.
constexpr std::size_t kBlock = std::size_t{1} << 20;
// Both buffers in this program come from MakeBuffer with this alignment, so the file reads here
// land in memory aligned the same way.
constexpr std::align_val_t kAlign{4096};

// Memory from the aligned form of new[] has to be released by the aligned delete[] with the same
// alignment; a plain delete[] would not match the allocation.
struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete[](p, kAlign); }
};
using Buffer = std::unique_ptr<unsigned char, AlignedDelete>;

// Returns n uninitialised bytes; callers either read into them or fill them before use.
Buffer MakeBuffer(std::size_t n)
{
    return Buffer(new (kAlign) unsigned char[n]);
}

// Wall time of one call on the steady clock, which wall-clock adjustments during a run do not
// move.
double Seconds(const std::function<void()>& run)
{
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes the vector by value so the caller's order is kept; with an even count it picks the upper
// middle, e.g. 4 values give index 2. It is never handed an empty vector because repeats is at
// least 1.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads the whole file with the benchmark's block, handing each block to `consume`.
std::uint64_t ReadFile(const std::string& path, unsigned char* buffer,
                       const std::function<void(const unsigned char*, std::size_t)>& consume)
{
    // Any way that cannot open the file ends the whole run, so the figures only ever come from a
    // file all four ways could read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t total = 0;
    for (;;) {
        // A return of 0 (end of file) or -1 (read error) ends the loop, so total counts only the
        // bytes actually delivered.
        const ssize_t got = ::read(fd, buffer, kBlock);
        if (got <= 0)
            break;
        // The last block may be shorter than kBlock; consume always gets the count really read,
        // which is at least 1.
        consume(buffer, static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return total;
}

// The final "?" is only reached by a value outside the three listed kernels.
const char* Name(ft::Crc32Kernel k)
{
    switch (k) {
    case ft::Crc32Kernel::Table:
        return "table (slicing-by-8)";
    case ft::Crc32Kernel::Pclmul:
        return "pclmul (4 x 128-bit)";
    case ft::Crc32Kernel::Vpclmul:
        return "vpclmul (4 x 512-bit)";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEATS]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    // A missing, zero or unparsable count becomes 1, so each median has at least one sample.
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    // One block buffer is reused by every file read in the first part.
    Buffer buffer = MakeBuffer(kBlock);

    std::printf("active kernel: %s\n", Name(ft::Crc32ActiveKernel()));

    // File figures: the four ways take turns in each round so that drift hits them alike.
    std::vector<double> plain, ours, zlib, deflate;
    std::uint64_t bytes = 0;
    std::uint32_t crcOurs = 0, crcZlib = 0, crcDeflate = 0;
    // Writes to a volatile cannot be dropped, so folding data into it keeps the measured work from
    // being removed; the memory part uses it the same way.
    volatile unsigned char sink = 0;
    for (int r = 0; r < repeats; ++r) {
        plain.push_back(Seconds([&] {
            // Touch one byte per block so the read cannot be optimised into nothing.
            bytes = ReadFile(path, buffer.get(), [&](const unsigned char* p, std::size_t n) {
                // p[n - 1] is in range because consume only runs with n of at least 1.
                sink = static_cast<unsigned char>(sink ^ p[n - 1]);
            });
        }));
        ours.push_back(Seconds([&] {
            std::uint64_t size = 0;
            // FileCrc32 does its own reading; its checksum is the one the zlib and libdeflate
            // results are checked against.
            if (ft::FileCrc32(path, crcOurs, size) != 0)
                std::exit(1);
        }));
        zlib.push_back(Seconds([&] {
            // crc32 with a null buffer returns zlib's starting value; each block is then folded
            // into the running checksum.
            uLong z = crc32(0L, Z_NULL, 0);
            ReadFile(path, buffer.get(),
                     [&](const unsigned char* p, std::size_t n) { z = crc32(z, p, static_cast<uInt>(n)); });
            crcZlib = static_cast<std::uint32_t>(z);
        }));
        deflate.push_back(Seconds([&] {
            std::uint32_t d = libdeflate_crc32(0, nullptr, 0);
            ReadFile(path, buffer.get(), [&](const unsigned char* p, std::size_t n) { d = libdeflate_crc32(d, p, n); });
            crcDeflate = d;
        }));
    }
    // Uses the byte count of the last plain read for every way; e.g. 2,000,000,000 bytes with a
    // median of 0.5 s gives 4.00 GB/s.
    const auto rate = [&](const std::vector<double>& s) { return static_cast<double>(bytes) / Median(s) / 1e9; };
    std::printf("file: %s, %llu bytes, median of %d, %zu KiB reads\n", path.c_str(),
                static_cast<unsigned long long>(bytes), repeats, kBlock / 1024);
    std::printf("  read only            %7.2f GB/s\n", rate(plain));
    std::printf("  FileCrc32            %7.2f GB/s  crc %08X\n", rate(ours), crcOurs);
    std::printf("  read + zlib crc32    %7.2f GB/s  crc %08X%s\n", rate(zlib), crcZlib,
                crcZlib == crcOurs ? "" : "  (MISMATCH)");
    std::printf("  read + libdeflate    %7.2f GB/s  crc %08X%s\n", rate(deflate), crcDeflate,
                crcDeflate == crcOurs ? "" : "  (MISMATCH)");
    // The same byte count is shared, so these ratios equal the inverse ratios of the median times.
    std::printf("  FileCrc32 / zlib     %7.2f x  (goal: at least 2 x)\n", rate(ours) / rate(zlib));
    std::printf("  FileCrc32 / read     %7.2f x\n", rate(ours) / rate(plain));
    std::printf("  libdeflate / zlib    %7.2f x\n", rate(deflate) / rate(zlib));
    std::printf("  libdeflate / read    %7.2f x\n", rate(deflate) / rate(plain));
    std::printf("  FileCrc32 / libdefl. %7.2f x\n", rate(ours) / rate(deflate));

    // Each implementation over a buffer far larger than the caches, then over one read block
    // that stays in the cache (the compute ceiling).
    constexpr std::size_t kMemBytes = std::size_t{256} << 20;
    Buffer mem = MakeBuffer(kMemBytes);
    for (std::size_t i = 0; i < kMemBytes; ++i)
        mem.get()[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    struct Case {
        const char* name;
        std::function<std::uint32_t(const unsigned char*, std::size_t)> crc;
    };
    std::printf("memory: %zu MiB buffer | one %zu KiB block x %zu, median of %d\n", kMemBytes >> 20, kBlock >> 10,
                kMemBytes / kBlock, repeats);
    std::vector<Case> cases;
    // Kernels this processor lacks are left out of cases, so cases holds between 2 and 5 entries
    // and zlib and libdeflate are always the last two.
    for (ft::Crc32Kernel k : {ft::Crc32Kernel::Table, ft::Crc32Kernel::Pclmul, ft::Crc32Kernel::Vpclmul}) {
        if (ft::Crc32KernelAvailable(k))
            cases.push_back({Name(k), [k](const unsigned char* p, std::size_t n) {
                                 // Starting from all ones and complementing the result gives the
                                 // standard CRC-32, directly comparable with zlib's value.
                                 return ~ft::Crc32UpdateWith(k, 0xFFFFFFFF, p, n);
                             }});
        else
            std::printf("  %-22s not available on this processor\n", Name(k));
    }
    cases.push_back({"zlib crc32", [](const unsigned char* p, std::size_t n) {
                         // crc32_z takes a size_t length, so the whole 256 MiB buffer goes through
                         // in one call.
                         return static_cast<std::uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), p, n));
                     }});
    cases.push_back(
        {"libdeflate_crc32", [](const unsigned char* p, std::size_t n) { return libdeflate_crc32(0, p, n); }});
    struct Result {
        double big, cached;
        std::uint32_t crc;
    };
    std::vector<Result> results;
    for (const Case& c : cases) {
        std::vector<double> big, cached;
        std::uint32_t crc = 0;
        for (int r = 0; r < repeats; ++r) {
            // The checksum from the last round is the one printed and compared with zlib's.
            big.push_back(Seconds([&] { crc = c.crc(mem.get(), kMemBytes); }));
            cached.push_back(Seconds([&] {
                // 256 passes over the first 1 MiB block give the same total bytes as the big run,
                // so both GB/s figures share one scale.
                for (std::size_t i = 0; i < kMemBytes / kBlock; ++i)
                    sink = static_cast<unsigned char>(sink ^ c.crc(mem.get(), kBlock));
            }));
        }
        results.push_back({static_cast<double>(kMemBytes) / Median(big) / 1e9,
                           static_cast<double>(kMemBytes) / Median(cached) / 1e9, crc});
    }
    // zlib is the second last case; every row also gives its ratio to it.
    const Result& z = results[results.size() - 2];
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Result& r = results[i];
        // The zlib row shows 1.00 against itself; a mismatch is only flagged in the text.
        std::printf("  %-22s %7.2f GB/s | %7.2f GB/s  crc %08X  (%5.2f x | %5.2f x zlib)%s\n", cases[i].name, r.big,
                    r.cached, r.crc, r.big / z.big, r.cached / z.cached, r.crc == z.crc ? "" : "  (MISMATCH)");
    }
    // Mismatches do not change the exit status.
    return 0;
}
