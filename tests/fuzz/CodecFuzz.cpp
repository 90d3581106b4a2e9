// The same bytes taken once as CP932 from a file and once as UTF-8 text to be stored: decoding
// gives valid UTF-8 that encodes again, and whatever the encoder accepts decodes to the very
// same text.
#include "platform/TextCodec.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <string>

using namespace ft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // As CP932: the text always decodes to valid UTF-8 (damage becomes U+FFFD).
    std::string text;
    const bool clean = Cp932ToUtf8(input, text);
    FT_FUZZ_CHECK(IsValidUtf8(text));
    FT_FUZZ_CHECK(Cp932ToUtf8(input) == text);
    if (clean) {
        // A file's own text is stored back without loss: encoded again it decodes to the same
        // text, and that encoding is stable (a second pass gives the same bytes).
        std::string again;
        FT_FUZZ_CHECK(Utf8ToCp932(text, again));
        std::string back;
        FT_FUZZ_CHECK(Cp932ToUtf8(again, back) && back == text);
        std::string twice;
        FT_FUZZ_CHECK(Utf8ToCp932(back, twice) && twice == again);
    }
    // A cut never splits a double-byte character: a clean text's prefix is clean.
    for (std::size_t max : {std::size_t{0}, std::size_t{1}, size / 2, size > 0 ? size - 1 : 0, size}) {
        std::size_t n = Cp932PrefixLength(input, max);
        FT_FUZZ_CHECK(n <= max && n <= size);
        std::string part;
        if (clean)
            FT_FUZZ_CHECK(Cp932ToUtf8(input.substr(0, n), part));
        std::size_t m = Utf8PrefixLength(text, max);
        FT_FUZZ_CHECK(m <= max && m <= text.size());
        FT_FUZZ_CHECK(IsValidUtf8(std::string_view(text).substr(0, m)));
    }

    // As UTF-8: whatever is accepted decodes to exactly the input.
    std::string encoded;
    const bool accepted = Utf8ToCp932(input, encoded);
    if (!IsValidUtf8(input))
        FT_FUZZ_CHECK(!accepted);
    if (accepted) {
        std::string decoded;
        FT_FUZZ_CHECK(Cp932ToUtf8(encoded, decoded));
        FT_FUZZ_CHECK(decoded == input);
    }
    // ASCII is the same in both, which lets the profile layer store ASCII names as they are.
    if (IsAscii(input)) {
        FT_FUZZ_CHECK(accepted && encoded == input);
        FT_FUZZ_CHECK(text == input);
    }
    return 0;
}
