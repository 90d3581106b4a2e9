/*
 * Checks the INI profile layer as its callers read and write it. Reads go through
 * profile::GetString, GetInt and the one-pass ReadKeys of a snapshot, and single edits through
 * WriteString, DeleteKey and DeleteSection. A write replaces the file instead of rewriting it in
 * place. A profile::Transaction gathers many edits, shows them to its own reads and writes them
 * all at Commit. Names and values are passed as UTF-8 and stored as CP932, so the reference
 * documents built with IniDocument are fed CP932 bytes and their results are decoded back.
 * Randomised cases compare the one-pass reader with single lookups, and a transaction with the
 * same edits made one at a time.
 */
#include "platform/IniDocument.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "platform/TextCodec.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>

using namespace ft;
using ft::test::ReadFile;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// Converts UTF-8 text into the CP932 bytes the files hold; text that CP932 cannot represent fails
// the current test, and whatever Utf8ToCp932 left in out is returned.
std::string Cp932(const std::string& utf8)
{
    std::string out;
    EXPECT_TRUE(Utf8ToCp932(utf8, out)) << utf8;
    return out;
}

// No case stores this default, so getting it back shows the key was not found, as distinct from an
// empty value.
constexpr const char* kAbsent = "<absent>";

struct ReadCase {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::string expected; // kAbsent: the default comes back
};

class ProfileRead : public testing::TestWithParam<ReadCase> {};

// Each case is read twice, once by a single GetString and once by ReadKeys among other keys, and
// the two reads must agree.
TEST_P(ProfileRead, ValueAsTheAgentReadsIt)
{
    const ReadCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "F.INI", c.content);
    EXPECT_EQ(profile::GetString(dir / "F.INI", c.section, c.key, kAbsent), c.expected);
    // A reader of many keys in one pass reads the same, with other keys around it.
    auto doc = profile::Snapshot(dir / "F.INI");
    ASSERT_TRUE(doc);
    // The tested key sits at index 1 between "other" and "j", so a reader that shifted results
    // between slots would fail the check on values[1].
    const std::string_view keys[] = {"other", c.key, "j"};
    std::optional<std::string_view> values[3];
    doc->ReadKeys(profile::SectionIndexOf(*doc, c.section), keys, 3, values);
    // ValueText turns an empty optional into the default, which matches what GetString returns for
    // a missing key.
    EXPECT_EQ(profile::ValueText(values[1], kAbsent), c.expected);
}

// Section and key names match without regard to ASCII case. The first of duplicate sections or
// keys wins, and a later duplicate section is not merged, so keys found only in it stay absent.
// Blanks around names and values are trimmed, and then one matching pair of quotes is removed.
// Only the first "=" splits key from value.
INSTANTIATE_TEST_SUITE_P(
    Semantics, ProfileRead,
    testing::Values(ReadCase{"names_ignore_case", "[Config]\r\nUseLocal=1\r\n", "CONFIG", "uselocal", "1"},
                    ReadCase{"first_key_wins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
                    ReadCase{"first_section_wins", "[A]\nk=1\n[a]\nk=2\nj=3\n", "a", "k", "1"},
                    ReadCase{"later_duplicate_section_unseen", "[A]\nk=1\n[a]\nj=3\n", "A", "j", kAbsent},
                    ReadCase{"blanks_trimmed", "  [ A ]  \n \t k \t=  v x \t\n", "A", "k", "v x"},
                    ReadCase{"double_quotes_removed", "[A]\nk=\"  q  \"\n", "A", "k", "  q  "},
                    ReadCase{"single_quotes_removed", "[A]\nk= 'q' \n", "A", "k", "q"},
                    ReadCase{"mismatched_quotes_kept", "[A]\nk='q\"\n", "A", "k", "'q\""},
                    ReadCase{"lone_quote_kept", "[A]\nk=\"\n", "A", "k", "\""},
                    ReadCase{"comment_skipped", "[A]\n;k=1\n  ; k=3\nk=2\n", "A", "k", "2"},
                    ReadCase{"crlf_not_in_value", "[A]\r\nk=v\r\n", "A", "k", "v"},
                    ReadCase{"mixed_line_ends", "[A]\r\nj=1\nk=v\r\n", "A", "k", "v"},
                    ReadCase{"no_final_line_end", "[A]\nk=v", "A", "k", "v"},
                    ReadCase{"lone_cr_at_the_end", "[A]\nk=v\r", "A", "k", "v"},
                    ReadCase{"key_before_sections_ignored", "k=1\n[A]\n", "A", "k", kAbsent},
                    ReadCase{"equals_in_value", "[A]\nk=a=b\n", "A", "k", "a=b"},
                    ReadCase{"empty_value_is_present", "[A]\nk=\n", "A", "k", ""},
                    ReadCase{"line_without_equals_ignored", "[A]\nk\nk2=x\n", "A", "k", kAbsent},
                    ReadCase{"missing_section", "[A]\nk=1\n", "B", "k", kAbsent},
                    ReadCase{"unclosed_header", "[A\nk=1\n", "A", "k", "1"},
                    // "ゾ" is 83 5D: its trail byte is ']' and must not end the section name.
                    ReadCase{"trail_byte_bracket_in_name", Cp932("[ゾ]\nk=v\n"), "ゾ", "k", "v"},
                    // "ア" (83 41) and "ヂ" (83 61) differ only in a trail byte's ASCII case.
                    ReadCase{"trail_bytes_not_case_folded", Cp932("[ア]\nk=v\n"), "ヂ", "k", kAbsent},
                    ReadCase{"japanese_value_decoded", Cp932("[A]\nName=テスト ｱﾌﾟﾘ\n"), "a", "name", "テスト ｱﾌﾟﾘ"},
                    ReadCase{"bad_bytes_do_not_hide_later_keys", "[A]\nk=\xFD\xFE\x81\nj=ok\n", "A", "j", "ok"}),
    ft::test::RowName());

// A missing file is no error: every reader gives its default, GetInt included.
TEST(ProfileRead, MissingFileGivesDefaults)
{
    TempDir dir;
    EXPECT_EQ(profile::GetString(dir / "none.ini", "A", "k", "d"), "d");
    EXPECT_EQ(profile::GetInt(dir / "none.ini", "A", "k", 30), 30u);
    EXPECT_TRUE(profile::SectionNames(dir / "none.ini").empty());
}

TEST(ProfileRead, ValuesAreCutAt2047BytesWithoutSplittingACharacter)
{
    TempDir dir;
    std::string kana2046;
    for (int i = 0; i < 1023; ++i)
        kana2046 += "あ";
    // The ASCII value is 3,000 bytes long, so its cut is a plain one at 2,047 bytes.
    WriteFile(dir / "F.INI", "[A]\nascii=" + std::string(3000, 'x') + "\nkana=" + Cp932(kana2046 + "いう") + "\n");
    EXPECT_EQ(profile::GetString(dir / "F.INI", "A", "ascii"), std::string(2047, 'x'));
    // 2,046 bytes of "あ", then "い" would need bytes 2,047 and 2,048: it is left out whole.
    EXPECT_EQ(profile::GetString(dir / "F.INI", "A", "kana"), kana2046);
}

struct IntCase {
    const char* name;
    const char* stored; // nullptr: key absent
    std::uint32_t expected;
};

class ProfileInt : public testing::TestWithParam<IntCase> {};

// Each case writes one key n, or none at all; getting back the default 77 shows that GetInt fell
// back.
TEST_P(ProfileInt, UnsignedReader)
{
    const IntCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "F.INI", c.stored ? std::string("[A]\nn=") + c.stored + "\n" : std::string("[A]\n"));
    EXPECT_EQ(profile::GetInt(dir / "F.INI", "A", "n", 77), c.expected);
}

// GetInt skips leading blanks, reads an optional sign and decimal digits, stops at the first other
// character and works modulo 2^32. So "-5" gives 2^32 - 5 = 4294967291, "4294967296" gives 0, and
// "0x10" stops at "x" with 0. An empty value returns the default, while text without digits
// returns 0. Quotes are removed before parsing.
INSTANTIATE_TEST_SUITE_P(Numbers, ProfileInt,
                         testing::Values(IntCase{"max_crc_reads_back", "4294967295", 4294967295u},
                                         IntCase{"leading_blanks", " \t 42", 42},
                                         IntCase{"negative_wraps", "-5", 4294967291u}, IntCase{"plus_sign", "+7", 7},
                                         IntCase{"digits_then_text", "12abc", 12}, IntCase{"no_digits", "abc", 0},
                                         IntCase{"sign_only", "-", 0}, IntCase{"empty_gives_default", "", 77},
                                         IntCase{"absent_gives_default", nullptr, 77},
                                         IntCase{"wraps_past_32_bits", "4294967296", 0},
                                         IntCase{"decimal_only", "0x10", 0}, IntCase{"quoted", "\"15\"", 15}),
                         ft::test::RowName());

// Values above 2^31 - 1 must survive the round trip, and the last one is stored as unsigned
// decimal with the CR LF of a new file.
TEST(ProfileInt, WrittenUnsignedValuesReadBackUnchanged)
{
    TempDir dir;
    for (std::uint32_t v : {0u, 1u, 2147483648u, 4294967295u}) {
        ASSERT_TRUE(profile::WriteInt(dir / "F.INI", "Crc", "CRC", v));
        EXPECT_EQ(profile::GetInt(dir / "F.INI", "Crc", "CRC", 5), v);
    }
    EXPECT_NE(ReadFile(dir / "F.INI").find("CRC=4294967295\r\n"), std::string::npos);
}

struct WriteCase {
    const char* name;
    std::string before; // "<none>": no file
    enum Op { Set, DeleteKey, DeleteSection } op;
    std::string section, key, value;
    std::string after;
};

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

// The file sits in a subfolder that may not exist yet, so writing to a missing file must create
// the folder as well.
TEST_P(ProfileWrite, FileContentAfterTheEdit)
{
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "sub/F.INI";
    if (c.before != "<none>")
        WriteFile(path, c.before);
    bool ok = false;
    switch (c.op) {
    case WriteCase::Set:
        ok = profile::WriteString(path, c.section, c.key, c.value);
        break;
    case WriteCase::DeleteKey:
        ok = profile::DeleteKey(path, c.section, c.key);
        break;
    case WriteCase::DeleteSection:
        ok = profile::DeleteSection(path, c.section);
        break;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadFile(path), c.after);
}

// A new file gets CR LF, while an existing file keeps its own line ends. A new key goes after the
// section's last key line, ahead of the blank lines before the next section. A new section is
// preceded by a blank line. Replacing a value keeps the stored key's spelling and touches only the
// first matching key. Deleting something absent still succeeds and leaves the file unchanged.
INSTANTIATE_TEST_SUITE_P(
    Semantics, ProfileWrite,
    testing::Values(
        WriteCase{"new_file_and_folder_crlf", "<none>", WriteCase::Set, "A", "k", "v", "[A]\r\nk=v\r\n"},
        WriteCase{"append_key_at_section_end_keeps_lf", "[A]\nx=1\n\n[B]\ny=2\n", WriteCase::Set, "a", "k", "v",
                  "[A]\nx=1\nk=v\n\n[B]\ny=2\n"},
        WriteCase{"replace_first_keeps_spelling", "[A]\r\nKey=old\r\nkey=2\r\n", WriteCase::Set, "a", "KEY", "new",
                  "[A]\r\nKey=new\r\nkey=2\r\n"},
        WriteCase{"new_section_after_unterminated_line", "[A]\nx=1", WriteCase::Set, "B", "k", "v",
                  "[A]\nx=1\n\n[B]\nk=v\n"},
        // A last line ended by a lone CR keeps its value: the CR is completed to CR LF.
        WriteCase{"new_key_after_lone_cr", "[A]\nb=1\r", WriteCase::Set, "A", "c", "2", "[A]\nb=1\r\nc=2\n"},
        WriteCase{"new_section_after_lone_cr", "[A]\r\nb=1\r", WriteCase::Set, "B", "k", "v",
                  "[A]\r\nb=1\r\n\r\n[B]\r\nk=v\r\n"},
        WriteCase{"value_before_lone_cr_replaced", "[A]\nb=1\r", WriteCase::Set, "A", "b", "2", "[A]\nb=2\r"},
        WriteCase{"blank_lone_cr_line", "[A]\nb=1\n\r", WriteCase::Set, "A", "c", "2", "[A]\nb=1\nc=2\n\r"},
        WriteCase{"comments_and_junk_kept", "; head\n[A]\n; note\nx=1\n\xFD\xFE\n", WriteCase::Set, "A", "x", "2",
                  "; head\n[A]\n; note\nx=2\n\xFD\xFE\n"},
        WriteCase{"japanese_written_as_cp932", "<none>", WriteCase::Set, "/opt/ツール", "Name", "表示",
                  "[/opt/\x83\x63\x81\x5b\x83\x8b]\r\nName=\x95\x5c\x8e\xa6\r\n"},
        WriteCase{"delete_key", "[A]\nx=1\ny=2\n", WriteCase::DeleteKey, "A", "X", "", "[A]\ny=2\n"},
        WriteCase{"delete_section", "[A]\nx=1\n[B]\ny=2\n", WriteCase::DeleteSection, "a", "", "", "[B]\ny=2\n"},
        WriteCase{"delete_absent_changes_nothing", "[A]\nx=1\n", WriteCase::DeleteKey, "A", "z", "", "[A]\nx=1\n"}),
    ft::test::RowName());

// Each case is refused and leaves the file byte for byte as it was: a "]" in a section name, "="
// in a key, CR or LF in a value, an empty name, a key starting with ";", and UTF-8 text that has
// no CP932 form.
TEST(ProfileWrite, RefusesWhatWouldChangeTheFileStructure)
{
    TempDir dir;
    const std::string path = dir / "F.INI";
    WriteFile(path, "[A]\r\nk=v\r\n");
    struct Bad {
        std::string section, key, value;
    } cases[] = {{"A]B", "k", "v"},
                 {"A", "k=x", "v"},
                 {"A", "k", "one\ntwo"},
                 {"A", "k", "cr\rx"},
                 {"A", "", "v"},
                 {"", "k", "v"},
                 {"A", ";k", "v"},
                 {"A", "k", "caf\xC3\xA9"},
                 // Would be stored as a backslash and read back as one.
                 {"A", "k", "C:\xC2\xA5x"},
                 {"\xC2\xA5", "k", "v"}};
    for (const Bad& b : cases) {
        EXPECT_FALSE(profile::WriteString(path, b.section, b.key, b.value)) << b.section << "/" << b.key;
        EXPECT_EQ(ReadFile(path), "[A]\r\nk=v\r\n");
    }
}

TEST(ProfileWrite, ReplacesAtomicallyAndKeepsTheFileMode)
{
    TempDir dir;
    const std::string path = dir / "F.INI";
    WriteFile(path, "[A]\nk=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(profile::WriteString(path, "A", "k", "2"));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The changed inode shows the file was replaced by a new one, while the permission bits 0640
    // carried over.
    EXPECT_NE(before.st_ino, after.st_ino) << "written in place, not replaced";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // Nothing but the file and its lock companion is left behind.
    int entries = 0;
    // Only the file and its lock companion may remain, so no temporary file from the replacement
    // is left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
        EXPECT_TRUE(e.path().filename() == "F.INI" || e.path().filename() == "F.INI.lock") << e.path();
    }
    EXPECT_EQ(entries, 2);
}

// A regular file stands where the folder would have to be created, so the write fails.
TEST(ProfileWrite, FailsWhenTheFolderCannotExist)
{
    TempDir dir;
    WriteFile(dir / "plain", "x");
    EXPECT_FALSE(profile::WriteString(dir / "plain/F.INI", "A", "k", "v"));
}

// The cache must notice three kinds of change: a same-size replacement, which brings a new inode;
// a same-size rewrite in place, where only the modification time differs; and removal.
TEST(ProfileCache, SeesChangesMadeBehindItsBack)
{
    TempDir dir;
    const std::string path = dir / "F.INI";
    WriteFile(path, "[A]\nk=one\n");
    EXPECT_EQ(profile::GetString(path, "A", "k"), "one");

    // Another program replaces the file with one of the same size.
    WriteFile(dir / "other", "[A]\nk=two\n");
    std::filesystem::rename(dir / "other", path);
    EXPECT_EQ(profile::GetString(path, "A", "k"), "two");

    // Rewritten in place with the same size: only the time tells.
    {
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out << "[A]\nk=six\n";
    }
    // The access time is left alone, and the modification time is set to 1,000,000,000 seconds
    // after the epoch, far from the times the earlier writes left, so only this time signals the
    // change.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(profile::GetString(path, "A", "k"), "six");

    std::filesystem::remove(path);
    EXPECT_EQ(profile::GetString(path, "A", "k", "gone"), "gone");
}

// Inside a ReadScope every read comes from the copy taken at the first read, even after the file
// is replaced, and a write made in the scope is visible there too.
TEST(ProfileCache, ReadScopeSeesOneCopyAndItsOwnWrites)
{
    TempDir dir;
    const std::string path = dir / "F.INI";
    WriteFile(path, "[A]\nk=one\nj=1\n");
    {
        profile::ReadScope scope(path);
        EXPECT_EQ(profile::GetString(path, "A", "k"), "one");
        WriteFile(dir / "other", "[A]\nk=two\nj=2\n");
        std::filesystem::rename(dir / "other", path);
        EXPECT_EQ(profile::GetString(path, "A", "j"), "1") << "a record is read from one copy";
        ASSERT_TRUE(profile::WriteString(path, "A", "m", "mine"));
        EXPECT_EQ(profile::GetString(path, "A", "m"), "mine");
    }
    // After the scope, j reads 2 and m reads mine: the write was made against the replacement file
    // on disk rather than by writing back the scope's older copy.
    EXPECT_EQ(profile::GetString(path, "A", "j"), "2");
    EXPECT_EQ(profile::GetString(path, "A", "m"), "mine");
}

// Names come back in file order and as UTF-8. A commented-out key line is no key, and KeyNames
// finds section B by "b".
TEST(ProfileList, SectionsAndKeysInFileOrder)
{
    TempDir dir;
    WriteFile(dir / "F.INI", Cp932("[B]\nz=1\ny=2\n;c=3\n[ツール]\n[A]\nk=1\n"));
    EXPECT_EQ(profile::SectionNames(dir / "F.INI"), (std::vector<std::string>{"B", "ツール", "A"}));
    EXPECT_EQ(profile::KeyNames(dir / "F.INI", "b"), (std::vector<std::string>{"z", "y"}));
    EXPECT_TRUE(profile::KeyNames(dir / "F.INI", "ツール").empty());
    EXPECT_TRUE(profile::KeyNames(dir / "F.INI", "none").empty());
}

// SectionNames lists every header, duplicates included and surrounding blanks trimmed.
// DistinctSectionNames keeps the first name of each group that one case-insensitive lookup would
// reach, so "b " folds into B and " ア" into ア.
TEST(ProfileList, DistinctNamesAreTheFirstOfThoseALookupTakesForOne)
{
    TempDir dir;
    // "ア" (83 41) and "ヂ" (83 61) differ only in a trail byte's ASCII case: two names.
    WriteFile(dir / "F.INI", Cp932("[B]\nk=1\n[ア]\n[b ]\nk=2\n[ヂ]\n[ ア]\n[A]\n[B]\n"));
    const std::vector<std::string> all = profile::SectionNames(dir / "F.INI");
    EXPECT_EQ(all, (std::vector<std::string>{"B", "ア", "b", "ヂ", "ア", "A", "B"}));
    const std::vector<std::string> first{"B", "ア", "ヂ", "A"};
    EXPECT_EQ(profile::DistinctSectionNames(dir / "F.INI"), first);
    EXPECT_EQ(profile::DistinctNames(all), first);
    // "b" reaches the first [B], whose k is 1, and not the later one.
    EXPECT_EQ(profile::GetString(dir / "F.INI", "b", "k"), "1");
    // Names CP932 cannot hold reach no section; each is kept once, as given.
    EXPECT_EQ(profile::DistinctNames({"x", " X", "caf\xC3\xA9", "caf\xC3\xA9", "x\xC2\xA5"}),
              (std::vector<std::string>{"x", "caf\xC3\xA9", "x\xC2\xA5"}));
}

// For every distinct section of random documents, ReadKeys in one pass must give for each key
// exactly what FindIn gives for that key alone.
TEST(ProfileRead, OnePassOverASectionGivesWhatEachLookupGives)
{
    const char* const lines[] = {"[A]", "[a]", " [ B ] x", "[ゾ]", "k=1", " K = 2 ", "j='q'", "J=3",
                                 "=x",  "",    "; k=3",    "junk", "x=",  "k",       "ゾ=4",  "n k = 5"};
    const std::string_view keys[] = {"k", "j", "x", "n k", "ゾ", "none"};
    // The fixed seed makes every run produce the same 300 documents, so a failure prints content
    // that reproduces it.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 300; ++round) {
        std::string content;
        // Each document has 0 to 13 lines drawn from the corner cases, each line ended by LF.
        for (int n = static_cast<int>(rng() % 14); n > 0; --n)
            content += Cp932(lines[rng() % std::size(lines)]) + "\n";
        IniDocument doc(content);
        std::vector<std::string> cp932Keys;
        for (std::string_view key : keys)
            cp932Keys.push_back(Cp932(std::string(key)));
        std::vector<std::string_view> keyViews(cp932Keys.begin(), cp932Keys.end());
        // DistinctSections yields one section index for the first of each group of same-named
        // sections.
        for (long s : doc.DistinctSections()) {
            std::optional<std::string_view> values[std::size(keys)];
            doc.ReadKeys(s, keyViews.data(), keyViews.size(), values);
            for (std::size_t k = 0; k < keyViews.size(); ++k)
                ASSERT_EQ(values[k], doc.FindIn(s, keyViews[k])) << "key " << keys[k] << " in:\n" << content;
        }
    }
}

// One change of a transaction, and the same edit made on a parsed copy as a single write makes
// it, so that a series of them gives the reference bytes.
struct Change {
    enum Op { Set, DeleteKey, DeleteSection } op;
    std::string section, key, value;

    // Applies the change to the transaction under examination; the result says whether the
    // transaction accepted it.
    bool ApplyTo(profile::Transaction& tx) const
    {
        switch (op) {
        case Set:
            return tx.WriteString(section, key, value);
        case DeleteKey:
            return tx.DeleteKey(section, key);
        default:
            return tx.DeleteSection(section);
        }
    }
    // Makes the same edit on a parsed copy, with names and values in CP932 as the file stores
    // them. An empty result from WithValue, WithoutKey or WithoutSection means nothing changed, so
    // the content is returned as it was.
    std::string ApplyTo(const std::string& content) const
    {
        IniDocument doc(content);
        std::string s = Cp932(section), k = Cp932(key), v = Cp932(value);
        std::optional<std::string> out = op == Set ? doc.WithValue(s, k, v)
            : op == DeleteKey                      ? doc.WithoutKey(s, k)
                                                   : doc.WithoutSection(s);
        return out ? *out : content;
    }
};

struct TransactionCase {
    const char* name;
    std::string before; // "<none>": no file
    std::vector<Change> changes;
    std::string after;
};

class ProfileTransaction : public testing::TestWithParam<TransactionCase> {};

// Changes go into a transaction while the reference takes each one as a single edit. The file
// stays as it was until Commit, and after Commit it must equal both the reference and the expected
// bytes.
TEST_P(ProfileTransaction, ManyChangesLandInOneRewriteAsTheSingleEditsWould)
{
    const TransactionCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "sub/F.INI";
    const bool existed = c.before != "<none>";
    // With no file, the reference starts from empty text, which the single edits then build up.
    std::string reference = existed ? c.before : std::string();
    struct stat before {};
    if (existed) {
        WriteFile(path, c.before);
        ASSERT_EQ(stat(path.c_str(), &before), 0);
    }
    {
        profile::Transaction tx(path);
        ASSERT_TRUE(tx.IsOpen());
        for (const Change& change : c.changes) {
            ASSERT_TRUE(change.ApplyTo(tx));
            reference = change.ApplyTo(reference);
        }
        // Nothing reaches the file before the commit.
        EXPECT_EQ(std::filesystem::exists(path), existed);
        if (existed) {
            EXPECT_EQ(ReadFile(path), c.before);
        }
        ASSERT_TRUE(tx.Commit());
    }
    EXPECT_EQ(ReadFile(path), reference) << "differs from the same edits made one by one";
    EXPECT_EQ(ReadFile(path), c.after);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A new inode shows that Commit replaced the file; a file that did not exist has no earlier
    // inode to compare with.
    if (existed) {
        EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
    }
}

// Set "a" "K" lands on k in A because names ignore case. In line_end_follows_the_new_first_line,
// [C] is written with CR LF while [A] is still the first line; the deletion of A then makes
// "[B]\n" the first line, so [D] and the blank line before it use LF.
INSTANTIATE_TEST_SUITE_P(
    Semantics, ProfileTransaction,
    testing::Values(
        TransactionCase{"new_file_crlf",
                        "<none>",
                        {{Change::Set, "A", "k", "1"},
                         {Change::Set, "A", "j", "2"},
                         {Change::Set, "B", "x", "3"},
                         {Change::Set, "a", "K", "9"}},
                        "[A]\r\nk=9\r\nj=2\r\n\r\n[B]\r\nx=3\r\n"},
        TransactionCase{"existing_keys_replaced_lf_kept",
                        "[A]\nKey=1\nkey=2\n",
                        {{Change::Set, "a", "KEY", "x"}, {Change::Set, "A", "key", "y"}},
                        "[A]\nKey=y\nkey=2\n"},
        TransactionCase{"keys_appended_before_blank_lines",
                        "[A]\nx=1\n\n[B]\ny=2\n",
                        {{Change::Set, "A", "k", "v"}, {Change::Set, "B", "z", "3"}, {Change::Set, "A", "l", "w"}},
                        "[A]\nx=1\nk=v\nl=w\n\n[B]\ny=2\nz=3\n"},
        TransactionCase{"new_sections_after_unterminated_line",
                        "[A]\nx=1",
                        {{Change::Set, "B", "k", "v"}, {Change::Set, "C", "k", "v"}, {Change::Set, "A", "y", "2"}},
                        "[A]\nx=1\ny=2\n\n[B]\nk=v\n\n[C]\nk=v\n"},
        // A lone CR at the end is a line end as CR LF is: completed, it stays out of k's value.
        TransactionCase{"lone_cr_at_the_end", "[A]\r\nk=v\r", {{Change::Set, "A", "j", "w"}}, "[A]\r\nk=v\r\nj=w\r\n"},
        TransactionCase{"lone_cr_at_the_end_of_an_lf_file",
                        "[A]\nk=v\r",
                        {{Change::Set, "B", "j", "w"}, {Change::Set, "A", "k", "x"}},
                        "[A]\nk=x\r\n\n[B]\nj=w\n"},
        TransactionCase{"delete_key_and_section_then_add_again",
                        "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n",
                        {{Change::DeleteKey, "A", "x", ""},
                         {Change::DeleteSection, "b", "", ""},
                         {Change::Set, "B", "n", "1"},
                         {Change::DeleteKey, "A", "absent", ""}},
                        "[A]\r\ny=2\r\n\r\n[B]\r\nn=1\r\n"},
        TransactionCase{"deleted_first_section_uncovers_the_next",
                        "[A]\nk=1\n[a]\nk=2\n",
                        {{Change::DeleteSection, "A", "", ""}, {Change::Set, "A", "k", "3"}},
                        "[a]\nk=3\n"},
        // The line end of new lines is the first line's, which a deletion can change.
        TransactionCase{
            "line_end_follows_the_new_first_line",
            "[A]\r\nk=1\r\n[B]\nk=2\n",
            {{Change::Set, "C", "k", "v"}, {Change::DeleteSection, "A", "", ""}, {Change::Set, "D", "k", "v"}},
            "[B]\nk=2\n\r\n[C]\r\nk=v\r\n\n[D]\nk=v\n"},
        TransactionCase{
            "everything_deleted_then_added",
            "; head\n[A]\nk=1\n\n[B]\nj=2\n",
            {{Change::DeleteSection, "A", "", ""}, {Change::DeleteSection, "B", "", ""}, {Change::Set, "C", "k", "v"}},
            "; head\n\n[C]\nk=v\n"},
        TransactionCase{"japanese_names_as_cp932",
                        "<none>",
                        {{Change::Set, "/opt/ツール", "Name", "表示"}, {Change::Set, "/opt/ツール", "RPL_ID", "T"}},
                        "[/opt/\x83\x63\x81\x5b\x83\x8b]\r\nName=\x95\x5c\x8e\xa6\r\nRPL_ID=T\r\n"}),
    ft::test::RowName());

// Random files full of the parser's corner cases and random changes to them: after every
// change the transaction's view, and at the end the file, match the single edits one by one.
TEST(ProfileTransaction, RandomChangesMatchTheSingleEdits)
{
    // Lines and line ends are drawn at random, so one file may mix LF and CR LF.
    const char* const lines[] = {"[A]",   "[a]", " [ B ] x", "[B", "[ゾ]",  "[]",   "k=1", " K = 2 ",
                                 "j='q'", "=x",  "",         "  ", "; k=3", "junk", "x=",  "k"};
    const char* const ends[] = {"\n", "\r\n"};
    const char* const sections[] = {"A", "a", "B", "C", "ゾ"};
    const char* const keys[] = {"k", "K", "j", "n"};
    std::mt19937 rng(20240611);
    // Picks one element of any of the fixed arrays, using the shared generator.
    auto pick = [&](auto& array) { return array[rng() % std::size(array)]; };
    TempDir dir;
    for (int round = 0; round < 120; ++round) {
        std::string content;
        for (int n = static_cast<int>(rng() % 9); n > 0; --n)
            content += Cp932(pick(lines)) + pick(ends);
        // Some files end without a line end, or with a lone CR.
        if (rng() % 4 == 0)
            content += rng() % 2 ? "k=last" : "k=last\r";
        const std::string path = dir / ("F" + std::to_string(round) + ".INI");
        WriteFile(path, content);
        std::string reference = content;
        profile::Transaction tx(path);
        for (int step = 0; step < 12; ++step) {
            Change change;
            // Of the six draws, 0 to 3 set a value, 4 deletes a key and 5 deletes the section, so
            // a set comes four times as often as each kind of delete.
            unsigned what = rng() % 6;
            change.op = what < 4 ? Change::Set : what == 4 ? Change::DeleteKey : Change::DeleteSection;
            change.section = pick(sections);
            change.key = pick(keys);
            // With only three values, a set often writes the value that is already there.
            change.value = "v" + std::to_string(rng() % 3);
            ASSERT_TRUE(change.ApplyTo(tx));
            reference = change.ApplyTo(reference);
            // The reference is parsed again after each change, so the transaction's view is
            // compared before anything is written.
            IniDocument doc(reference);
            std::vector<std::string> names;
            for (std::string_view name : doc.SectionNames())
                names.push_back(Cp932ToUtf8(name));
            // The transaction's section names must equal the reference's, decoded from CP932 and
            // in the same order.
            ASSERT_EQ(tx.SectionNames(), names) << "round " << round << " step " << step;
            for (const char* key : keys) {
                // ASCII keys need no conversion; the lookup is in the section the change named,
                // which the reference resolves from its CP932 name.
                auto value = doc.FindIn(doc.SectionIndex(Cp932(change.section)), key);
                ASSERT_EQ(tx.GetString(change.section, key, kAbsent), value ? Cp932ToUtf8(*value) : kAbsent)
                    << "round " << round << " step " << step << " key " << key;
            }
        }
        ASSERT_TRUE(tx.Commit());
        ASSERT_EQ(ReadFile(path), reference) << "round " << round << " from:\n" << content;
    }
}

// A transaction reads its own pending changes, while every other reader, even inside a ReadScope
// on the same file, sees the committed file until Commit.
TEST(ProfileTransaction, ReadsSeeItsChangesAndOthersSeeThemAfterTheCommit)
{
    TempDir dir;
    const std::string path = dir / "F.INI";
    WriteFile(path, "[A]\r\nk=1\r\n[Gone]\r\nx=1\r\n");
    EXPECT_EQ(profile::GetString(path, "A", "k"), "1");
    {
        profile::ReadScope scope(path);
        profile::Transaction tx(path);
        ASSERT_TRUE(tx.WriteString("A", "k", "2"));
        ASSERT_TRUE(tx.WriteInt("A", "n", 4294967295u));
        ASSERT_TRUE(tx.DeleteSection("Gone"));
        // The value is written with its quotes, which a read removes.
        ASSERT_TRUE(tx.WriteString("B", "j", "\"quoted\""));
        EXPECT_EQ(tx.GetString("a", "K"), "2");
        EXPECT_EQ(tx.GetInt("A", "n", 0), 4294967295u);
        EXPECT_EQ(tx.GetString("B", "j"), "quoted");
        EXPECT_EQ(tx.SectionNames(), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(tx.KeyNames("A"), (std::vector<std::string>{"k", "n"}));
        // Everyone else reads the file as committed.
        EXPECT_EQ(profile::GetString(path, "A", "k"), "1");
        EXPECT_EQ(profile::SectionNames(path), (std::vector<std::string>{"A", "Gone"}));
        ASSERT_TRUE(tx.Commit());
        EXPECT_EQ(profile::GetString(path, "A", "k"), "2") << "the scope's copy is the one committed";
        EXPECT_FALSE(tx.IsOpen());
        EXPECT_FALSE(tx.WriteString("A", "k", "3")) << "a committed transaction takes no more changes";
    }
    EXPECT_EQ(profile::SectionNames(path), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(profile::GetString(path, "A", "k"), "2");
    // The committed file keeps its CR LF, drops [Gone] along with its key, and places [B] after a
    // blank line.
    EXPECT_EQ(ReadFile(path), "[A]\r\nk=2\r\nn=4294967295\r\n\r\n[B]\r\nj=\"quoted\"\r\n");
}

// A transaction destroyed without Commit writes nothing: the file keeps its bytes and its inode,
// and a file the transaction would have created never appears.
TEST(ProfileTransaction, AbandonedChangesNothing)
{
    TempDir dir;
    const std::string path = dir / "F.INI";
    WriteFile(path, "[A]\nk=1\n");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
        profile::Transaction tx(path);
        ASSERT_TRUE(tx.WriteString("A", "k", "2"));
        ASSERT_TRUE(tx.DeleteSection("A"));
        ASSERT_TRUE(tx.WriteString("B", "j", "3"));
    }
    {
        profile::Transaction tx(dir / "NEW.INI");
        ASSERT_TRUE(tx.WriteString("B", "j", "3"));
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(path), "[A]\nk=1\n");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(std::filesystem::exists(dir / "NEW.INI"));
    EXPECT_EQ(profile::GetString(path, "A", "k"), "1");
    // The locks went with it.
    EXPECT_TRUE(profile::WriteString(path, "A", "k", "5"));
}

TEST(ProfileTransaction, ARefusedChangeFailsTheCommitAndWritesNothing)
{
    TempDir dir;
    const std::string path = dir / "F.INI";
    WriteFile(path, "[A]\r\nk=v\r\n");
    {
        profile::Transaction tx(path);
        ASSERT_TRUE(tx.WriteString("A", "k", "new"));
        ASSERT_TRUE(tx.WriteString("B", "n", "1"));
        // Clearing the error first shows that the EINVAL comes from this refusal.
        SetLastSystemError(0);
        EXPECT_FALSE(tx.WriteString("A]B", "k", "v"));
        EXPECT_EQ(GetLastErrorRecord().code, EINVAL);
        EXPECT_EQ(tx.GetString("A", "k"), "new") << "the refusal undid nothing else";
        ASSERT_TRUE(tx.WriteString("C", "m", "2"));
        SetLastSystemError(0);
        // Commit fails while any change stands refused, and nothing from the accepted changes is
        // written either.
        EXPECT_FALSE(tx.Commit());
        EXPECT_EQ(GetLastErrorRecord().code, EINVAL);
    }
    EXPECT_EQ(ReadFile(path), "[A]\r\nk=v\r\n");

    // A caller that has dealt with each refusal may keep the rest.
    profile::Transaction tx(path);
    EXPECT_FALSE(tx.WriteString("A", "bad\nkey", "v"));
    ASSERT_TRUE(tx.WriteString("A", "k", "kept"));
    // CommitSkippingFailed writes the accepted change and leaves out the refused one.
    EXPECT_TRUE(tx.CommitSkippingFailed());
    EXPECT_EQ(ReadFile(path), "[A]\r\nk=kept\r\n");
}

} // namespace
