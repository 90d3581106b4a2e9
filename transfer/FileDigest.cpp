#include "transfer/FileDigest.h"

#include "transfer/Crc32.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

// Reads of this size keep the system-call cost per byte negligible.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
// Both sums take a read block in slices of this size, so the second still finds the bytes in the
// processor's nearest caches: the pass over memory stays one pass.
constexpr std::size_t kSlice = std::size_t{64} << 10;
constexpr std::align_val_t kReadAlign{4096};

struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete[](p, kReadAlign); }
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string Sha256Text(const Sha256& hash)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(hash.size() * 2);
    for (std::uint8_t b : hash) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

bool ParseSha256(const std::string& text, Sha256& hash)
{
    if (text.size() != hash.size() * 2)
        return false;
    Sha256 parsed{};
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        parsed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    hash = parsed;
    return true;
}

struct DigestAccumulator::Impl {
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

DigestAccumulator::DigestAccumulator() : m_impl(std::make_unique<Impl>())
{
    // Through EVP so that libcrypto picks the processor's SHA instructions when it has them.
    m_impl->ctx = EVP_MD_CTX_new();
    if (!m_impl->ctx || EVP_DigestInit_ex(m_impl->ctx, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

DigestAccumulator::~DigestAccumulator() = default;

void DigestAccumulator::Update(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    m_bytes += size;
    while (size > 0) {
        const std::size_t n = std::min(size, kSlice);
        EVP_DigestUpdate(m_impl->ctx, p, n);
        m_crcRegister = Crc32Update(m_crcRegister, p, n);
        p += n;
        size -= n;
    }
}

void DigestAccumulator::Finish(Sha256& hash, std::uint32_t& crc)
{
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_impl->ctx, hash.data(), &length);
    crc = ~m_crcRegister;
}

int FileDigest(const std::string& path, Sha256& hash, std::uint32_t& crc, std::uint64_t& size)
{
    hash = {};
    crc = 0;
    size = 0;
    // Non-blocking: a pipe planted in place of an installer must not hold the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    // A folder is never an installer, whatever reading it gives.
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<unsigned char, AlignedDelete> buffer(new (kReadAlign) unsigned char[kReadBlock]);
    DigestAccumulator digest;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kReadBlock);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        digest.Update(buffer.get(), static_cast<std::size_t>(got));
    }
    Sha256 result{};
    std::uint32_t crcResult = 0;
    digest.Finish(result, crcResult);
    hash = result;
    crc = crcResult;
    size = digest.Bytes();
    return 0;
}

} // namespace ft
