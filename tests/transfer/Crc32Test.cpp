/*
 * Tests the CRC-32 functions: fixed vectors through the active kernel, each of the three kernels
 * against a byte-at-a-time reference, the register carried across calls, kernel choice and CPU
 * detection, and FileCrc32's result, checksum and size. Crc32Update and Crc32UpdateWith take and
 * return the raw register. The tests therefore start from 0xFFFFFFFF and invert at the end to
 * reach the value Crc32 returns directly. Kernel tests are parameterised over every kernel and
 * skip those the processor cannot run.
 */
#include "transfer/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ft {
// Readable names in test output.
static void PrintTo(Crc32Kernel kernel, std::ostream* out)
{
    // Declared in namespace ft beside Crc32Kernel so googletest finds it by argument-dependent
    // lookup. A value outside the three enumerators falls through to "Unknown".
    switch (kernel) {
    case Crc32Kernel::Table:
        *out << "Table";
        return;
    case Crc32Kernel::Pclmul:
        *out << "Pclmul";
        return;
    case Crc32Kernel::Vpclmul:
        *out << "Vpclmul";
        return;
    }
    *out << "Unknown";
}
} // namespace ft

using namespace ft;

namespace {

// The parameter list for Crc32KernelTest.
constexpr Crc32Kernel kAllKernels[] = {Crc32Kernel::Table, Crc32Kernel::Pclmul, Crc32Kernel::Vpclmul};

// Gives each instantiated test a readable suffix such as "/Pclmul", taken from PrintTo above.
std::string KernelName(const testing::TestParamInfo<Crc32Kernel>& info)
{
    return testing::PrintToString(info.param);
}

// Each byte is the low eight bits of one mt19937 output, so a seed always yields the same bytes
// and a failure repeats.
std::vector<unsigned char> RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(gen());
    return bytes;
}

// The plain byte-at-a-time definition, independent of every kernel under test.
std::uint32_t ReferenceUpdate(std::uint32_t reg, const unsigned char* p, std::size_t n)
{
    // Built once, on first call: each entry is its byte value shifted right eight times, xoring in
    // the reflected CRC-32 polynomial 0xEDB88320 whenever the bit shifted out is 1.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i;
            for (int bit = 0; bit < 8; ++bit)
                r = (r >> 1) ^ ((r & 1) ? 0xEDB88320 : 0);
            t[i] = r;
        }
        return t;
    }();
    // No inversion on entry or exit, so this matches the raw-register contract of the kernels it
    // is compared with.
    for (std::size_t i = 0; i < n; ++i)
        reg = (reg >> 8) ^ table[(reg ^ p[i]) & 0xFF];
    return reg;
}

struct Vector {
    const char* name;
    std::string bytes;
    std::uint32_t crc;
};

// Reference values from an independent implementation (Python's zlib.crc32).
const std::vector<Vector>& KnownVectors()
{
    // "123456789" gives the usual CRC-32 check value. The 1 MiB run is long enough to reach any
    // kernel's widest block loop.
    static const std::vector<Vector> vectors = {
        {"empty", "", 0x00000000},
        {"abc", "abc", 0x352441C2},
        {"check_string", "123456789", 0xCBF43926},
        {"one_zero_byte", std::string(1, '\0'), 0xD202EF8D},
        {"one_mib_of_ff", std::string(std::size_t{1} << 20, '\xFF'), 0x956BAC74},
    };
    return vectors;
}

TEST(Crc32, KnownVectorsThroughTheActiveKernel)
{
    for (const Vector& v : KnownVectors())
        EXPECT_EQ(Crc32(v.bytes.data(), v.bytes.size()), v.crc) << v.name;
}

// The empty middle piece must leave the register untouched. Inverting only after the last piece
// gives the same value as one call over "abc".
TEST(Crc32, RegisterCarriesAcrossCalls)
{
    // "abc" in pieces, and the register is passed on without inversion.
    std::uint32_t reg = Crc32Update(0xFFFFFFFF, "a", 1);
    reg = Crc32Update(reg, "", 0);
    reg = Crc32Update(reg, "bc", 2);
    EXPECT_EQ(~reg, 0x352441C2u);
}

TEST(Crc32, ActiveKernelIsTheFastestAvailable)
{
    EXPECT_TRUE(Crc32KernelAvailable(Crc32Kernel::Table));
    // Preference order is Vpclmul, then Pclmul, then Table, which is always available.
    const Crc32Kernel expected = Crc32KernelAvailable(Crc32Kernel::Vpclmul) ? Crc32Kernel::Vpclmul
        : Crc32KernelAvailable(Crc32Kernel::Pclmul)                         ? Crc32Kernel::Pclmul
                                                                            : Crc32Kernel::Table;
    EXPECT_EQ(Crc32ActiveKernel(), expected);
}

#if defined(__x86_64__)
// The kernel's own view of the processor and of the register state it saves: a detection that
// misses a feature silently costs the fast path, one that claims too much crashes.
TEST(Crc32, DetectionMatchesTheKernelsCpuFlags)
{
    // Only the first "flags" line is read, which is the first processor's. The words after the
    // colon become the flag set.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        flags.insert(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
        break;
    }
    // Without /proc/cpuinfo or a flags line there is nothing to compare against.
    if (flags.empty())
        GTEST_SKIP() << "no CPU flags in /proc/cpuinfo";
    const auto has = [&](std::initializer_list<const char*> names) {
        return std::all_of(names.begin(), names.end(), [&](const char* n) { return flags.count(n) > 0; });
    };
    // Pclmul needs both pclmulqdq and sse4_1. Vpclmul needs those plus avx512f, avx512vl and
    // vpclmulqdq.
    const bool pclmul = has({"pclmulqdq", "sse4_1"});
    EXPECT_EQ(Crc32KernelAvailable(Crc32Kernel::Pclmul), pclmul);
    EXPECT_EQ(Crc32KernelAvailable(Crc32Kernel::Vpclmul), pclmul && has({"avx512f", "avx512vl", "vpclmulqdq"}));
}
#endif

class Crc32KernelTest : public testing::TestWithParam<Crc32Kernel> {
protected:
    void SetUp() override
    {
        // Skipping keeps an unsupported kernel from executing instructions the processor lacks.
        if (!Crc32KernelAvailable(GetParam()))
            GTEST_SKIP() << testing::PrintToString(GetParam()) << " is not supported by this processor";
    }

    std::uint32_t Run(std::uint32_t reg, const unsigned char* p, std::size_t n) const
    {
        return Crc32UpdateWith(GetParam(), reg, p, n);
    }
};

TEST_P(Crc32KernelTest, KnownVectors)
{
    for (const Vector& v : KnownVectors()) {
        const auto* p = reinterpret_cast<const unsigned char*>(v.bytes.data());
        EXPECT_EQ(~Run(0xFFFFFFFF, p, v.bytes.size()), v.crc) << v.name;
    }
}

// Every length around the block sizes (16, 64, 256 bytes) and every alignment of the start, with
// a register that is not the initial one.
TEST_P(Crc32KernelTest, AgreesWithTheReferenceAtEveryLengthAndAlignment)
{
    // 64 bytes of slack for the start offset plus the longest length below, 1 MiB + 13. At offset
    // 63 the read ends one byte before the buffer does.
    const auto bytes = RandomBytes(64 + (std::size_t{1} << 20) + 13, 1);
    std::mt19937 gen(2);
    // 64 offsets times 1101 lengths is 70,464 comparisons, each with a fresh random starting
    // register.
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t length = 0; length <= 1100; ++length) {
            const std::uint32_t reg = gen();
            const unsigned char* p = bytes.data() + offset;
            ASSERT_EQ(Run(reg, p, length), ReferenceUpdate(reg, p, length))
                << "offset " << offset << ", length " << length;
        }
    }
    // Lengths past the short range: 4096, 65791 (a 64 KiB run plus 255) and 1048589.
    for (std::size_t length : {std::size_t{4096}, std::size_t{65536 + 255}, (std::size_t{1} << 20) + 13}) {
        for (std::size_t offset : {0, 1, 15, 17, 63}) {
            const std::uint32_t reg = gen();
            const unsigned char* p = bytes.data() + offset;
            ASSERT_EQ(Run(reg, p, length), ReferenceUpdate(reg, p, length))
                << "offset " << offset << ", length " << length;
        }
    }
}

TEST_P(Crc32KernelTest, SplittingTheInputChangesNothing)
{
    const auto bytes = RandomBytes(300000, 3);
    const std::uint32_t whole = Run(0xFFFFFFFF, bytes.data(), bytes.size());
    std::mt19937 gen(4);
    for (int trial = 0; trial < 50; ++trial) {
        // Random cut points, from many tiny pieces to a few large ones.
        const std::size_t maxPiece = std::size_t{1} << (trial % 18);
        std::uint32_t reg = 0xFFFFFFFF;
        std::size_t at = 0;
        while (at < bytes.size()) {
            // A piece may be zero bytes, which must change nothing. The min clamps the last piece
            // to what remains.
            const std::size_t piece = std::min<std::size_t>(gen() % (maxPiece + 1), bytes.size() - at);
            reg = Run(reg, bytes.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(reg, whole) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Crc32KernelTest, testing::ValuesIn(kAllKernels), KernelName);

class TempDir {
public:
    TempDir()
    {
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the XXXXXX in place, hence
        // the writable pattern.data().
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ft-crc-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code form keeps the destructor from throwing if removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE here returns only from this helper. The test is marked failed, but its caller
    // goes on.
    ASSERT_TRUE(out.good()) << path;
}

TEST(FileCrc32, ChecksumAndSizeOfAFile)
{
    TempDir dir;
    // Several read blocks and a partial last one.
    const auto bytes = RandomBytes((std::size_t{3} << 20) + 7, 5);
    const std::string path = dir.path() + "/setup.bin";
    WriteFile(path, bytes);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    // A result of 0 means success. The other cases below return an errno value.
    EXPECT_EQ(FileCrc32(path, crc, size), 0u);
    EXPECT_EQ(crc, Crc32(bytes.data(), bytes.size()));
    EXPECT_EQ(size, bytes.size());
}

struct FileCase {
    const char* name;
    std::string relativePath;
    std::uint32_t result;
};

// Shows the case's name in googletest's failure output instead of its bytes.
void PrintTo(const FileCase& c, std::ostream* out)
{
    *out << c.name;
}

class FileCrc32Cases : public testing::TestWithParam<FileCase> {};

// Failures leave crc 0 and size 0 whatever the caller had in them; an empty file is a success.
TEST_P(FileCrc32Cases, ResultCrcAndSize)
{
    TempDir dir;
    WriteFile(dir.path() + "/empty", {});
    WriteFile(dir.path() + "/plain", {1, 2, 3});
    ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0700), 0);

    // Non-zero starting values, so passing shows FileCrc32 cleared them itself.
    std::uint32_t crc = 0xDEADBEEF;
    std::uint64_t size = 12345;
    EXPECT_EQ(FileCrc32(dir.path() + "/" + GetParam().relativePath, crc, size), GetParam().result);
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(size, 0u);
}

// ENOENT for a missing file or folder, ENOTDIR when a path component is a regular file, and EISDIR
// for a folder. The lambda names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(Files, FileCrc32Cases,
                         testing::Values(FileCase{"empty_file", "empty", 0},
                                         FileCase{"missing_file", "missing", ENOENT},
                                         FileCase{"missing_folder", "nowhere/setup.bin", ENOENT},
                                         FileCase{"file_used_as_folder", "plain/setup.bin", ENOTDIR},
                                         FileCase{"folder", "folder", EISDIR}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FileCrc32, ReadFailureEndsTheChecksumWithoutAnError)
{
    // Reading this process's memory at address 0 fails with EIO on the first read.
    std::uint32_t crc = 1;
    std::uint64_t size = 1;
    // A failing read still yields 0, with crc and size cleared as on other failures.
    EXPECT_EQ(FileCrc32("/proc/self/mem", crc, size), 0u);
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(size, 0u);
}

} // namespace
