#pragma once
// SHA-256 and CRC-32 of the same bytes in one pass, for installers: the CRC catches accidents,
// the hash of a signed file catches changes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ft {

using Sha256 = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal digits.
std::string Sha256Text(const Sha256& hash);
// Accepts 64 hexadecimal digits of either case; false otherwise.
bool ParseSha256(const std::string& text, Sha256& hash);

// A running SHA-256 and CRC-32 over the bytes given to Update, with their count.
class DigestAccumulator {
public:
    DigestAccumulator();
    ~DigestAccumulator();
    DigestAccumulator(const DigestAccumulator&) = delete;
    DigestAccumulator& operator=(const DigestAccumulator&) = delete;

    void Update(const void* data, std::size_t size);
    // Ends the pass; further Update calls are not allowed.
    void Finish(Sha256& hash, std::uint32_t& crc);
    std::uint64_t Bytes() const { return m_bytes; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::uint32_t m_crcRegister = 0xFFFFFFFFu;
    std::uint64_t m_bytes = 0;
};

// SHA-256, CRC-32 and size (the bytes hashed) of a file, read once. Returns 0 or the errno of
// the failed open, fstat or read (a folder gives EISDIR, anything else that is no regular file,
// such as a pipe, EINVAL without waiting on it); on failure all three are zero.
int FileDigest(const std::string& path, Sha256& hash, std::uint32_t& crc, std::uint64_t& size);

} // namespace ft
