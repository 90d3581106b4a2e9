#pragma once
// Signatures in the format of the minisign tool: Ed25519 over the file (legacy "Ed") or over its
// BLAKE2b-512 hash (prehashed "ED"), and a global signature over the signature and its trusted
// comment. Only parsing is ours; the cryptography is libcrypto's.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ft {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED": the file's BLAKE2b-512 hash was signed
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

// The key id as minisign prints it: 16 upper-case hexadecimal digits, most significant first.
std::string KeyIdText(const std::array<std::uint8_t, 8>& keyId);

// A public key: the base64 line alone, or a whole ".pub" file (an "untrusted comment:" line,
// then the base64 line). False with a text saying what is wrong.
bool ParseMinisignPublicKey(std::string_view text, MinisignPublicKey& key, std::string& error);

// Keys separated by commas (blanks around each ignored; empty entries skipped). False when any
// entry is not a key, with a text naming that entry's position.
bool ParseMinisignKeyList(std::string_view text, std::vector<MinisignPublicKey>& keys, std::string& error);

// A ".minisig" file: untrusted comment, base64 signature line, "trusted comment: ..." line,
// base64 global signature line. False with a text saying what is wrong.
bool ParseMinisignSignature(std::string_view text, MinisignSignature& signature, std::string& error);

// Verifies `data` against the signature with the key among `keys` whose key id matches; also
// verifies the global signature over the trusted comment. False with a text: no listed key has
// the signature's key id (naming the id), the signature does not match, or the trusted comment
// was changed.
bool VerifyMinisign(std::string_view data, const MinisignSignature& signature,
                    const std::vector<MinisignPublicKey>& keys, std::string& error);

} // namespace ft
