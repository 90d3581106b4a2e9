/*
 * Tests of CUpdateItem, which loads one named section of a catalogue file and then answers
 * questions about it. Each test writes a small file with CRLF lines into a temporary folder, calls
 * LoadItem with a section name, and then reads the getters. CheckFile, GetLocalPath and
 * IsAvailable depend on that load and on a FixedSource that says whether files are used in place
 * or fetched into a work folder. The parameter tables fix three rules: how size texts become byte
 * counts, which SHA256 and Bytes values are accepted, and which File values are refused for
 * leaving the source folder.
 */
#include "catalogue/UpdateItem.h"
#include "tests/catalogue/CatalogueSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::FixedSource;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// The section name "Core|SP1|b" is cut at its first bar only. "Core" becomes the product key and
// "SP1|b" the supplement name, so a later bar survives inside the supplement name.
TEST(UpdateItem, LoadsEveryField)
{
    TempDir dir;
    // Every key appears once. CRC is 4294967295, the largest unsigned 32-bit value, so it must be
    // read without sign or overflow. DescJapanese holds raw bytes that must come back as the text
    // checked below.
    WriteFile(dir / "T1.DAT",
              "[Core|SP1|b]\r\n"
              "Version=2.1\r\nName=Service pack\r\nDefault=2\r\nCRC=4294967295\r\n"
              "Desc=English text\r\nDescJapanese=\x93\xfa\x96\x7b\x8c\xea\r\nFile=core\\sp1.bin\r\n"
              "Params=/quiet -x\r\nSize=1,234 KB\r\nReadme=docs/readme.html\r\n"
              "ReadmeUrlEnglish=http://e/\r\nReadmeUrlJapanese=http://j/\r\n"
              "RequiredApp=Base,1.2,3\r\nSuppressOS=Win9X_NT WinXP\r\nAlternativeUpdater=Core\r\n");
    CUpdateItem item;
    ASSERT_TRUE(item.LoadItem("Core|SP1|b", dir / "T1.DAT"));
    EXPECT_EQ(item.GetVersion(), "2.1");
    EXPECT_TRUE(item.IsSupplement());
    EXPECT_EQ(item.GetProductKey(), "Core");
    EXPECT_EQ(item.GetSupplementName(), "SP1|b");
    EXPECT_EQ(item.GetName(), "Service pack");
    EXPECT_EQ(item.GetDefault(), 2);
    EXPECT_EQ(item.GetCrc(), 4294967295u);
    EXPECT_EQ(item.GetDescription(), "English text");
    EXPECT_EQ(item.GetDescriptionJapanese(), "日本語");
    EXPECT_EQ(item.GetFile(), "core\\sp1.bin");
    EXPECT_EQ(item.GetParams(), "/quiet -x");
    // The Size text is kept exactly as written; only ParseSizeBytes turns such a text into a
    // number.
    EXPECT_EQ(item.GetSize(), "1,234 KB");
    EXPECT_EQ(item.GetReadme(), "docs/readme.html");
    EXPECT_EQ(item.GetReadmeUrlEnglish(), "http://e/");
    EXPECT_EQ(item.GetReadmeUrlJapanese(), "http://j/");
    // RequiredApp is also split at its first comma. "Base" comes before it, and everything after
    // it, "1.2,3", is the version with its comma kept.
    EXPECT_EQ(item.GetRequiredApp(), "Base,1.2,3");
    EXPECT_TRUE(item.HasRequiredVersion());
    EXPECT_EQ(item.GetRequiredProduct(), "Base");
    EXPECT_EQ(item.GetRequiredVersion(), "1.2,3");
    EXPECT_EQ(item.GetSuppressOS(), "Win9X_NT WinXP");
    EXPECT_EQ(item.GetAlternativeUpdater(), "Core");
}

TEST(UpdateItem, DefaultsAndSectionsWithoutVersion)
{
    TempDir dir;
    // Two sections share one file, and LoadItem reads only the one it names. "[NoVersion]" has a
    // Name but no Version key.
    WriteFile(dir / "T1.DAT", "[Plain]\r\nVersion=1\r\nRequiredApp=Base\r\n[NoVersion]\r\nName=x\r\n");
    CUpdateItem plain;
    ASSERT_TRUE(plain.LoadItem("Plain", dir / "T1.DAT"));
    EXPECT_FALSE(plain.IsSupplement());
    EXPECT_EQ(plain.GetProductKey(), "Plain");
    EXPECT_EQ(plain.GetSupplementName(), "");
    EXPECT_EQ(plain.GetDefault(), 1) << "absent Default means preselected, not mandatory";
    // An absent CRC reads as zero.
    EXPECT_EQ(plain.GetCrc(), 0u);
    // No comma: no required product or version.
    EXPECT_FALSE(plain.HasRequiredVersion());
    EXPECT_EQ(plain.GetRequiredProduct(), "");
    EXPECT_EQ(plain.GetRequiredVersion(), "");

    CUpdateItem noVersion;
    // A section without Version makes LoadItem report failure, yet the keys it does hold are still
    // loaded, as the Name check shows.
    EXPECT_FALSE(noVersion.LoadItem("NoVersion", dir / "T1.DAT"));
    EXPECT_EQ(noVersion.GetName(), "x");
}

TEST(UpdateItem, LoadedAgainKeepsNothingOfTheLastSection)
{
    TempDir dir;
    // The first section sets every field that could carry over. The second sets only Version and
    // the third sets nothing, so any value left from an earlier load would show.
    WriteFile(dir / "T1.DAT",
              "[Core|SP1]\r\nVersion=2\r\nName=Pack\r\nDefault=2\r\nCRC=7\r\nRequiredApp=Base,1\r\n"
              "SHA256="
                  + std::string(64, 'a')
                  + "\r\nBytes=10\r\nAlternativeUpdater=X\r\n"
                    "[Plain]\r\nVersion=1\r\n[Empty]\r\n");
    CUpdateItem item;
    ASSERT_TRUE(item.LoadItem("Core|SP1", dir / "T1.DAT"));
    // SetInstallFolder sets state after loading, and a later LoadItem must clear that too.
    item.SetInstallFolder("/opt/core");
    ASSERT_TRUE(item.LoadItem("Plain", dir / "T1.DAT"));
    EXPECT_EQ(item.GetVersion(), "1");
    EXPECT_FALSE(item.IsSupplement());
    EXPECT_EQ(item.GetProductKey(), "Plain");
    EXPECT_EQ(item.GetSupplementName(), "");
    EXPECT_EQ(item.GetName(), "");
    EXPECT_EQ(item.GetDefault(), 1);
    EXPECT_EQ(item.GetCrc(), 0u);
    EXPECT_FALSE(item.HasRequiredVersion());
    EXPECT_EQ(item.GetRequiredProduct(), "");
    EXPECT_FALSE(item.HasSha256());
    EXPECT_FALSE(item.HasBytes());
    EXPECT_EQ(item.GetAlternativeUpdater(), "");
    EXPECT_EQ(item.GetInstallFolder(), "");
    // A failed load still clears the previous item, leaving Version empty.
    EXPECT_FALSE(item.LoadItem("Empty", dir / "T1.DAT"));
    EXPECT_EQ(item.GetVersion(), "");
}

struct SizeCase {
    const char* name;
    const char* size;
    std::uint64_t bytes;
};

class SizeBytes : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeBytes, FromTheSizeText)
{
    // ParseSizeBytes is static, so each row needs no file and no item.
    EXPECT_EQ(CUpdateItem::ParseSizeBytes(GetParam().size), GetParam().bytes);
}

// Worked rows: "1,234 KB" drops the comma and scales by 1024, so 1234 × 1024 = 1263616. "12 MB"
// scales by 1048576 to 12582912, and "5,000 M" gives 5000 × 1048576 = 5242880000. In "3 KM" only
// the first unit letter, K, counts, giving 3072. "5 GB" stays 5 because neither G nor B scales,
// and a value too large for 64 bits saturates at 18446744073709551615.
INSTANTIATE_TEST_SUITE_P(Texts, SizeBytes,
                         testing::Values(SizeCase{"kilobytes_with_comma", "1,234 KB", 1263616},
                                         SizeCase{"megabytes", "12 MB", 12582912}, SizeCase{"plain_bytes", "800", 800},
                                         SizeCase{"lower_case_unit", "2 kb", 2048}, SizeCase{"empty", "", 0},
                                         SizeCase{"unit_only", "M", 0}, SizeCase{"negative", "-5 K", 0},
                                         // Beyond 4 GiB: a 32-bit shift would wrap to a small number.
                                         SizeCase{"beyond_4_gib", "5,000 M", 5242880000ULL},
                                         SizeCase{"first_unit_letter_wins", "3 KM", 3072},
                                         SizeCase{"other_unit_ignored", "5 GB", 5},
                                         SizeCase{"leading_blank", " 7K", 7168},
                                         SizeCase{"saturates", "99999999999999999999999 M", 18446744073709551615ULL}),
                         ft::test::RowName());

struct HashKeysCase {
    const char* name;
    std::string keys; // SHA256 and Bytes lines as a maker wrote them
    bool hasSha256;
    bool hasBytes;
    std::uint64_t bytes;
};

class HashKeys : public testing::TestWithParam<HashKeysCase> {};

TEST_P(HashKeys, ReadAsWrittenAndOnlyWhenSound)
{
    const HashKeysCase& c = GetParam();
    TempDir dir;
    // The keys under test follow a Version line, so LoadItem succeeds and only the hash and size
    // keys vary.
    WriteFile(dir / "T1.DAT", "[P]\r\nVersion=1\r\n" + c.keys);
    CUpdateItem item;
    ASSERT_TRUE(item.LoadItem("P", dir / "T1.DAT"));
    EXPECT_EQ(item.HasSha256(), c.hasSha256) << item.GetSha256();
    EXPECT_EQ(item.HasBytes(), c.hasBytes);
    EXPECT_EQ(item.GetBytes(), c.bytes);
    // Loading a plain file never sets the signed mark, whatever hash or size it holds.
    EXPECT_FALSE(item.IsFromSignedFile()) << "only a verified signature marks an item";
}

const std::string kHash(64, 'a');

// SHA256 is accepted only as exactly 64 hex digits, in either case; 63 or 65 digits, or one
// non-hex character, leave it absent. Bytes is accepted only as a plain decimal that fits in 64
// bits. Both 0 and 18446744073709551615 count, but one more, a unit, a comma, a sign or an empty
// value leave it absent, and GetBytes then returns 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, HashKeys,
    testing::Values(HashKeysCase{"both", "SHA256=" + kHash + "\r\nBytes=1234\r\n", true, true, 1234},
                    HashKeysCase{"neither", "", false, false, 0},
                    HashKeysCase{"upper_case_hash", "SHA256=" + std::string(64, 'F') + "\r\n", true, false, 0},
                    HashKeysCase{"hash_too_short", "SHA256=" + std::string(63, 'a') + "\r\n", false, false, 0},
                    HashKeysCase{"hash_too_long", "SHA256=" + std::string(65, 'a') + "\r\n", false, false, 0},
                    HashKeysCase{"hash_not_hex", "SHA256=" + std::string(63, 'a') + "g\r\n", false, false, 0},
                    HashKeysCase{"empty_file", "Bytes=0\r\n", false, true, 0},
                    HashKeysCase{"largest", "Bytes=18446744073709551615\r\n", false, true, 18446744073709551615ULL},
                    // A size that does not fit, or is no plain number, bounds nothing: absent.
                    HashKeysCase{"overflow", "Bytes=18446744073709551616\r\n", false, false, 0},
                    HashKeysCase{"with_unit", "Bytes=12 KB\r\n", false, false, 0},
                    HashKeysCase{"with_comma", "Bytes=1,234\r\n", false, false, 0},
                    HashKeysCase{"negative", "Bytes=-1\r\n", false, false, 0},
                    HashKeysCase{"empty_value", "Bytes=\r\n", false, false, 0}),
    ft::test::RowName());

struct PathCase {
    const char* name;
    std::string file;
    bool safe;
    std::string normalised;
    std::string shown = {}; // the value as the refusal shows it, when not as written
};

class FileContainment : public testing::TestWithParam<PathCase> {};

TEST_P(FileContainment, NamesAFileInsideTheSourceFolder)
{
    const PathCase& c = GetParam();
    TempDir dir;
    // The File value is written verbatim, and the bar in the section name makes the item a
    // supplement.
    WriteFile(dir / "T1.DAT", "[P|SP1]\r\nVersion=1\r\nName=Tool update\r\nFile=" + c.file + "\r\n");
    // Both source modes are tried, each with a fresh item, because an item keeps the first local
    // path it computes (see AvailabilityByMode).
    for (bool local : {false, true}) {
        FixedSource source;
        source.useLocal = local;
        // Both folders end in a slash because GetLocalPath appends the normalised name directly to
        // them.
        source.rplPath = dir / "updates/";
        source.workDir = dir / "work/";
        CUpdateItem item;
        ASSERT_TRUE(item.LoadItem("P|SP1", dir / "T1.DAT"));
        // The raw value comes back unchanged, backslashes and NUL bytes included; refusal happens
        // only in CheckFile.
        ASSERT_EQ(item.GetFile(), c.file);
        item.SetRplId("TOOL");
        std::string error;
        EXPECT_EQ(item.CheckFile(error), c.safe);
        if (c.safe) {
            // An accepted name, with backslashes turned into slashes, is joined to rplPath when
            // useLocal is set and to workDir otherwise.
            EXPECT_EQ(item.GetLocalPath(source), (local ? source.rplPath : source.workDir) + c.normalised);
        } else {
            // Which tool, which section, which value.
            EXPECT_NE(error.find("\"" + (c.shown.empty() ? c.file : c.shown) + "\""), std::string::npos) << error;
            EXPECT_NE(error.find("[P|SP1]"), std::string::npos) << error;
            EXPECT_NE(error.find("TOOL"), std::string::npos) << error;
            // The message carries no NUL byte even when the value holds one, because the value is
            // shown with each NUL written as \x00.
            EXPECT_EQ(error.find('\0'), std::string::npos);
            // A refused item yields no local path and is not available, in either mode.
            EXPECT_EQ(item.GetLocalPath(source), "");
            EXPECT_FALSE(item.IsAvailable(source));
        }
    }
}

// Refused values: any ".." segment, absolute and drive-letter paths, an empty value, a name ending
// in a dot segment or a separator, NUL bytes, and any segment over 255 characters. "..b" and
// "c..." pass because only a whole ".." segment climbs out.
INSTANTIATE_TEST_SUITE_P(
    Files, FileContainment,
    testing::Values(PathCase{"plain", "setup/tool.bin", true, "setup/tool.bin"},
                    PathCase{"backslashes", "setup\\v2\\tool.bin", true, "setup/v2/tool.bin"},
                    PathCase{"dot_segment", "./tool.bin", true, "./tool.bin"},
                    PathCase{"dots_inside_a_name", "a/..b/c...", true, "a/..b/c..."},
                    PathCase{"parent", "../x", false, ""}, PathCase{"parent_later", "a/../../x", false, ""},
                    PathCase{"parent_at_end", "a/..", false, ""}, PathCase{"absolute", "/etc/passwd", false, ""},
                    PathCase{"backslash_parent", "..\\x", false, ""},
                    PathCase{"backslash_absolute", "\\etc\\passwd", false, ""},
                    PathCase{"drive_letter", "C:\\setup.exe", false, ""}, PathCase{"empty", "", false, ""},
                    // Names of folders, or of nothing, and names the system would read shorter.
                    PathCase{"dot", ".", false, ""}, PathCase{"dot_dot", "..", false, ""},
                    PathCase{"dot_at_end", "setup/.", false, ""},
                    PathCase{"backslash_dot_at_end", "setup\\.", false, ""},
                    PathCase{"slash_at_end", "setup/", false, ""}, PathCase{"backslash_at_end", "setup\\", false, ""},
                    PathCase{"dot_slash", "./", false, ""},
                    PathCase{"nul_byte", std::string("tool.bin\0.txt", 13), false, "", "tool.bin\\x00.txt"},
                    PathCase{"nul_byte_alone", std::string("\0", 1), false, "", "\\x00"},
                    PathCase{"longest_name", "setup/" + std::string(255, 'n'), true, "setup/" + std::string(255, 'n')},
                    PathCase{"name_too_long", "setup/" + std::string(256, 'n'), false, ""},
                    PathCase{"folder_name_too_long", std::string(256, 'd') + "/tool.bin", false, ""}),
    ft::test::RowName());

TEST(UpdateItem, AvailabilityByMode)
{
    TempDir dir;
    WriteFile(dir / "T1.DAT", "[P]\r\nVersion=1\r\nFile=sub/tool.bin\r\n");
    FixedSource web;
    web.workDir = dir / "work/";
    CUpdateItem item;
    ASSERT_TRUE(item.LoadItem("P", dir / "T1.DAT"));
    // In web mode, availability means the file exists under workDir: false before it is written,
    // true after.
    EXPECT_FALSE(item.IsAvailable(web));
    WriteFile(dir / "work/sub/tool.bin", "x");
    EXPECT_TRUE(item.IsAvailable(web));

    // In place: available without looking, and the path once computed stays.
    FixedSource local;
    local.useLocal = true;
    // This folder is never created, so the true result below cannot come from a file being
    // present.
    local.rplPath = dir / "nowhere/";
    CUpdateItem inPlace;
    ASSERT_TRUE(inPlace.LoadItem("P", dir / "T1.DAT"));
    EXPECT_TRUE(inPlace.IsAvailable(local));
    EXPECT_EQ(inPlace.GetLocalPath(local), dir / "nowhere/sub/tool.bin");
    local.rplPath = dir / "elsewhere/";
    EXPECT_EQ(inPlace.GetLocalPath(local), dir / "nowhere/sub/tool.bin");

    // A folder without its trailing slash glues the names together, as configured.
    local.rplPath = dir / "glued";
    // A new item is needed because inPlace already holds its path; "glued" + "sub/tool.bin" gives
    // "gluedsub/tool.bin".
    CUpdateItem glued;
    ASSERT_TRUE(glued.LoadItem("P", dir / "T1.DAT"));
    EXPECT_EQ(glued.GetLocalPath(local), dir / "gluedsub/tool.bin");
}

} // namespace
