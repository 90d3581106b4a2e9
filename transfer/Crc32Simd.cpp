// CRC-32 by carry-less multiplication. The message is folded: a 128-bit block B followed by
// D more bits contributes B * x^D, which is congruent modulo P to two 64x32-bit carry-less
// products that fit in a 128-bit lane at the later position. Several lanes fold independently,
// which keeps the multipliers busy, and are merged into one 128-bit value at the end, which is
// then reduced to 32 bits. Bytes that do not fill a block go through the table.
//
// Bit order is reflected throughout: bit 0 of the first byte is the highest power of x. Built
// without -m flags; each function names the instructions it needs and the caller checks them.
#include "transfer/Crc32.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace ft::detail {

namespace {

// Each constant is reflect64(x^e mod P) for P = 0x104C11DB7: the 32-bit remainder sits in the
// upper half. A reflected 64-bit lane multiplied by it stands for the lane times x^(e+1), as the
// 127-bit product is read as 128 bits. Folding by D bits needs x^(D+64) for the high-degree
// (lower) qword and x^D for the other one, so e = D+63 and e = D-1.
constexpr std::uint64_t kX2111 = 0x7cc8e1e700000000; // fold by 2048 bits (4 x 512-bit registers)
constexpr std::uint64_t kX2047 = 0x03f9f86300000000;
constexpr std::uint64_t kX575 = 0x653d982200000000; // fold by 512 bits (4 x 128-bit lanes)
constexpr std::uint64_t kX511 = 0xcad38e8f00000000;
constexpr std::uint64_t kX191 = 0x65673b4600000000; // fold by 128 bits (next lane)
constexpr std::uint64_t kX127 = 0x9ba54c6f00000000;
constexpr std::uint64_t kX95 = 0xccaa009e00000000; // the final reduction: times x^96 and x^64
constexpr std::uint64_t kX63 = 0xb8bc676500000000;
// Barrett reduction of a 64-bit remainder: floor(x^64 / P) and P itself, reflected over 33 bits.
constexpr std::uint64_t kMu = 0x1f7011641;
constexpr std::uint64_t kP = 0x1db710641;

// The derivation, repeated by the compiler so that a mistyped digit cannot slip through.
constexpr std::uint64_t ReflectedXPowMod(unsigned e)
{
    std::uint64_t r = 1; // x^0, in normal bit order
    for (unsigned i = 0; i < e; ++i) {
        r <<= 1;
        if (r >> 32)
            r ^= 0x104C11DB7;
    }
    std::uint64_t out = 0;
    for (unsigned bit = 0; bit < 32; ++bit)
        if (r >> bit & 1)
            out |= std::uint64_t{1} << (63 - bit);
    return out;
}
static_assert(kX2111 == ReflectedXPowMod(2111) && kX2047 == ReflectedXPowMod(2047));
static_assert(kX575 == ReflectedXPowMod(575) && kX511 == ReflectedXPowMod(511));
static_assert(kX191 == ReflectedXPowMod(191) && kX127 == ReflectedXPowMod(127));
static_assert(kX95 == ReflectedXPowMod(95) && kX63 == ReflectedXPowMod(63));

constexpr std::uint64_t Reflect33(std::uint64_t v)
{
    std::uint64_t out = 0;
    for (unsigned bit = 0; bit < 33; ++bit)
        if (v >> bit & 1)
            out |= std::uint64_t{1} << (32 - bit);
    return out;
}
constexpr std::uint64_t QuotientX64ByP()
{
    // Long division, feeding the dividend's 65 bits (a one, then 64 zeros) through a remainder.
    std::uint64_t q = 0, r = 0;
    for (int i = 64; i >= 0; --i) {
        r = (r << 1) | (i == 64 ? 1 : 0);
        q <<= 1;
        if (r >> 32 & 1) {
            r ^= 0x104C11DB7;
            q |= 1;
        }
    }
    return q;
}
static_assert(kMu == Reflect33(QuotientX64ByP()) && kP == Reflect33(0x104C11DB7));

#define FT_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define FT_VPCLMUL __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul")))

FT_PCLMUL inline __m128i Pair(std::uint64_t forLow, std::uint64_t forHigh)
{
    return _mm_set_epi64x(static_cast<long long>(forHigh), static_cast<long long>(forLow));
}

FT_PCLMUL inline __m128i Load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// a * x^D, expressed at the lane D bits further on; k = Pair(x^(D+63), x^(D-1)).
FT_PCLMUL inline __m128i Fold(__m128i a, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

// Low 64 bits of the carry-less product.
FT_PCLMUL inline std::uint64_t MulLow64(std::uint64_t x, std::uint64_t y)
{
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)),
                                                 _mm_cvtsi64_si128(static_cast<long long>(y)), 0x00);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// The register after the message ending with `a`: a * x^32 mod P.
FT_PCLMUL inline std::uint32_t Reduce(__m128i a)
{
    // 128 -> 96 bits: the low qword times x^96, the high qword moved up by x^32.
    const __m128i s = _mm_xor_si128(_mm_clmulepi64_si128(a, _mm_cvtsi64_si128(static_cast<long long>(kX95)), 0x00),
                                    _mm_slli_si128(_mm_srli_si128(a, 8), 4));
    // 96 -> 64 bits: the 32 highest-degree bits (upper half of the low qword) times x^64.
    const __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(s, _mm_cvtsi64_si128(static_cast<long long>(kX63)), 0x00), s);
    const auto r = static_cast<std::uint64_t>(_mm_extract_epi64(t, 1));
    // Barrett: quotient q = floor(r_high * mu / x^32), remainder = r_low + (q * P mod x^32).
    const std::uint64_t q = MulLow64(r & 0xFFFFFFFF, kMu) & 0xFFFFFFFF;
    return static_cast<std::uint32_t>((r >> 32) ^ (MulLow64(q, kP) >> 32));
}

// Folds the remaining whole 16-byte blocks into `a`, reduces, and leaves the rest to the table.
FT_PCLMUL std::uint32_t Finish(__m128i a, const unsigned char* p, std::size_t n)
{
    const __m128i k128 = Pair(kX191, kX127);
    for (; n >= 16; p += 16, n -= 16)
        a = _mm_xor_si128(Fold(a, k128), Load(p));
    return Crc32UpdateWith(Crc32Kernel::Table, Reduce(a), p, n);
}

// Bytes up to the next multiple of `alignment`: taken by the table so the vector loads never
// straddle cache lines.
inline std::size_t HeadToAlign(const unsigned char* p, std::size_t alignment)
{
    return (alignment - reinterpret_cast<std::uintptr_t>(p) % alignment) % alignment;
}

} // namespace

FT_PCLMUL std::uint32_t Crc32Pclmul(std::uint32_t reg, const unsigned char* p, std::size_t n)
{
    const std::size_t head = HeadToAlign(p, 16);
    if (n < head + 64)
        return Crc32UpdateWith(Crc32Kernel::Table, reg, p, n);
    reg = Crc32UpdateWith(Crc32Kernel::Table, reg, p, head);
    p += head;
    n -= head;

    // The register enters as the first 32 message bits, XORed in.
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
    p += 64;
    n -= 64;

    const __m128i k512 = Pair(kX575, kX511);
    for (; n >= 64; p += 64, n -= 64) {
        x0 = _mm_xor_si128(Fold(x0, k512), Load(p));
        x1 = _mm_xor_si128(Fold(x1, k512), Load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), Load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), Load(p + 48));
    }

    const __m128i k128 = Pair(kX191, kX127);
    __m128i a = _mm_xor_si128(Fold(x0, k128), x1);
    a = _mm_xor_si128(Fold(a, k128), x2);
    a = _mm_xor_si128(Fold(a, k128), x3);
    return Finish(a, p, n);
}

namespace {

// (The zero-masked forms below avoid the "undefined" merge operands that g++ 12 warns about.)
FT_VPCLMUL inline __m512i Broadcast(std::uint64_t forLow, std::uint64_t forHigh)
{
    return _mm512_set4_epi64(static_cast<long long>(forHigh), static_cast<long long>(forLow),
                             static_cast<long long>(forHigh), static_cast<long long>(forLow));
}

FT_VPCLMUL inline __m512i Load512(const unsigned char* p)
{
    return _mm512_loadu_si512(p);
}

// Fold of each 128-bit lane, XORed with `next` in the same instruction.
FT_VPCLMUL inline __m512i Fold512(__m512i a, __m512i k, __m512i next)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), next,
                                     0x96);
}

template <int I>
FT_VPCLMUL inline __m128i Lane(__m512i z)
{
    return _mm512_maskz_extracti32x4_epi32(0xF, z, I);
}

} // namespace

FT_VPCLMUL std::uint32_t Crc32Vpclmul(std::uint32_t reg, const unsigned char* p, std::size_t n)
{
    const std::size_t head = HeadToAlign(p, 64);
    if (n < head + 256)
        return Crc32Pclmul(reg, p, n);
    reg = Crc32UpdateWith(Crc32Kernel::Table, reg, p, head);
    p += head;
    n -= head;

    __m512i z0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
    __m512i z1 = Load512(p + 64), z2 = Load512(p + 128), z3 = Load512(p + 192);
    p += 256;
    n -= 256;

    // Sixteen 128-bit lanes, each folded over the 2048 bits that the other fifteen cover.
    const __m512i k2048 = Broadcast(kX2111, kX2047);
    for (; n >= 256; p += 256, n -= 256) {
        z0 = Fold512(z0, k2048, Load512(p));
        z1 = Fold512(z1, k2048, Load512(p + 64));
        z2 = Fold512(z2, k2048, Load512(p + 128));
        z3 = Fold512(z3, k2048, Load512(p + 192));
    }

    // Merge the four registers, then take any further whole 64-byte blocks.
    const __m512i k512 = Broadcast(kX575, kX511);
    __m512i z = Fold512(z0, k512, z1);
    z = Fold512(z, k512, z2);
    z = Fold512(z, k512, z3);
    for (; n >= 64; p += 64, n -= 64)
        z = Fold512(z, k512, Load512(p));

    // Its four lanes, in message order, become one.
    const __m128i k128 = Pair(kX191, kX127);
    __m128i a = _mm_xor_si128(Fold(Lane<0>(z), k128), Lane<1>(z));
    a = _mm_xor_si128(Fold(a, k128), Lane<2>(z));
    a = _mm_xor_si128(Fold(a, k128), Lane<3>(z));
    return Finish(a, p, n);
}

} // namespace ft::detail

#endif
