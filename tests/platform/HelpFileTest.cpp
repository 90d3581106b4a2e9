// The help file reader: what the generator wrote, compressed and stored, damaged and crafted
// files refused without a crash, and the pop-up texts with their topic ids.
#include "platform/HelpFile.h"
#include "platform/HelpPopups.h"
#include "tests/platform/HelpFileFixture.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::Cp932;
using ft::test::FindHelpEntry;
using ft::test::HelpEntry;
using ft::test::HelpObjectAt;
using ft::test::kContent;
using ft::test::kControlData;
using ft::test::kPortText;
using ft::test::kResetTable;
using ft::test::Le32;
using ft::test::Le64;
using ft::test::MakeHelpFile;
using ft::test::Patched;
using ft::test::Popups;
using ft::test::WithHelpEntry;

namespace {

// Entries of six bytes in a listing chunk of 0x1000 bytes.
constexpr std::uint32_t kEntriesPerChunk = (0x1000 - 0x14 - 2) / 6;

// The file with `n` more listing chunks after its own, each full of entries of empty files, the
// chunks chained and the offsets behind them moved.
std::string WithExtraListingChunks(const std::string& file, std::uint32_t n)
{
    using ft::test::kChunkSize;
    using ft::test::kListingChunk;
    // Each entry is six bytes, read as HelpEntries reads them: a name length of 2, the name "/x",
    // then section, offset and length, each a single zero byte; 679 of them fit in a chunk's
    // 0x1000 - 0x14 - 2 bytes.
    const std::string entry("\x02/x\0\0\0", 6);
    const std::uint32_t perChunk = kEntriesPerChunk;
    // The file's own listing chunk is copied with its successor field at 0x10 set to 1, so it
    // chains on to the first added chunk; the damaged-file rows show that 0 there makes it its own
    // successor.
    std::string chunks = Patched(file.substr(kListingChunk, kChunkSize), 0x10, Le32(1));
    for (std::uint32_t i = 1; i <= n; ++i) {
        // Header of added chunk i: the free space, a zero field, the previous chunk i - 1, and the
        // next chunk i + 1, or 0xFFFFFFFF on the last. The free space is 0x1000 - 0x14 - 679 * 6 =
        // 2 bytes.
        std::string chunk = "PMGL" + Le32(kChunkSize - 0x14 - perChunk * entry.size()) + Le32(0) + Le32(i - 1)
            + Le32(i == n ? 0xFFFFFFFF : i + 1);
        for (std::uint32_t k = 0; k < perChunk; ++k)
            chunk += entry;
        // Zero padding runs up to the two count bytes that end every chunk.
        chunk.resize(kChunkSize - 2, '\0');
        // The entry count, 679 = 0x02A7, is stored low byte first as A7 02: the same two-byte
        // little-endian count HelpEntries reads.
        chunks += chunk + std::string(1, static_cast<char>(perChunk & 0xFF)) + static_cast<char>(perChunk >> 8);
    }
    // The added chunks go right after the original one, so every byte behind it, content section 0
    // included, moves by n * 0x1000.
    std::string out = file.substr(0, kListingChunk) + chunks + file.substr(kListingChunk + kChunkSize);
    const std::uint64_t moved = std::uint64_t(n) * kChunkSize;
    // The value at 0x50, which the "directory beyond the end" row also patches, becomes 0x54 plus
    // one 0x1000 chunk for the original and for each of the n added.
    out = Patched(out, 0x50, Le64(0x54 + kChunkSize + moved));
    // Section 0 starts at the offset stored at 0x58, which moves by the inserted bytes so that
    // lookups still land on the same objects.
    out = Patched(out, 0x58, Le64(ft::test::ReadLe(file, 0x58, 8) + moved));
    // The header's file length at 0x68 must equal the new size; the damaged-file rows show that a
    // mismatch is refused.
    out = Patched(out, 0x68, Le64(out.size()));
    // Index of the last listing chunk, the one whose successor is 0xFFFFFFFF.
    out = Patched(out, 0x78 + 0x24, Le32(n));
    // Chunk count: the original chunk plus the n added.
    return Patched(out, 0x78 + 0x2C, Le32(n + 1));
}

// Each object the generator stored reads back byte for byte, a name not in the directory fails,
// and FileNames gives just the two written paths.
TEST(HelpFile, ReadsWhatTheGeneratorWrote)
{
    ft::test::TempDir dir;
    const std::string header = "#define IDH_PROXY_TYPE 0xA71103E8\n";
    const std::string path = MakeHelpFile(dir, "h.chm", {{"/CONTEXT.TXT", Popups()}, {"/map/topics.h", header}});
    ASSERT_FALSE(path.empty());
    CHelpFile help(path);
    ASSERT_TRUE(help.IsOpen());
    std::string bytes;
    EXPECT_TRUE(help.ReadObject("/CONTEXT.TXT", bytes));
    EXPECT_EQ(bytes, Popups());
    EXPECT_TRUE(help.ReadObject("/map/topics.h", bytes));
    EXPECT_EQ(bytes, header);
    EXPECT_FALSE(help.ReadObject("/missing.txt", bytes));
    EXPECT_EQ(help.FileNames(), (std::vector<std::string>{"/CONTEXT.TXT", "/map/topics.h"}));
}

// Objects of the compressed section are decoded from the reset point before them, so one in the
// second reset interval reads even when the first interval's stream is damaged; stored objects
// are copied as they are.
TEST(HelpFile, ReadsCompressedObjectsFromTheirResetPointAndStoredOnes)
{
    ft::test::TempDir dir;
    std::string filler;
    // 70,000 bytes are more than one 0x10000 reset interval, so the object written after the
    // filler starts beyond the first interval, as asserted below; the byte values cycle through 0
    // to 250.
    for (int i = 0; i < 70000; ++i)
        filler += static_cast<char>(i * 7 % 251);
    const std::string header = "#define IDH_PROXY_TYPE 0xA71103E8\n";
    // The "0:" prefix puts topics.h in section 0, the stored one, which the section check below
    // confirms; the other two objects land in section 1, the compressed one.
    const std::string path = MakeHelpFile(
        dir, "h.chm", {{"/A/filler.bin", filler}, {"/CONTEXT.TXT", Popups()}, {"0:/map/topics.h", header}});
    ASSERT_FALSE(path.empty());
    std::string good = ft::test::ReadFile(path);
    const HelpEntry context = FindHelpEntry(good, "/CONTEXT.TXT");
    ASSERT_EQ(context.section, 1u);
    ASSERT_GE(context.offset, 0x10000u) << "the pop-up file lies beyond the first reset interval";
    ASSERT_EQ(FindHelpEntry(good, "/map/topics.h").section, 0u);

    struct Row {
        const char* name;
        std::string content;
        bool fillerIntact;
    } rows[] = {
        {"as written", good, true},
        {"first interval damaged", Patched(good, HelpObjectAt(good, kContent) + 0x200, std::string(64, '\0')), false},
    };
    for (const Row& r : rows) {
        // Each row overwrites the same file, so the CHelpFile made for that row opens only that
        // row's bytes.
        ft::test::WriteFile(path, r.content);
        CHelpFile help(path);
        ASSERT_TRUE(help.IsOpen()) << r.name;
        std::string bytes;
        // The stream carries no check sum: a damaged one may decode to other bytes.
        const bool intact = help.ReadObject("/A/filler.bin", bytes) && bytes == filler;
        EXPECT_EQ(intact, r.fillerIntact) << r.name;
        EXPECT_TRUE(help.ReadObject("/CONTEXT.TXT", bytes)) << r.name;
        // /CONTEXT.TXT decodes from its own reset point, so damage before that point leaves it
        // intact.
        EXPECT_EQ(bytes, Popups()) << r.name;
        EXPECT_TRUE(help.ReadObject("/context.txt", bytes)) << "names compare without regard to case";
        EXPECT_TRUE(help.ReadObject("/map/topics.h", bytes)) << r.name;
        EXPECT_EQ(bytes, header) << r.name;
        // FileNames includes the compressed filler and does not change with the damage, because
        // the directory is untouched.
        EXPECT_EQ(help.FileNames(), (std::vector<std::string>{"/A/filler.bin", "/CONTEXT.TXT", "/map/topics.h"}));
    }
}

// Damaged and crafted files: each is refused when opened, or, when only its compressed stream
// is bad, fails to read and counts as damaged. None reads, crashes or hangs.
TEST(HelpFile, DamagedAndCraftedFilesAreRefused)
{
    ft::test::TempDir dir;
    const std::string good = ft::test::ReadFile(
        MakeHelpFile(dir, "good.chm", {{"/CONTEXT.TXT", Popups()}, {"0:/map/topics.h", "#define IDH_X 1\n"}}));
    // The file must reach past 0x10CC, the listing chunk's two count bytes, for the directory
    // patches below to land inside it.
    ASSERT_GT(good.size(), 0x1100u);
    // These are the absolute file offsets of the three internal objects; the rows that patch
    // control data, reset table and stream bytes count from them.
    const std::size_t control = HelpObjectAt(good, kControlData);
    const std::size_t table = HelpObjectAt(good, kResetTable);
    const std::size_t stream = HelpObjectAt(good, kContent);
    const HelpEntry content = FindHelpEntry(good, kContent);
    const HelpEntry topics = FindHelpEntry(good, "/map/topics.h");
    const HelpEntry controlEntry = FindHelpEntry(good, kControlData);
    // The signature at control + 4 shows that control points at the control data, so the fields
    // the rows patch relative to it are the ones intended.
    ASSERT_EQ(good.substr(control + 4, 4), "LZXC");
    std::string pattern;
    // A byte pattern of the stream's length, i * 151 + 7 kept to one byte, replaces the stream
    // with input that is neither constant nor valid.
    for (std::uint64_t i = 0; i < content.length; ++i)
        pattern += static_cast<char>(i * 151 + 7);
    // Cut in the stream, with the header's file length made to match the cut.
    const std::string cut = Patched(good.substr(0, stream + 8), 0x68, Le64(stream + 8));

    struct Row {
        const char* name;
        std::string content;
        bool opens; // only reading finds the fault
    } rows[] = {
        // Headers and directory (listing chunk at 0xCC, directory header at 0x78).
        {"plain text", "this is not a help file", false},
        {"cut short in the directory", good.substr(0, 0x200), false},
        {"cut short in the stream", good.substr(0, stream + 8), false},
        {"cut short in the stream, file length to match", cut, false},
        {"file length in the header beyond the file", Patched(good, 0x68, Le64(good.size() + 1)), false},
        {"wrong signature", Patched(good, 0, "ITSX"), false},
        {"directory beyond the end", Patched(good, 0x50, std::string("\xFF\xFF\x00\x00", 4)), false},
        {"chunk size zero", Patched(good, 0x78 + 0x10, Le32(0)), false},
        {"listing chunk of 2 GiB", Patched(good, 0x78 + 0x10, Le32(0x80000000)), false},
        {"a million chunks", Patched(good, 0x78 + 0x2C, Le32(1000000)), false},
        {"last listing chunk beyond the directory", Patched(good, 0x78 + 0x24, Le32(5)), false},
        {"free space larger than the chunk", Patched(good, 0xCC + 4, std::string("\xF0\xFF\x00\x00", 4)), false},
        {"name longer than the chunk", Patched(good, 0xCC + 0x14, "\x7F"), false},
        {"more entries counted than listed", Patched(good, 0xCC + 0x1000 - 2, std::string("\xFF\x00", 2)), false},
        {"listing chunk that is its own successor", Patched(good, 0xCC + 0x10, Le32(0)), false},
        {"entry in a section that does not exist", WithHelpEntry(good, "/CONTEXT.TXT", {2, 0, 10}), false},
        {"compressed object beyond the stream", WithHelpEntry(good, "/CONTEXT.TXT", {1, 0, 1u << 20}), false},
        {"compressed object at 2^40", WithHelpEntry(good, "/CONTEXT.TXT", {1, 1ull << 40, 10}), false},
        {"stored object beyond the end", WithHelpEntry(good, "/map/topics.h", {0, topics.offset, 1u << 20}), false},
        {"stored object at 2^62", WithHelpEntry(good, "/map/topics.h", {0, 1ull << 62, 4}), false},
        {"stream beyond the end", WithHelpEntry(good, kContent, {0, content.offset, 1u << 24}), false},
        // Control data of the compressed section.
        {"control data: window size zero", Patched(good, control + 0x10, Le32(0)), false},
        {"control data: window size 2^31 frames", Patched(good, control + 0x10, Le32(0x80000000)), false},
        {"control data: window of three frames", Patched(good, control + 0x10, Le32(3)), false},
        {"control data: reset interval zero", Patched(good, control + 0xC, Le32(0)), false},
        {"control data: reset interval beyond an int", Patched(good, control + 0xC, Le32(0x10000)), false},
        {"control data: reset interval of 4 MiB", Patched(good, control + 0xC, Le32(128)), false},
        {"control data: version 3", Patched(good, control + 8, Le32(3)), false},
        {"control data: version 1, sizes not whole frames", Patched(good, control + 8, Le32(1)), false},
        {"control data: wrong signature", Patched(good, control + 4, "LZXD"), false},
        {"control data: shorter than its fields", WithHelpEntry(good, kControlData, {0, controlEntry.offset, 0x10}),
         false},
        {"control data: in the compressed section", WithHelpEntry(good, kControlData, {1, 0, 0x1C}), false},
        // Reset table.
        {"reset table: empty", WithHelpEntry(good, kResetTable, {0, FindHelpEntry(good, kResetTable).offset, 0}),
         false},
        {"reset table: reset point past the stream", Patched(good, table + 0x28, Le64(content.length + 1)), false},
        {"reset table: reset point at 2^40", Patched(good, table + 0x28, Le64(1ull << 40)), false},
        {"reset table: frame size zero", Patched(good, table + 0x20, Le64(0)), false},
        {"reset table: 2^32 - 1 entries", Patched(good, table + 4, Le32(0xFFFFFFFF)), false},
        {"reset table: no entries", Patched(good, table + 4, Le32(0)), false},
        {"reset table: entry size zero", Patched(good, table + 8, Le32(0)), false},
        {"reset table: entries beyond the table", Patched(good, table + 0xC, Le32(0xFFFFFFF0)), false},
        {"reset table: uncompressed length shorter than the objects", Patched(good, table + 0x10, Le64(1)), false},
        {"reset table: uncompressed length near 2^63", Patched(good, table + 0x10, Le64(0x7FFFFFFFFFFFFFF0)), false},
        // The stream itself: only decoding finds these.
        {"stream of 0xFF bytes", Patched(good, stream, std::string(content.length, '\xFF')), true},
        {"stream of zeros", Patched(good, stream, std::string(content.length, '\0')), true},
        {"stream of a pattern", Patched(good, stream, pattern), true},
    };
    // Every row, whether it opens or not, must fail both ReadObject and PopupText; Damaged is set
    // exactly for the rows that open, where the fault shows only once the stream is decoded.
    for (const Row& r : rows) {
        const std::string path = dir / "bad.chm";
        ft::test::WriteFile(path, r.content);
        CHelpFile help(path);
        EXPECT_EQ(help.IsOpen(), r.opens) << r.name;
        std::string bytes;
        std::string text;
        EXPECT_FALSE(help.ReadObject("/CONTEXT.TXT", bytes)) << r.name;
        EXPECT_FALSE(help.PopupText("/CONTEXT.TXT", 0xA71103EA, text)) << r.name;
        EXPECT_EQ(help.Damaged(), r.opens) << r.name;
    }
    // The untouched file still reads after the damaged ones, and a successful read leaves Damaged
    // false.
    CHelpFile help(dir / "good.chm");
    std::string bytes;
    EXPECT_TRUE(help.ReadObject("/CONTEXT.TXT", bytes));
    EXPECT_FALSE(help.Damaged());
    // A missing path and a folder are refused at open, just as damaged files are.
    EXPECT_FALSE(CHelpFile(dir / "missing.chm").IsOpen());
    EXPECT_FALSE(CHelpFile(dir.Path()).IsOpen()) << "a folder";
}

// The decompressor keeps every directory entry in memory: a directory of a hundred thousand
// entries is read, one beyond that refused.
TEST(HelpFile, DirectoryEntriesAreBounded)
{
    ft::test::TempDir dir;
    const std::string good = ft::test::ReadFile(MakeHelpFile(dir, "good.chm", {{"/CONTEXT.TXT", Popups()}}));
    ASSERT_FALSE(good.empty());
    const std::uint64_t own = ft::test::HelpEntries(good).size();
    struct Row {
        std::uint32_t chunks;
        bool opens;
    } rows[] = {{147, true}, {148, false}};
    for (const Row& r : rows) {
        ASSERT_EQ(own + std::uint64_t(r.chunks) * kEntriesPerChunk <= 100000, r.opens) << "the rows straddle the limit";
        const std::string path = dir / "big.chm";
        ft::test::WriteFile(path, WithExtraListingChunks(good, r.chunks));
        CHelpFile help(path);
        EXPECT_EQ(help.IsOpen(), r.opens) << r.chunks;
        std::string bytes;
        // A refused directory makes every read fail, even of /CONTEXT.TXT, which lies in the
        // original chunk.
        EXPECT_EQ(help.ReadObject("/CONTEXT.TXT", bytes), r.opens) << r.chunks;
        // Of the file's own entries only /CONTEXT.TXT is counted, and every added "/x" entry is
        // listed although they all share one name.
        EXPECT_EQ(help.FileNames().size(), r.opens ? std::size_t(1) + std::size_t(r.chunks) * kEntriesPerChunk : 0u);
    }
}

TEST(HelpFile, PopupTopics)
{
    HelpSymbols symbols;
    // Lines that are not defines are skipped. "#  define" with blanks and a trailing // comment
    // still parses. -1559165959 wraps to 2^32 - 1559165959 = 0xA31103F9. IDH_ALIAS takes the value
    // of the symbol it names, and (1+2) is no number, so it gives no symbol.
    ReadHelpSymbols("// topics\n#define IDH_PROXY_TYPE 0xA71103E8\n#  define IDH_NEG -1559165959 // note\n"
                    "#define IDH_ALIAS IDH_PROXY_TYPE\n#define NOT_A_NUMBER (1+2)\n",
                    symbols);
    EXPECT_EQ(symbols,
              (HelpSymbols{{"IDH_PROXY_TYPE", 0xA71103E8u}, {"IDH_NEG", 0xA31103F9u}, {"IDH_ALIAS", 0xA71103E8u}}));
    // The extra topics add a capitalised .TOPIC with a lower-case hex id, a negative decimal id, a
    // .topic line with no id and an id beyond 32 bits.
    const std::string file = Popups()
        + Cp932(".TOPIC 0xa71103f9\n\n  indented\nlast\n\n"
                ".topic -1559165960\nnegative\n"
                ".topic\nno id\n.topic 0x1FFFFFFFF\ntoo large\n");
    struct Row {
        std::uint32_t topic;
        bool found;
        std::string text;
    } rows[] = {
        {0xA71103EA, true, kPortText},
        {0xA71203F1, true, "Next page."},
        {0xA71103E8, true, "How the site is reached."},
        {0xA71103F9, true, "  indented\nlast"},
        {0xA31103F8, true, "negative"},
        {0xA71103EB, false, ""},
        {0, false, ""},
        {0xFFFFFFFF, false, ""},
    };
    // Decimal 2802975729 is 0xA71203F1, and -1559165960 wraps to 0xA31103F8. The text of
    // 0xA71103F9 loses its blank first and last lines but keeps the leading blanks of "
    // indented". 0x1FFFFFFFF is not cut to 32 bits, so 0xFFFFFFFF finds nothing, and 0 does not
    // match the topic without an id.
    for (const Row& r : rows) {
        std::string text;
        EXPECT_EQ(FindPopupText(file, r.topic, symbols, text), r.found) << std::hex << r.topic;
        // Texts come back as UTF-8 although the file holds CP932, and a miss leaves text empty.
        EXPECT_EQ(text, r.text) << std::hex << r.topic;
    }
    std::string text;
    EXPECT_FALSE(FindPopupText(file, 0xA71103E8, {}, text)) << "symbols come only from the help file's headers";
}

TEST(HelpFile, PopupTextWithTheSymbolsOfItsHeaders)
{
    ft::test::TempDir dir;
    // Header files are known by their suffix in any case; a define elsewhere is no symbol.
    const std::string path = MakeHelpFile(dir, "h.chm",
                                          {{"/CONTEXT.TXT", Popups()},
                                           {"/OTHER.TXT", ".topic IDH_NOTE\r\nNot from a header.\r\n"},
                                           {"/map/topics.HM", "#define IDH_PROXY_TYPE 0xA71103E8\n"},
                                           {"/notes.txt", "#define IDH_NOTE 7\n"}});
    ASSERT_FALSE(path.empty());
    CHelpFile help(path);
    ASSERT_TRUE(help.IsOpen());
    struct Row {
        const char* object;
        std::uint32_t topic;
        bool found;
        std::string text;
    } rows[] = {
        {"/CONTEXT.TXT", 0xA71103EA, true, kPortText}, {"/CONTEXT.TXT", 0xA71103E8, true, "How the site is reached."},
        {"/CONTEXT.TXT", 0xA71103EB, false, ""},       {"/OTHER.TXT", 7, false, ""},
        {"/MISSING.TXT", 0xA71103EA, false, ""},
    };
    // Each lookup names the object that holds the pop-ups; an object absent from the directory
    // fails just as an unknown topic does.
    for (const Row& r : rows) {
        std::string text;
        EXPECT_EQ(help.PopupText(r.object, r.topic, text), r.found) << r.object << " " << std::hex << r.topic;
        EXPECT_EQ(text, r.text) << std::hex << r.topic;
    }
}

} // namespace
