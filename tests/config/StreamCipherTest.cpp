/*
 * Pins CStreamCipher's keyed transform and its hexadecimal encoding to known vectors and to round
 * trips. Transform changes the text in place using a keystream that the key reloads on every call,
 * and applying it again with the same key restores the text. EncodeHex turns each byte into two
 * lower-case digits, and DecodeHex reverses that. Storing a value is Transform then EncodeHex, and
 * reading it back is DecodeHex then Transform with the same key. DecodeHex tolerates odd lengths
 * and non-hexadecimal digits but reports failure on a "00" pair.
 */
#include "config/StreamCipher.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ft::CStreamCipher;

// Under this key, "proxyuser" and "P@ssw0rd!" give the same hexadecimal that the proxy settings
// tests expect under kDefaultScrambleKey.
const std::string kProxyKey = "3B9E0C7A-51D2-4E86-A0F4-7C12D98B6E53";

// The text is taken by value so the caller's string is left alone; transform then encode is the
// stored form.
std::string Scramble(const std::string& key, std::string text)
{
    CStreamCipher cipher;
    cipher.Transform(key, text);
    cipher.EncodeHex(text);
    return text;
}

struct Vector {
    const char* name;
    std::string key;
    std::string plain;
    std::string hex;
};

// Expected values were worked out independently of this code.
const std::vector<Vector> kVectors = {
    {"ProxyKeyUser", kProxyKey, "proxyuser", "ff97bfdfa4509d6d4a"},
    {"ProxyKeyPassword", kProxyKey, "P@ssw0rd!", "dff124d3f001605dfc"},
    // The last byte '8' equals its keystream byte 0x38: stored as 0x38, not 0.
    {"ByteEqualToKeystream", kProxyKey, "password8", "ff654c2ee1d96b2c6a"},
    // Bytes of 0x80 and above are sign-extended into the registers.
    {"HighBytesKey",
     std::string("\x81\xA0\xFF"
                 "abc"),
     "secret", "8a58f8ff6d96"},
    // "パスワード" in CP932: ten bytes, repeated to twelve.
    {"Cp932Key", std::string("\x83\x70\x83\x58\x83\x8F\x81\x5B\x83\x68"), "user01", "8c819c880615"},
    {"ShortKeyRepeated", "k3y", "hello world", "652d86f2bbcd03a7f15a81"},
    {"EmptyKey", "", "abc", "9f9a61"},
    // All-zero registers fall back to their initial values, one by one.
    {"AllZeroKey", std::string(12, '\0'), "abc", "9f9a61"},
    {"ZeroRegisterX", std::string("\0\0\0\0abcdefgh", 12), "abc", "6d1a80"},
};

// Runs every row of kVectors in both directions: a known plain text against its expected
// hexadecimal.
class StreamCipherVectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(StreamCipherVectorTest, ScramblesToKnownHexAndBack)
{
    const Vector& v = GetParam();
    EXPECT_EQ(Scramble(v.key, v.plain), v.hex);

    // Decoding uses a fresh cipher, so the round trip cannot rest on state left over from
    // encoding.
    CStreamCipher cipher;
    std::string text = v.hex;
    ASSERT_TRUE(cipher.DecodeHex(text));
    cipher.Transform(v.key, text);
    EXPECT_EQ(text, v.plain);
}

INSTANTIATE_TEST_SUITE_P(Vectors, StreamCipherVectorTest, ::testing::ValuesIn(kVectors), ft::test::RowName());

TEST(StreamCipherTest, TransformReloadsRegistersFromKeyEachCall)
{
    CStreamCipher cipher;
    std::string first = "proxyuser";
    cipher.Transform(kProxyKey, first);
    std::string second = "proxyuser";
    cipher.Transform(kProxyKey, second);
    // Equal results show that the second call does not carry on the first call's keystream.
    EXPECT_EQ(first, second);

    // An empty key after use must not continue from the advanced registers.
    std::string text = "abc";
    cipher.Transform("", text);
    cipher.EncodeHex(text);
    // "9f9a61" is the EmptyKey vector's value, so an empty key on a used cipher behaves as it does
    // on a fresh one.
    EXPECT_EQ(text, "9f9a61");

    std::string key;
    cipher.SetKey("k3y");
    // SetKey and GetKey store and return the key unchanged; Transform takes its key as an argument
    // instead.
    cipher.GetKey(key);
    EXPECT_EQ(key, "k3y");
}

TEST(StreamCipherTest, RoundTripsTextsWithoutZeroBytes)
{
    // Byte values 1 to 255 cover everything except zero, which the test name excludes.
    std::string allNonZero;
    for (int b = 1; b < 256; ++b)
        allNonZero.push_back(static_cast<char>(b));

    const std::vector<std::string> texts = {
        "",
        "a",
        "proxyuser",
        "P@ss word:;\"'",
        std::string("\x83\x76\x83\x8D\x83\x4C\x83\x56"), // "プロキシ" in CP932
        allNonZero,
        std::string(300, '\xFF'),
    };
    const std::vector<std::string> keys = {kProxyKey, "k3y",
                                           std::string("\x81\xA0\xFF"
                                                       "abc"),
                                           ""};

    for (const std::string& key : keys) {
        for (const std::string& plain : texts) {
            SCOPED_TRACE(testing::Message() << "key size " << key.size() << ", text size " << plain.size());
            CStreamCipher writer;
            std::string stored = plain;
            writer.Transform(key, stored);
            writer.EncodeHex(stored);
            // Two digits per byte: the 300-byte text is stored as 600 characters, and the empty
            // text stays empty.
            EXPECT_EQ(stored.size(), 2 * plain.size());

            CStreamCipher reader;
            std::string text = stored;
            ASSERT_TRUE(reader.DecodeHex(text));
            reader.Transform(key, text);
            EXPECT_EQ(text, plain);
        }
    }
}

TEST(StreamCipherTest, EncodesTwoLowerCaseDigitsPerByte)
{
    CStreamCipher cipher;
    std::string text("\x01\xAB\xFF\x7F\x10", 5);
    cipher.EncodeHex(text);
    // Digits are lower-case and leading zeros are kept: 0x01 gives "01" and 0xAB gives "ab".
    EXPECT_EQ(text, "01abff7f10");
}

struct DecodeCase {
    const char* name;
    std::string input;
    bool decoded;
    std::string output;
};

// A missing or non-hexadecimal digit counts as 15: "abc" decodes as ab then c with an implied f,
// giving 0xAB 0xCF, and "61 6" gives 'a' then 0xF6. A "00" pair returns false and leaves the input
// lower-cased but not decoded.
const std::vector<DecodeCase> kDecodeCases = {
    {"Empty", "", true, ""},
    {"LowerCase", "70726f7879", true, "proxy"},
    {"UpperCase", "4A6F", true, "Jo"},
    {"OddLengthSecondDigitIsF", "abc", true, std::string("\xAB\xCF")},
    {"SingleDigit", "f", true, std::string("\xFF")},
    {"NonHexCountsAsF", "zz41", true,
     std::string("\xFF"
                 "A")},
    {"NonHexSecondDigit", "0g", true, std::string("\x0F")},
    {"BlankIsNonHex", "61 6", true, std::string("a\xF6")},
    {"ZeroPairStopsLowerCased", "41004A", false, "41004a"},
    {"ZeroPairFirst", "00FF", false, "00ff"},
    {"ZeroPairLast", "4142A000", false, "4142a000"},
};

class StreamCipherDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StreamCipherDecodeTest, DecodesHex)
{
    const DecodeCase& c = GetParam();
    CStreamCipher cipher;
    std::string text = c.input;
    // Both the return value and the resulting text are checked, since a failed decode still
    // rewrites the text.
    EXPECT_EQ(cipher.DecodeHex(text), c.decoded);
    EXPECT_EQ(text, c.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamCipherDecodeTest, ::testing::ValuesIn(kDecodeCases), ft::test::RowName());

} // namespace
