// A public key, a signature file and the signed data, from arbitrary bytes:
//   <key text>\n@@@\n<signature text>\n@@@\n<data>
// The parsers must not fail on any input, and a signature that verifies must stop verifying
// when one byte of the data or of its trusted comment changes.
#include "catalogue/Minisign.h"
#include "catalogue/SignedInfo.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace ft;

namespace {

constexpr std::string_view kSeparator = "\n@@@\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const std::size_t first = input.find(kSeparator);
    if (first == std::string_view::npos)
        return 0;
    const std::size_t second = input.find(kSeparator, first + kSeparator.size());
    if (second == std::string_view::npos)
        return 0;
    const std::string_view keyText = input.substr(0, first);
    const std::string_view signatureText = input.substr(first + kSeparator.size(), second - first - kSeparator.size());
    std::string data(input.substr(second + kSeparator.size()));

    std::vector<MinisignPublicKey> keys;
    std::string error;
    MinisignPublicKey key;
    if (ParseMinisignPublicKey(keyText, key, error))
        keys.push_back(key);
    else
        FT_FUZZ_CHECK(!error.empty());
    std::vector<MinisignPublicKey> listed;
    if (!ParseMinisignKeyList(keyText, listed, error))
        FT_FUZZ_CHECK(!error.empty());

    // 2026-12-11T00:00:00Z: the seeds' expiry lies after it.
    const SignedInfoVerdict verdict = CheckSignedInfo(data, signatureText, "A.DAT", keys, 0, 1796947200);
    FT_FUZZ_CHECK(verdict.ok || !verdict.reason.empty());

    MinisignSignature signature;
    if (!ParseMinisignSignature(signatureText, signature, error))
        return 0;
    FT_FUZZ_CHECK(signature.trustedComment.find('\n') == std::string::npos);
    TrustedComment comment;
    if (!ParseTrustedComment(signature.trustedComment, comment, error))
        FT_FUZZ_CHECK(!error.empty());
    if (!VerifyMinisign(data, signature, keys, error))
        return 0;
    if (!data.empty()) {
        data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 0x01);
        FT_FUZZ_CHECK(!VerifyMinisign(data, signature, keys, error));
        data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 0x01);
    }
    MinisignSignature changed = signature;
    changed.trustedComment += " ";
    FT_FUZZ_CHECK(!VerifyMinisign(data, changed, keys, error));
    return 0;
}
