#pragma once

#include <cstdint>
#include <string>

namespace ft {

// Keyed byte scrambler for the proxy user name and password in the settings
// profile. Works on raw bytes: callers convert text to the on-disk code page
// first. Every constant and step must stay as is, or values already stored by
// earlier installations no longer read back.
class CStreamCipher {
public:
    CStreamCipher();

    // Reloads the registers from the key, then scrambles each byte; the same
    // call with the same key unscrambles.
    virtual void Transform(const std::string& key, std::string& text);
    // Replaces hex text by its bytes and returns true; on a pair worth 0 stops
    // and returns false, leaving the text lower-cased.
    virtual bool DecodeHex(std::string& text);
    // Two lower-case hex digits per byte, high digit first.
    virtual void EncodeHex(std::string& text);
    virtual void SetKey(const std::string& key);
    virtual void GetKey(std::string& key) const;
    virtual unsigned char TransformByte(unsigned char b);
    // 0..15; any character outside "0123456789abcdef" counts as 15.
    virtual unsigned HexDigitValue(char c) const;
    virtual ~CStreamCipher();

private:
    static constexpr std::uint32_t kInitX = 0x13579BDFu;
    static constexpr std::uint32_t kInitY = 0x2468ACE0u;
    static constexpr std::uint32_t kInitZ = 0xFDB97531u;

    std::string m_key;
    std::uint32_t m_x = kInitX;
    std::uint32_t m_y = kInitY;
    std::uint32_t m_z = kInitZ;
    std::uint32_t m_feedbackX = 0x80000062u;
    std::uint32_t m_feedbackY = 0x40000020u;
    std::uint32_t m_feedbackZ = 0x10000002u;
    std::uint32_t m_shiftX = 0x7FFFFFFFu;
    std::uint32_t m_shiftY = 0x3FFFFFFFu;
    std::uint32_t m_shiftZ = 0x0FFFFFFFu;
    std::uint32_t m_topX = 0x80000000u;
    std::uint32_t m_topY = 0xC0000000u;
    std::uint32_t m_topZ = 0xF0000000u;
};

} // namespace ft
