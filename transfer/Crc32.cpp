#include "transfer/Crc32.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace ft {

namespace {

constexpr std::uint32_t kReflectedPoly = 0xEDB88320;

// Slicing-by-8: table k advances a byte's contribution by k further zero bytes, so eight
// independent lookups consume eight bytes at once.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ ((r & 1) ? kReflectedPoly : 0);
        t[0][i] = r;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = MakeTables();

std::uint32_t TableUpdate(std::uint32_t reg, const unsigned char* p, std::size_t n)
{
    const auto& t = kTables;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        const auto lo = static_cast<std::uint32_t>(word) ^ reg;
        const auto hi = static_cast<std::uint32_t>(word >> 32);
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF]
            ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; ++p, --n)
        reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
    return reg;
}

#if defined(__x86_64__)
// The processor may support AVX-512 while the kernel does not save its registers on a context
// switch; only XCR0 tells. Needed: SSE and AVX state (bits 1, 2), opmask and all ZMM (bits 5-7).
bool OsSavesZmmState()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE))
        return false;
    std::uint32_t xcr0Lo = 0, xcr0Hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Lo), "=d"(xcr0Hi) : "c"(0));
    constexpr std::uint32_t kNeeded = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;
    return (xcr0Lo & kNeeded) == kNeeded;
}
#endif

bool Detect(Crc32Kernel kernel)
{
    switch (kernel) {
    case Crc32Kernel::Table:
        return true;
#if defined(__x86_64__)
    case Crc32Kernel::Pclmul:
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    case Crc32Kernel::Vpclmul:
        return Detect(Crc32Kernel::Pclmul) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
            && __builtin_cpu_supports("vpclmulqdq") && OsSavesZmmState();
#endif
    default:
        return false;
    }
}

using KernelFn = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

KernelFn FunctionOf(Crc32Kernel kernel)
{
    if (!Crc32KernelAvailable(kernel))
        return TableUpdate;
    switch (kernel) {
#if defined(__x86_64__)
    case Crc32Kernel::Pclmul:
        return detail::Crc32Pclmul;
    case Crc32Kernel::Vpclmul:
        return detail::Crc32Vpclmul;
#endif
    default:
        return TableUpdate;
    }
}

// Reads of this size keep the system-call cost per byte negligible while the block still sits in
// the cache when it is checksummed.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
// Page alignment lets the kernel copy into whole pages and keeps the vector loads aligned.
constexpr std::align_val_t kReadAlign{4096};

struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete[](p, kReadAlign); }
};

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

bool Crc32KernelAvailable(Crc32Kernel kernel)
{
    static const bool available[] = {Detect(Crc32Kernel::Table), Detect(Crc32Kernel::Pclmul),
                                     Detect(Crc32Kernel::Vpclmul)};
    const auto index = static_cast<std::size_t>(kernel);
    return index < std::size(available) && available[index];
}

Crc32Kernel Crc32ActiveKernel()
{
    static const Crc32Kernel active = [] {
        for (Crc32Kernel k : {Crc32Kernel::Vpclmul, Crc32Kernel::Pclmul})
            if (Crc32KernelAvailable(k))
                return k;
        return Crc32Kernel::Table;
    }();
    return active;
}

std::uint32_t Crc32UpdateWith(Crc32Kernel kernel, std::uint32_t reg, const void* data, std::size_t size)
{
    return FunctionOf(kernel)(reg, static_cast<const unsigned char*>(data), size);
}

std::uint32_t Crc32Update(std::uint32_t reg, const void* data, std::size_t size)
{
    static const KernelFn active = FunctionOf(Crc32ActiveKernel());
    return active(reg, static_cast<const unsigned char*>(data), size);
}

std::uint32_t Crc32(const void* data, std::size_t size)
{
    return ~Crc32Update(0xFFFFFFFF, data, size);
}

std::uint32_t FileCrc32(const std::string& path, std::uint32_t& crc, std::uint64_t& size)
{
    crc = 0;
    size = 0;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return static_cast<std::uint32_t>(errno);

    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) {
        // Opening a folder as a file fails on the systems the catalogue was written for; without
        // this an expected CRC of 0 would accept a folder in place of an installer.
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        size = static_cast<std::uint64_t>(st.st_size);
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<unsigned char, AlignedDelete> buffer(new (kReadAlign) unsigned char[kReadBlock]);
    std::uint32_t reg = 0xFFFFFFFF;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), kReadBlock);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        reg = Crc32Update(reg, buffer.get(), static_cast<std::size_t>(got));
    }
    crc = ~reg;
    return 0;
}

} // namespace ft
