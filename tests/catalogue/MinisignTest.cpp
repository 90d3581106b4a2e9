/*
 * Checks the parsing of minisign public keys, comma-separated key lists and signature files, and
 * checks VerifyMinisign, using keys and signatures made by the real minisign program.
 * SetUpTestSuite makes two key pairs and signs one data file with key a, in both the prehashed and
 * legacy forms. The static members keep these for every test until TearDownTestSuite deletes the
 * directory. Key and Signature parse text and fail the calling test on error. Each malformed-input
 * case changes valid minisign output in one way and expects the error text to contain a given
 * fragment.
 */
#include "catalogue/Minisign.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace ft;
using ft::test::MakeMinisignKeys;
using ft::test::MinisignKeyPair;
using ft::test::MinisignSign;
using ft::test::ReadFile;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// Every fixture signature carries this trusted comment. The tests check that it parses back
// unchanged, and that changing only the serial from 7 to 8 breaks verification.
constexpr const char* kComment = "file:APP.DAT serial:7 expires:2027-06-30T00:00:00Z";

// Two key pairs and a file signed in both forms with the first, made once by the real minisign.
class MinisignTest : public testing::Test {
protected:
    // Runs once for the whole suite, so minisign is started only four times: two key generations
    // and two signings. Both signatures cover the same APP.DAT and comment with key a, so they
    // differ only in form.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        s_a = MakeMinisignKeys(*s_dir, "a");
        s_b = MakeMinisignKeys(*s_dir, "b");
        s_data = "[Update1]\nName=Tool 2.0\nFile=tool-2.0.run\n";
        WriteFile(*s_dir / "APP.DAT", s_data);
        s_prehashed = MinisignSign(s_a, *s_dir / "APP.DAT", kComment);
        s_legacy = MinisignSign(s_a, *s_dir / "APP.DAT", kComment, true);
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    // Parses a key pair's public file. A parse failure marks the test failed, but the key is still
    // returned.
    static MinisignPublicKey Key(const MinisignKeyPair& pair)
    {
        MinisignPublicKey key;
        std::string error;
        EXPECT_TRUE(ParseMinisignPublicKey(pair.PublicFile(), key, error)) << error;
        return key;
    }
    static MinisignSignature Signature(const std::string& text)
    {
        MinisignSignature signature;
        std::string error;
        EXPECT_TRUE(ParseMinisignSignature(text, signature, error)) << error;
        return signature;
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline MinisignKeyPair s_a, s_b;
    static inline std::string s_data, s_prehashed, s_legacy;
};

// The id minisign prints in the key file's comment is the id we read and show; minisign drops
// its leading zeros, we show all sixteen digits.
TEST_F(MinisignTest, KeyFileAndBareLineGiveTheSameKeyAndId)
{
    const std::string file = s_a.PublicFile();
    // 11 is the length of "public key ", so start is the first digit of the id minisign printed.
    // The id ends at the first CR or LF after it.
    const std::size_t start = file.find("public key ") + 11;
    std::string printedId = file.substr(start, file.find_first_of("\r\n", start) - start);
    // Pads the printed id on the left to sixteen digits. For example, a 14-digit id gains two
    // leading zeros; an id of 16 or more digits gains none.
    printedId.insert(0, printedId.size() < 16 ? 16 - printedId.size() : 0, '0');
    MinisignPublicKey fromFile, fromLine;
    std::string error;
    ASSERT_TRUE(ParseMinisignPublicKey(file, fromFile, error)) << error;
    // The bare line has leading blanks and a CRLF end, so this also shows that both are removed
    // before decoding.
    ASSERT_TRUE(ParseMinisignPublicKey("  " + s_a.PublicLine() + "\r\n", fromLine, error)) << error;
    EXPECT_EQ(KeyIdText(fromFile.keyId), printedId);
    EXPECT_EQ(fromFile.keyId, fromLine.keyId);
    EXPECT_EQ(fromFile.key, fromLine.key);
    // A different pair must give a different id, so the id equality above proves something.
    EXPECT_NE(Key(s_b).keyId, fromFile.keyId);
}

TEST_F(MinisignTest, MalformedKeysAreRefusedWithTheirCause)
{
    const std::string line = s_a.PublicLine();
    // The decoded key starts with "Ed"; "Ex" ("RXg" in base64) is no known algorithm.
    std::string otherAlgorithm = line;
    otherAlgorithm.replace(0, 3, "RXg");
    // Each case pairs input with a fragment the error must contain. For example, "truncated" drops
    // four base64 characters, which is three bytes, so a 42-byte key decodes to 39.
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "  \n", "the key is empty"},
        {"not_base64", line.substr(0, 20) + "*" + line.substr(21), "not base64"},
        {"blank_inside", line.substr(0, 20) + " " + line.substr(21), "not base64"},
        {"truncated", line.substr(0, line.size() - 4), "bytes instead of 42"},
        {"signature_line_as_key", s_prehashed.substr(s_prehashed.find('\n') + 1, 100), "bytes instead of 42"},
        {"other_algorithm", otherAlgorithm, "not an Ed25519 key"},
        {"comment_without_key", "untrusted comment: minisign public key 0011\n", "no key line"},
        {"two_keys", line + "\n" + s_b.PublicLine(), "more than one line"},
        // The file beside the public one, made by the same minisign -G.
        {"secret_key_file", ReadFile(s_a.secretPath), "this is a secret key; give the public key"},
    };
    // Only failure and the error text are checked; what the key holds after a refusal is not.
    for (const Case& c : cases) {
        MinisignPublicKey key;
        std::string error;
        EXPECT_FALSE(ParseMinisignPublicKey(c.text, key, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(MinisignTest, KeyListsSkipBlanksAndNameTheBadEntry)
{
    std::vector<MinisignPublicKey> keys;
    std::string error;
    // Blanks around entries, an empty entry between commas and a trailing comma are all skipped,
    // leaving exactly the two keys in list order.
    ASSERT_TRUE(ParseMinisignKeyList(" " + s_a.PublicLine() + " ,, " + s_b.PublicLine() + ",", keys, error)) << error;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keyId, Key(s_a).keyId);
    EXPECT_EQ(keys[1].keyId, Key(s_b).keyId);

    // An empty list is accepted and gives no keys. The same vector is reused, so this also shows
    // that earlier contents are removed.
    ASSERT_TRUE(ParseMinisignKeyList("", keys, error));
    EXPECT_TRUE(keys.empty());

    // The bad entry is the third comma-separated field, but it is named key 2 because the blank
    // field is skipped and not counted.
    EXPECT_FALSE(ParseMinisignKeyList(s_a.PublicLine() + ", , RWQnotakey", keys, error));
    EXPECT_NE(error.find("key 2 of the list"), std::string::npos) << error;
    EXPECT_TRUE(keys.empty()) << "a list with a bad entry gives no keys";
}

// Both forms minisign makes verify; a changed file, a changed trusted comment and an unlisted
// key are each told apart.
TEST_F(MinisignTest, BothFormsVerifyAndEachFaultIsNamed)
{
    const std::vector<MinisignPublicKey> keyA = {Key(s_a)}, keyB = {Key(s_b)};
    // Both forms run the same checks. prehashed is the expected flag: "ED" signs a hash of the
    // file, and "Ed" signs the whole file.
    for (const auto& [form, text, prehashed] :
         {std::tuple{"prehashed", s_prehashed, true}, std::tuple{"legacy", s_legacy, false}}) {
        SCOPED_TRACE(form);
        const MinisignSignature signature = Signature(text);
        EXPECT_EQ(signature.prehashed, prehashed);
        EXPECT_EQ(signature.trustedComment, kComment);
        EXPECT_EQ(signature.keyId, keyA[0].keyId);

        std::string error;
        EXPECT_TRUE(VerifyMinisign(s_data, signature, keyA, error)) << error;
        // Any listed key with the signature's id may verify it, wherever it stands in the list.
        EXPECT_TRUE(VerifyMinisign(s_data, signature, {keyB[0], keyA[0]}, error)) << error;

        std::string changed = s_data;
        // XOR with 1 flips the lowest bit of the middle byte, a one-bit change that must still be
        // caught.
        changed[changed.size() / 2] ^= 1;
        EXPECT_FALSE(VerifyMinisign(changed, signature, keyA, error));
        EXPECT_EQ(error, "the signature does not match the file");
        // A single appended newline also fails, so a trailing line end is part of the signed data.
        EXPECT_FALSE(VerifyMinisign(s_data + "\n", signature, keyA, error));
        EXPECT_EQ(error, "the signature does not match the file");

        MinisignSignature commentChanged = signature;
        commentChanged.trustedComment = "file:APP.DAT serial:8 expires:2027-06-30T00:00:00Z";
        EXPECT_FALSE(VerifyMinisign(s_data, commentChanged, keyA, error));
        EXPECT_EQ(error, "the trusted comment does not match its signature");

        // With only key b listed, the error names the signature's key id instead of reporting a
        // mismatch.
        EXPECT_FALSE(VerifyMinisign(s_data, signature, keyB, error));
        EXPECT_EQ(error, "it was signed with key " + KeyIdText(keyA[0].keyId) + ", which is not a trusted key");

        // A key that claims A's id but is B's own key does not verify A's signature.
        MinisignPublicKey impostor = keyB[0];
        impostor.keyId = keyA[0].keyId;
        EXPECT_FALSE(VerifyMinisign(s_data, signature, {impostor}, error));
        EXPECT_EQ(error, "the signature does not match the file");
    }
}

// The fixture uses LF line ends; each LF is prefixed with CR to give the CRLF file an editor may
// save.
TEST_F(MinisignTest, SignatureFilesFromEditorsWithLineFeedsAndReturnsParse)
{
    std::string crlf;
    for (char c : s_prehashed) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    const MinisignSignature signature = Signature(crlf);
    EXPECT_EQ(signature.trustedComment, kComment) << "the line end is not part of the comment";
    std::string error;
    EXPECT_TRUE(VerifyMinisign(s_data, signature, {Key(s_a)}, error)) << error;
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefusedWithTheirCause)
{
    std::vector<std::string> lines;
    // Splits the signature file on LF. minisign ends it with LF, so the loop stops after the
    // fourth line. The four lines are the untrusted comment, signature, trusted comment and global
    // signature.
    for (std::size_t at = 0; at < s_prehashed.size();) {
        const std::size_t end = s_prehashed.find('\n', at);
        lines.push_back(s_prehashed.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u);
    const auto join = [](const std::vector<std::string>& l) {
        std::string text;
        for (const std::string& s : l)
            text += s + "\n";
        return text;
    };
    // Returns the file with one line replaced, leaving the shared copy unchanged for the other
    // cases.
    const auto with = [&](std::size_t index, const std::string& line) {
        std::vector<std::string> l = lines;
        l[index] = line;
        return join(l);
    };
    // "RX" decodes to "E\x..": a signature line whose algorithm is neither "Ed" nor "ED".
    std::string otherAlgorithm = lines[1];
    otherAlgorithm.replace(0, 3, "RXg");
    // signature_truncated keeps 96 base64 characters, which is 72 bytes.
    // global_signature_truncated keeps 84, which is 63 bytes, one fewer than an Ed25519
    // signature's 64. A public key file has two lines, so it fails on the line count.
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "", "the signature file is empty"},
        {"only_blank_lines", "\n\n", "the signature file is empty"},
        {"html_page", "<html><body>Not here</body></html>\n", "has 1 line instead of 4"},
        {"no_global_signature", join({lines[0], lines[1], lines[2]}), "3 lines instead of 4"},
        {"extra_line", join(lines) + "more\n", "5 lines instead of 4"},
        {"no_untrusted_comment", with(0, "comment: x"), "not an untrusted comment"},
        {"signature_not_base64", with(1, "!" + lines[1].substr(1)), "not a minisign signature"},
        {"signature_truncated", with(1, lines[1].substr(0, 96)), "not a minisign signature"},
        {"other_algorithm", with(1, otherAlgorithm), "unknown algorithm"},
        {"no_trusted_comment", with(2, "comment: " + std::string(kComment)), "not a trusted comment"},
        {"global_signature_truncated", with(3, lines[3].substr(0, 84)), "not a signature of the trusted comment"},
        {"key_file_instead", s_a.PublicFile(), "2 lines instead of 4"},
    };
    for (const Case& c : cases) {
        MinisignSignature signature;
        std::string error;
        EXPECT_FALSE(ParseMinisignSignature(c.text, signature, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

} // namespace
