// How fast an installer is verified (SHA-256 and CRC-32 in one pass, FileDigest) against
// `openssl dgst -sha256` on the same cached file in the same run, beside a plain read, SHA-256
// alone over the same reads, and the CRC-32 alone (FileCrc32). Prints figures only.
//
//   digest_bench [SIZE_MIB] [REPEATS]
#include "transfer/Crc32.h"
#include "transfer/FileDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Builds a temporary file of random bytes, reads it twice so it sits in the page cache, then in
// every round times five ways of going through it in a fixed order: a bare read, FileDigest, a
// spawned openssl, EVP SHA-256 over ReadFile, and FileCrc32. Each way keeps its seconds per round
// in its own vector, and the median of each becomes a rate in GB per second. The hashes and CRCs
// from the last round are compared with FileDigest's, so a wrong result shows as a mismatch beside
// the speed. The bare read and EVP ways share ReadFile and one aligned buffer, and environ passes
// this process's environment to openssl.
extern char** environ;

namespace {

// The block FileDigest reads with, so that only the work on the bytes differs.
constexpr std::size_t kBlock = std::size_t{1} << 20;
// Alignment for the read buffer; AlignedDelete must free with this same value, because memory from
// aligned array new has to be released through the matching aligned delete.
constexpr std::align_val_t kAlign{4096};

// Lets unique_ptr release the block from main's aligned array new through the aligned operator
// delete[].
struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete[](p, kAlign); }
};
using Buffer = std::unique_ptr<unsigned char, AlignedDelete>;

// Wall time of one call on the steady clock, in seconds, so clock adjustments during a run do not
// skew the figures.
double Seconds(const std::function<void()>& run)
{
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes the vector by value, so sorting leaves the caller's samples in round order; for an even
// count it returns the upper of the two middle values, e.g. 4 samples give the third smallest. It
// needs at least one sample, which main ensures by clamping repeats to 1 or more.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Prints the errno message after `what` and ends the process with status 1; callers that get an
// error back as a return value copy it into errno first.
[[noreturn]] void Fail(const std::string& what)
{
    std::perror(what.c_str());
    std::exit(1);
}

// Reads the file in pieces of at most kBlock bytes into `buffer`, which must hold kBlock bytes,
// and hands each piece to `consume`; it returns the bytes delivered. End of file and a read error
// both end the loop.
std::uint64_t ReadFile(const std::string& path, unsigned char* buffer,
                       const std::function<void(const unsigned char*, std::size_t)>& consume)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(path);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t total = 0;
    for (;;) {
        // A read may return fewer than kBlock bytes, and consume gets exactly `got` of them.
        const ssize_t got = ::read(fd, buffer, kBlock);
        if (got <= 0)
            break;
        consume(buffer, static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return total;
}

// Runs `openssl dgst -sha256 -r FILE` and returns the hash it printed.
std::string OpensslDigest(const std::string& path)
{
    // out[0] is the read end kept here and out[1] the write end that becomes the child's stdout;
    // O_CLOEXEC keeps both out of the child except through the dup2 action.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        Fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the new descriptor 1, so the child's stdout stays open across
    // exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // argv needs mutable char pointers, so the arguments live in local strings that outlast the
    // spawn.
    std::string a0 = "openssl", a1 = "dgst", a2 = "-sha256", a3 = "-r", a4 = path;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawnp returns its error code instead of setting errno, so the code is copied into
    // errno for Fail's message.
    if (rc != 0) {
        errno = rc;
        Fail("openssl");
    }
    // End of file on the pipe comes only once the child closes stdout, because the parent's copy
    // of the write end is already closed.
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "openssl dgst failed\n");
        std::exit(1);
    }
    // With -r, openssl prints the hex digest before the file name; the first 64 characters are the
    // 32 bytes of SHA-256 in hex.
    return text.substr(0, 64);
}

// A file of random bytes in TMPDIR, removed at the end.
struct TempFile {
    std::string path;
    explicit TempFile(std::size_t bytes)
    {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkstemp rewrites the trailing XXXXXX in place, which is
        // why path.data() is passed.
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ft-digest-bench-XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0)
            Fail(path);
        const int random = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (random < 0)
            Fail("/dev/urandom");
        std::vector<unsigned char> block(kBlock);
        // The last block is shorter when bytes is not a multiple of kBlock, and any short read or
        // write ends the program.
        for (std::size_t left = bytes; left > 0;) {
            const std::size_t n = std::min(left, block.size());
            if (::read(random, block.data(), n) != static_cast<ssize_t>(n)
                || ::write(fd, block.data(), n) != static_cast<ssize_t>(n))
                Fail(path);
            left -= n;
        }
        ::close(random);
        ::close(fd);
    }
    // Runs when main returns; leaving through Fail calls std::exit, which does not destroy main's
    // locals, so the file stays then.
    ~TempFile() { ::unlink(path.c_str()); }
};

} // namespace

int main(int argc, char** argv)
{
    // Both arguments are clamped to at least 1, and text that is not a number parses as 0 and so
    // becomes 1. mib << 20 turns MiB into bytes, e.g. 1024 gives 1073741824.
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 1024;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::printf("creating a %zu MiB file of random bytes\n", mib);
    const TempFile file(mib << 20);
    // Allocated with the same kAlign that AlignedDelete frees with.
    Buffer buffer(new (kAlign) unsigned char[kBlock]);
    // The plain reads have no effect except this XOR of each block's last byte, and volatile keeps
    // the compiler from dropping it.
    volatile unsigned char sink = 0;
    // Into the page cache, so that every figure measures the same cached reads.
    for (int i = 0; i < 2; ++i)
        ReadFile(file.path, buffer.get(), [&](const unsigned char* p, std::size_t n) { sink = sink ^ p[n - 1]; });

    // The ways take turns in each round so that drift on a shared machine hits them alike.
    std::vector<double> plain, ours, shaOnly, crcOnly, openssl;
    // bytes comes from the plain read and is the size every rate divides by; size is FileDigest's
    // own count, checked against it on the CRC line.
    std::uint64_t bytes = 0, size = 0;
    ft::Sha256 hash{};
    std::uint32_t crc = 0, crcAlone = 0;
    std::string shaAloneText, opensslText;
    for (int r = 0; r < repeats; ++r) {
        plain.push_back(Seconds([&] {
            bytes = ReadFile(file.path, buffer.get(),
                             [&](const unsigned char* p, std::size_t n) { sink = sink ^ p[n - 1]; });
        }));
        ours.push_back(Seconds([&] {
            if (const int error = ft::FileDigest(file.path, hash, crc, size); error != 0) {
                errno = error;
                Fail(file.path);
            }
        }));
        openssl.push_back(Seconds([&] { opensslText = OpensslDigest(file.path); }));
        shaOnly.push_back(Seconds([&] {
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
            ReadFile(file.path, buffer.get(),
                     [&](const unsigned char* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); });
            ft::Sha256 h{};
            EVP_DigestFinal_ex(ctx, h.data(), nullptr);
            EVP_MD_CTX_free(ctx);
            shaAloneText = ft::Sha256Text(h);
        }));
        crcOnly.push_back(Seconds([&] {
            std::uint64_t crcSize = 0;
            if (ft::FileCrc32(file.path, crcAlone, crcSize) != 0)
                Fail(file.path);
        }));
    }
    // Bytes over median seconds over 1e9, e.g. 1073741824 bytes in 0.5 s give about 2.15 GB/s.
    const auto rate = [&](const std::vector<double>& s) { return static_cast<double>(bytes) / Median(s) / 1e9; };
    const std::string ourText = ft::Sha256Text(hash);
    std::printf("file: %llu bytes, cached, median of %d, %zu KiB reads\n", static_cast<unsigned long long>(bytes),
                repeats, kBlock / 1024);
    std::printf("  read only                    %6.3f s  %6.2f GB/s\n", Median(plain), rate(plain));
    std::printf("  FileDigest (SHA-256 + CRC)   %6.3f s  %6.2f GB/s  %s crc %08X\n", Median(ours), rate(ours),
                ourText.c_str(), crc);
    std::printf("  openssl dgst -sha256         %6.3f s  %6.2f GB/s  %s%s\n", Median(openssl), rate(openssl),
                opensslText.c_str(), opensslText == ourText ? "" : "  (MISMATCH)");
    std::printf("  read + EVP SHA-256 alone     %6.3f s  %6.2f GB/s%s\n", Median(shaOnly), rate(shaOnly),
                shaAloneText == ourText ? "" : "  (MISMATCH)");
    std::printf("  FileCrc32 (CRC alone)        %6.3f s  %6.2f GB/s  crc %08X%s\n", Median(crcOnly), rate(crcOnly),
                crcAlone, crcAlone == crc && size == bytes ? "" : "  (MISMATCH)");
    // Both rates divide the same byte count, so each ratio equals the inverse ratio of the two
    // medians.
    std::printf("  FileDigest / openssl dgst    %6.2f x  (goal: at least 0.90 x)\n", rate(ours) / rate(openssl));
    std::printf("  FileDigest / SHA-256 alone   %6.2f x\n", rate(ours) / rate(shaOnly));
    std::printf("  FileCrc32 / read only        %6.2f x\n", rate(crcOnly) / rate(plain));
    return 0;
}
