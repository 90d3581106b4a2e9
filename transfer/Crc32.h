#pragma once
// CRC-32 as used to verify downloaded installers: the reflected polynomial 0xEDB88320, register
// starting at 0xFFFFFFFF, result inverted ("abc" gives 0x352441C2).

#include <cstddef>
#include <cstdint>
#include <string>

namespace ft {

// Continues a CRC-32 register over `data`. The register is passed and returned without the final
// inversion: start with 0xFFFFFFFF and finish with ~reg.
std::uint32_t Crc32Update(std::uint32_t reg, const void* data, std::size_t size);

// CRC-32 of one whole buffer: ~Crc32Update(0xFFFFFFFF, data, size).
std::uint32_t Crc32(const void* data, std::size_t size);

// The implementations behind Crc32Update, open to tests and benchmarks. They all give the same
// results; the carry-less multiply ones exist only on processors (and kernels) that support them.
enum class Crc32Kernel { Table, Pclmul, Vpclmul };

bool Crc32KernelAvailable(Crc32Kernel kernel);
// Runs one particular implementation; one that is not available falls back to the table.
std::uint32_t Crc32UpdateWith(Crc32Kernel kernel, std::uint32_t reg, const void* data, std::size_t size);
// The implementation Crc32Update uses: the fastest available one, chosen once per process.
Crc32Kernel Crc32ActiveKernel();

// CRC-32 and size of a file. Returns 0, or the errno of the failed open (a directory counts as
// EISDIR); on failure crc is 0x00000000 and size 0. A read error part way ends the checksum
// where it stopped and still returns 0. The size comes from fstat and stays 0 if that fails.
std::uint32_t FileCrc32(const std::string& path, std::uint32_t& crc, std::uint64_t& size);

namespace detail {
#if defined(__x86_64__)
// Carry-less multiply kernels (Crc32Simd.cpp). Callers must check availability first.
std::uint32_t Crc32Pclmul(std::uint32_t reg, const unsigned char* data, std::size_t size);
std::uint32_t Crc32Vpclmul(std::uint32_t reg, const unsigned char* data, std::size_t size);
#endif
} // namespace detail

} // namespace ft
