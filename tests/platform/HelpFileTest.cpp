// The help file reader: what the generator wrote, damaged files refused before chmlib walks
// them, and the pop-up texts with their topic ids.
#include "platform/HelpFile.h"
#include "platform/HelpPopups.h"
#include "tests/platform/HelpFileFixture.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::Cp932;
using ft::test::kPortText;
using ft::test::MakeHelpFile;
using ft::test::Popups;

namespace {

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
    EXPECT_EQ(help.FileNames(), (std::vector<std::string> {"/CONTEXT.TXT", "/map/topics.h"}));
}

TEST(HelpFile, DamagedFilesAreRefusedBeforeChmlibWalksThem)
{
    ft::test::TempDir dir;
    const std::string good = ft::test::ReadFile(MakeHelpFile(dir, "good.chm", {{"/CONTEXT.TXT", Popups()}}));
    ASSERT_GT(good.size(), 0x1100u);
    // The generator's layout: header, directory header at 0x78, its one listing chunk at 0xCC.
    auto patched = [&](std::size_t at, std::string bytes) {
        std::string file = good;
        file.replace(at, bytes.size(), bytes);
        return file;
    };
    struct Row {
        const char* name;
        std::string content;
    } rows[] = {
        {"plain text", "this is not a help file"},
        {"cut short in the directory", good.substr(0, 0x200)},
        {"wrong signature", patched(0, "ITSX")},
        {"directory beyond the end", patched(0x50, std::string("\xFF\xFF\x00\x00", 4))},
        {"chunk size zero", patched(0x78 + 0x10, std::string(4, '\0'))},
        {"free space larger than the chunk", patched(0xCC + 4, std::string("\xF0\xFF\x00\x00", 4))},
        {"name longer than the chunk", patched(0xCC + 0x14, "\x7F")},
        {"listing chunk that is its own successor", patched(0xCC + 0x10, std::string(4, '\0'))},
    };
    for (const Row& r : rows) {
        const std::string path = dir / "bad.chm";
        ft::test::WriteFile(path, r.content);
        EXPECT_FALSE(CHelpFile(path).IsOpen()) << r.name;
    }
    EXPECT_TRUE(CHelpFile(dir / "good.chm").IsOpen());
    EXPECT_FALSE(CHelpFile(dir / "missing.chm").IsOpen());
}

TEST(HelpFile, PopupTopics)
{
    HelpSymbols symbols;
    ReadHelpSymbols("// topics\n#define IDH_PROXY_TYPE 0xA71103E8\n#  define IDH_NEG -1559165959 // note\n"
                    "#define IDH_ALIAS IDH_PROXY_TYPE\n#define NOT_A_NUMBER (1+2)\n",
                    symbols);
    EXPECT_EQ(symbols, (HelpSymbols {{"IDH_PROXY_TYPE", 0xA71103E8u}, {"IDH_NEG", 0xA31103F9u},
                                     {"IDH_ALIAS", 0xA71103E8u}}));
    const std::string file = Popups() + Cp932(".TOPIC 0xa71103f9\n\n  indented\nlast\n\n"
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
    for (const Row& r : rows) {
        std::string text;
        EXPECT_EQ(FindPopupText(file, r.topic, symbols, text), r.found) << std::hex << r.topic;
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
        {"/CONTEXT.TXT", 0xA71103EA, true, kPortText},
        {"/CONTEXT.TXT", 0xA71103E8, true, "How the site is reached."},
        {"/CONTEXT.TXT", 0xA71103EB, false, ""},
        {"/OTHER.TXT", 7, false, ""},
        {"/MISSING.TXT", 0xA71103EA, false, ""},
    };
    for (const Row& r : rows) {
        std::string text;
        EXPECT_EQ(help.PopupText(r.object, r.topic, text), r.found) << r.object << " " << std::hex << r.topic;
        EXPECT_EQ(text, r.text) << std::hex << r.topic;
    }
}

} // namespace
