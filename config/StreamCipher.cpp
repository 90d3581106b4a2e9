#include "config/StreamCipher.h"

#include <cstddef>
#include <utility>

namespace ft {

namespace {

constexpr std::size_t kKeyBytes = 12;
constexpr char kHexDigits[] = "0123456789abcdef";

// Key bytes widen as signed chars: a byte of 0x80 or more sets every higher bit, which the OR
// then carries into the register. Stored scrambled passwords depend on it.
std::uint32_t WidenSigned(char c)
{
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
}

} // namespace

CStreamCipher::CStreamCipher() = default;

CStreamCipher::~CStreamCipher() = default;

void CStreamCipher::Transform(const std::string& key, std::string& text)
{
    SetKey(key);
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(TransformByte(static_cast<unsigned char>(text[i])));
}

bool CStreamCipher::DecodeHex(std::string& text)
{
    // ASCII only: the cipher never interprets the code page of other bytes.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }

    std::string bytes;
    bytes.reserve(text.size() / 2 + 1);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const unsigned high = HexDigitValue(text[i]);
        // A missing second digit after an odd length counts like any non-digit.
        const unsigned low = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : 15u;
        const unsigned value = 16u * high + low;
        if (value == 0)
            return false;
        bytes.push_back(static_cast<char>(value));
    }
    text = std::move(bytes);
    return true;
}

void CStreamCipher::EncodeHex(std::string& text)
{
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        hex.push_back(kHexDigits[b >> 4]);
        hex.push_back(kHexDigits[b & 0x0F]);
    }
    text = std::move(hex);
}

void CStreamCipher::SetKey(const std::string& key)
{
    m_key = key;

    // Never passed by the program itself; start from the fixed registers so that
    // Transform still undoes itself instead of repeating an empty key forever.
    if (key.empty()) {
        m_x = kInitX;
        m_y = kInitY;
        m_z = kInitZ;
        return;
    }

    std::string work = key;
    for (std::size_t i = 0; work.size() < kKeyBytes; ++i)
        work.push_back(work[i]);

    for (std::size_t i = 0; i < 4; ++i) {
        m_x = (m_x << 8) | WidenSigned(work[i]);
        m_y = (m_y << 8) | WidenSigned(work[4 + i]);
        m_z = (m_z << 8) | WidenSigned(work[8 + i]);
    }

    // A register of all zeros would never produce output bits.
    if (m_x == 0)
        m_x = kInitX;
    if (m_y == 0)
        m_y = kInitY;
    if (m_z == 0)
        m_z = kInitZ;
}

void CStreamCipher::GetKey(std::string& key) const
{
    key = m_key;
}

unsigned char CStreamCipher::TransformByte(unsigned char b)
{
    unsigned outY = m_y & 1u;
    unsigned outZ = m_z & 1u;
    unsigned k = 0;

    for (int step = 0; step < 8; ++step) {
        // X decides which of Y and Z moves on this step.
        if (m_x & 1u) {
            m_x = ((m_x ^ m_feedbackX) >> 1) | m_topX;
            if (m_y & 1u) {
                m_y = ((m_y ^ m_feedbackY) >> 1) | m_topY;
                outY = 1;
            } else {
                m_y = (m_y >> 1) & m_shiftY;
                outY = 0;
            }
        } else {
            m_x = (m_x >> 1) & m_shiftX;
            if (m_z & 1u) {
                m_z = ((m_z ^ m_feedbackZ) >> 1) | m_topZ;
                outZ = 1;
            } else {
                m_z = (m_z >> 1) & m_shiftZ;
                outZ = 0;
            }
        }
        k = ((k << 1) & 0xFFu) | (outY ^ outZ);
    }

    // Never store a zero byte: a byte equal to its keystream byte is stored as
    // that keystream byte, which then unscrambles back to itself.
    const unsigned result = b ^ k;
    return static_cast<unsigned char>(result == 0 ? k : result);
}

unsigned CStreamCipher::HexDigitValue(char c) const
{
    for (unsigned i = 0; i < 16; ++i) {
        if (kHexDigits[i] == c)
            return i;
    }
    return 15;
}

} // namespace ft
