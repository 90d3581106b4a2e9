/*
 * Tests FileDigest, which gives a file's SHA-256, CRC-32 and size, against fixed vectors, the
 * sha256sum tool and Crc32. It also checks that a failure returns the errno and zeroes all three
 * outputs, and that DigestAccumulator fed in pieces of any size agrees with FileDigest. Sha256Text
 * and ParseSha256 must round-trip hex text in either case and leave the output untouched when they
 * refuse text.
 */
#include "transfer/FileDigest.h"
#include "tests/support/TestSupport.h"
#include "transfer/Crc32.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

using namespace ft;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// What sha256sum, an independent implementation, says of a file.
std::string Sha256sum(const std::string& path)
{
    // The path is single-quoted for the shell, so it must not contain a single quote itself.
    FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    if (!pipe)
        return {};
    char line[128] = {};
    // sha256sum prints the 64 hex digits before the file name, and only those are read. A failed
    // popen gives an empty string, which never matches, so the test fails instead of passing.
    const std::size_t got = std::fread(line, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(line, got);
}

TEST(FileDigest, KnownVectorsAndFilesLargerThanOneRead)
{
    TempDir dir;
    // Spans several reads and ends part way through one, with bytes of every value.
    std::string large(3 * (std::size_t{1} << 20) + 12345, '\0');
    // A fixed seed makes the large content the same on every run.
    std::mt19937 gen(13);
    for (char& c : large)
        c = static_cast<char>(gen());
    struct Case {
        const char* name;
        std::string content;
        const char* sha256; // nullptr: ask sha256sum
        std::uint32_t crc;  // 0 with a nullptr hash: compute with Crc32
    } cases[] = {
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 0x352441C2},
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0},
        {"large", large, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        WriteFile(path, c.content);
        // The outputs start non-zero so the test proves FileDigest writes every one of them.
        Sha256 hash{};
        std::uint32_t crc = 1;
        std::uint64_t size = 1;
        ASSERT_EQ(FileDigest(path, hash, crc, size), 0);
        EXPECT_EQ(Sha256Text(hash), c.sha256 ? std::string(c.sha256) : Sha256sum(path));
        // The empty row keeps crc 0 because it has a hash, so 0 is used as the expected CRC rather
        // than computed.
        EXPECT_EQ(crc, c.sha256 ? c.crc : Crc32(c.content.data(), c.content.size()));
        EXPECT_EQ(size, c.content.size());
    }
}

TEST(FileDigest, FailuresGiveTheErrnoAndNoDigest)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"missing", dir / "missing.run", ENOENT},
        {"folder", dir.Path(), EISDIR},
        {"below_a_file", dir / "file/below", ENOTDIR},
        {"pipe", dir / "pipe", EINVAL}, // refused at once, never waited on
    };
    // The plain file makes "file/below" treat a file as a folder, which gives ENOTDIR.
    WriteFile(dir / "file", "x");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const Case& c : cases) {
        Sha256 hash;
        // Filled with 0xAB so the check below proves a failure zeroes the hash instead of leaving
        // it as it was.
        hash.fill(0xAB);
        std::uint32_t crc = 1;
        std::uint64_t size = 1;
        EXPECT_EQ(FileDigest(c.path, hash, crc, size), c.error) << c.name;
        EXPECT_EQ(hash, Sha256{}) << c.name;
        EXPECT_EQ(crc, 0u) << c.name;
        EXPECT_EQ(size, 0u) << c.name;
    }
}

// Pieces of any size, as a download delivers them, give the digest of the whole.
TEST(DigestAccumulator, PiecesOfAnySizeGiveTheWholeDigest)
{
    std::string data(200000, '\0');
    std::mt19937 gen(7);
    for (char& c : data)
        c = static_cast<char>(gen());
    TempDir dir;
    WriteFile(dir / "whole", data);
    Sha256 expected{};
    std::uint32_t expectedCrc = 0;
    std::uint64_t size = 0;
    // The whole-file digest is the reference that every piece size must reproduce.
    ASSERT_EQ(FileDigest(dir / "whole", expected, expectedCrc, size), 0);

    // Sizes that divide 200000 unevenly (63, 70001) leave a short last piece, for example 200000 −
    // 2 × 70001 = 59998.
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{65536}, std::size_t{70001}}) {
        // A new accumulator for each piece size, so no state carries over between runs.
        DigestAccumulator digest;
        for (std::size_t at = 0; at < data.size(); at += piece)
            digest.Update(data.data() + at, std::min(piece, data.size() - at));
        Sha256 hash{};
        std::uint32_t crc = 0;
        digest.Finish(hash, crc);
        EXPECT_EQ(hash, expected) << piece;
        EXPECT_EQ(crc, expectedCrc) << piece;
        EXPECT_EQ(digest.Bytes(), data.size()) << piece;
    }
}

TEST(Sha256Text, RoundTripsAndRefusesWhatIsNoHash)
{
    Sha256 hash{};
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<std::uint8_t>(i * 9 + 1);
    const std::string text = Sha256Text(hash);
    EXPECT_EQ(text, "010a131c252e374049525b646d767f88919aa3acb5bec7d0d9e2ebf4fd060f18");
    Sha256 parsed{};
    ASSERT_TRUE(ParseSha256(text, parsed));
    EXPECT_EQ(parsed, hash);
    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(ParseSha256(upper, parsed));
    EXPECT_EQ(parsed, hash);

    for (const std::string& bad :
         {text.substr(1), text + "0", " " + text.substr(1), text.substr(0, 63) + "g", std::string()}) {
        Sha256 untouched;
        // A 0x5A pattern that no refused parse may change.
        untouched.fill(0x5A);
        EXPECT_FALSE(ParseSha256(bad, untouched)) << bad;
        Sha256 expected;
        expected.fill(0x5A);
        EXPECT_EQ(untouched, expected) << "a refused text leaves the hash as it was: " << bad;
    }
}

} // namespace
