/*
 * Parses minisign public keys, key lists and signature files, and verifies data against them with
 * OpenSSL's Ed25519 and BLAKE2b-512. The parsers share a strict base64 decoder and a line
 * splitter, refusing any other layout with a message in `error`. VerifyMinisign takes a parsed
 * signature and parsed keys: it tries the keys whose id matches the signature's, checks the data's
 * signature and then the global signature over that signature and the trusted comment, and
 * succeeds only when one key passes both.
 */
#include "catalogue/Minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace ft {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Sizes of the decoded lines: algorithm (2) + key id (8) + key (32) or signature (64).
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
// Used only to recognise a secret key given by mistake; the fields add up to 158 bytes.
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
// A signature line holds the algorithm and key id before its 64 signature bytes, while the last
// line holds the bare global signature.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

// Maps the standard alphabet to 0..63; '=' and every other character give -1, so padding is
// accepted only where DecodeBase64 expects it.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict standard base64 (with padding): anything else, including blanks inside, is refused so
// that one key or signature has exactly one text.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out)
{
    out.clear();
    // Text must come in whole groups of 4, so "QQ=" with 3 characters is refused.
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    // With at least 4 characters the second-to-last exists; "A===" counts 2 padding characters and
    // then fails on its third '=' as an alphabet character.
    if (text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int v = 0;
            // Padding may only fill the last one or two places of the final group, where it adds
            // zero bits so the group still fills 24 bits.
            if (last && j >= 4 - padding) {
                if (c != '=')
                    return false;
            } else {
                v = Base64Value(c);
                if (v < 0)
                    return false;
            }
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Example: "QQ==" gives group 0x410000 and the single byte 0x41, while "QR==" gives
        // 0x411000, whose nonzero low bits get it refused below.
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (!(last && padding == 2))
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (!(last && padding >= 1))
            out.push_back(static_cast<std::uint8_t>(group));
        // Bits below the padding must be zero, or two texts would give the same bytes.
        if (last && ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)))
            return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The file's lines without their ends ("\n" or "\r\n").
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // A final line end adds no empty line: "a\n" gives one line, "a\n\n" gives "a" and an empty
    // line, and "a\n\nb" keeps the empty line between.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    // substr clips to the string's length, so a shorter s simply compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

bool ParseKeyLine(std::string_view line, MinisignPublicKey& key, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    // No trimming here: callers pass trimmed entries, and a blank inside makes the decode fail.
    if (!DecodeBase64(line, bytes)) {
        error = "the key is not base64 text";
        return false;
    }
    // A secret key file is an easy mistake to make (both lie side by side): say so rather than
    // give its size. Its layout: "Ed", the KDF's name, "B2", then salt, limits and sealed key.
    if (bytes.size() == kSecretKeyBytes && bytes[0] == 'E' && bytes[1] == 'd' && bytes[4] == 'B' && bytes[5] == '2') {
        error = "this is a secret key; give the public key (the .pub file made with it)";
        return false;
    }
    if (bytes.size() != kPublicKeyBytes) {
        error = "the key has " + std::to_string(bytes.size()) + " bytes instead of " + std::to_string(kPublicKeyBytes);
        return false;
    }
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        error = "the key is not an Ed25519 key";
        return false;
    }
    // Bytes 2 to 9 are the key id and 10 to 41 the raw Ed25519 key, following kPublicKeyBytes.
    std::memcpy(key.keyId.data(), bytes.data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), bytes.data() + 10, key.key.size());
    return true;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// One-shot Ed25519 verification (no digest: Ed25519 hashes internally).
bool Ed25519Verify(const MinisignPublicKey& key, const std::uint8_t* sig, const void* data, std::size_t size)
{
    // A key OpenSSL refuses, or a failed allocation, returns false just like a signature that does
    // not match.
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Exactly 64 signature bytes are read from sig, so callers pass the fixed-size signature
    // arrays.
    return EVP_DigestVerify(ctx.get(), sig, 64, static_cast<const unsigned char*>(data), size) == 1;
}

bool Blake2b512(std::string_view data, std::array<std::uint8_t, 64>& hash)
{
    unsigned int length = 0;
    // The length check ensures the whole 64-byte array was written.
    return EVP_Digest(data.data(), data.size(), hash.data(), &length, EVP_blake2b512(), nullptr) == 1
        && length == hash.size();
}

} // namespace

std::string KeyIdText(const std::array<std::uint8_t, 8>& keyId)
{
    // The id is stored little-endian; minisign prints it as a number.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Bytes are printed from last to first: an id stored as 01 02 … 08 gives "0807060504030201",
    // 16 uppercase hex digits.
    for (std::size_t i = keyId.size(); i-- > 0;) {
        text += digits[keyId[i] >> 4];
        text += digits[keyId[i] & 0xF];
    }
    return text;
}

bool ParseMinisignPublicKey(std::string_view text, MinisignPublicKey& key, std::string& error)
{
    std::vector<std::string_view> lines;
    // Lines are trimmed and blank ones dropped before counting, so indentation and surrounding
    // blank lines do not matter.
    for (std::string_view line : SplitLines(text)) {
        line = TrimBlanks(line);
        if (!line.empty())
            lines.push_back(line);
    }
    if (lines.empty()) {
        error = "the key is empty";
        return false;
    }
    std::string_view keyLine = lines[0];
    if (StartsWith(lines[0], kUntrustedPrefix)) {
        if (lines.size() < 2) {
            error = "the key file has a comment but no key line";
            return false;
        }
        keyLine = lines[1];
        // The views point into text, so erasing the comment's entry leaves keyLine valid;
        // afterwards lines holds the key line and whatever follows it.
        lines.erase(lines.begin());
    }
    // Example: a comment, a key and one more line leave two lines and are refused; a bare key line
    // alone is accepted.
    if (lines.size() > 1) {
        error = "the key has more than one line";
        return false;
    }
    return ParseKeyLine(keyLine, key, error);
}

bool ParseMinisignKeyList(std::string_view text, std::vector<MinisignPublicKey>& keys, std::string& error)
{
    keys.clear();
    std::size_t position = 0;
    while (true) {
        // Entries are comma-separated; empty ones are skipped and not counted, so in ",A,,B" a
        // fault in B is reported as key 2.
        const std::size_t comma = text.find(',');
        const std::string_view entry = TrimBlanks(text.substr(0, comma));
        if (!entry.empty()) {
            ++position;
            MinisignPublicKey key;
            std::string cause;
            if (!ParseKeyLine(entry, key, cause)) {
                error = "key " + std::to_string(position) + " of the list cannot be used: " + cause;
                // On any bad entry the list is emptied, so a caller never sees part of it.
                keys.clear();
                return false;
            }
            keys.push_back(key);
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // Text with no entries succeeds with an empty list.
    return true;
}

bool ParseMinisignSignature(std::string_view text, MinisignSignature& signature, std::string& error)
{
    std::vector<std::string_view> lines = SplitLines(text);
    // A final empty line (a file ending without a line end after an empty line) carries nothing.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty()) {
        error = "the signature file is empty";
        return false;
    }
    // Exactly four lines must remain: untrusted comment, signature, trusted comment and global
    // signature; an empty line inside still counts as one.
    if (lines.size() != 4) {
        error = "the signature file has " + std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines")
            + " instead of 4";
        return false;
    }
    if (!StartsWith(lines[0], kUntrustedPrefix)) {
        error = "the first line of the signature file is not an untrusted comment";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    // Only the two base64 lines are trimmed; the comment lines are matched as they stand.
    if (!DecodeBase64(TrimBlanks(lines[1]), bytes) || bytes.size() != kSignatureBytes) {
        error = "the signature line is not a minisign signature";
        return false;
    }
    // "Ed" signs the data itself and "ED" signs its BLAKE2b-512 hash; VerifyMinisign uses this to
    // choose what to check.
    if (bytes[0] == 'E' && bytes[1] == 'd')
        signature.prehashed = false;
    else if (bytes[0] == 'E' && bytes[1] == 'D')
        signature.prehashed = true;
    else {
        error = "the signature uses an unknown algorithm";
        return false;
    }
    std::memcpy(signature.keyId.data(), bytes.data() + 2, signature.keyId.size());
    std::memcpy(signature.signature.data(), bytes.data() + 10, signature.signature.size());
    if (!StartsWith(lines[2], kTrustedPrefix)) {
        error = "the third line of the signature file is not a trusted comment";
        return false;
    }
    // The trusted comment is kept byte for byte after the prefix, trailing blanks included, since
    // the global signature covers it exactly.
    signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    // DecodeBase64 clears bytes first, so reusing the vector leaves nothing of the signature line.
    if (!DecodeBase64(TrimBlanks(lines[3]), bytes) || bytes.size() != kGlobalSignatureBytes) {
        error = "the last line of the signature file is not a signature of the trusted comment";
        return false;
    }
    std::memcpy(signature.globalSignature.data(), bytes.data(), signature.globalSignature.size());
    return true;
}

bool VerifyMinisign(std::string_view data, const MinisignSignature& signature,
                    const std::vector<MinisignPublicKey>& keys, std::string& error)
{
    std::array<std::uint8_t, 64> hash{};
    std::string_view signedBytes = data;
    // For a prehashed signature the 64-byte hash is verified instead of the data; signedBytes then
    // points into hash, which lives until the function returns.
    if (signature.prehashed) {
        if (!Blake2b512(data, hash)) {
            error = "the file's BLAKE2b-512 hash cannot be computed";
            return false;
        }
        signedBytes = std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
    }
    // The global signature covers the file's signature followed by the trusted comment.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trustedComment;

    bool idListed = false;
    bool fileVerified = false;
    // Several keys may share the id, so each is tried in turn; both signatures must verify with
    // the same key.
    for (const MinisignPublicKey& key : keys) {
        if (key.keyId != signature.keyId)
            continue;
        idListed = true;
        if (!Ed25519Verify(key, signature.signature.data(), signedBytes.data(), signedBytes.size()))
            continue;
        fileVerified = true;
        if (Ed25519Verify(key, signature.globalSignature.data(), global.data(), global.size()))
            return true;
    }
    // The error names the furthest stage reached: no key with the id (including an empty key
    // list), no such key matching the data, or a matching key whose global signature fails.
    if (!idListed)
        error = "it was signed with key " + KeyIdText(signature.keyId) + ", which is not a trusted key";
    else if (!fileVerified)
        error = "the signature does not match the file";
    else
        error = "the trusted comment does not match its signature";
    return false;
}

} // namespace ft
