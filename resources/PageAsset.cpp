/*
 * Writes the wizard pages' style sheet and pictures from embedded resources. CTextAsset converts a
 * string resource to CP932 bytes with a trailing NUL. CBitmapAsset parses an embedded binary PPM,
 * checks it against the expected size and re-encodes it as a BMP file. Both hand their bytes to
 * SaveFile, which writes a synced temporary file beside the target and moves it into place.
 * WriteIfMissing sets m_bKeepExisting for the span of its Write call, so that move refuses to
 * replace a name that already exists.
 */
#include "resources/PageAsset.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/TextCodec.h"
#include "resources/StringTable.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The pictures, embedded at build time from resources/pictures/*.ppm.
namespace ft::pictures {
extern const unsigned char kIcon[];
extern const std::size_t kIconSize;
extern const unsigned char kLogo[];
extern const std::size_t kLogoSize;
} // namespace ft::pictures

namespace ft {

namespace {

// width and height are the dimensions the embedded PPM header must declare; LoadPicture rejects
// any other.
struct PictureResource {
    unsigned id;
    const unsigned char* data;
    const std::size_t* size;
    std::int32_t width;
    std::int32_t height;
};

const PictureResource kPictures[] = {
    {kIconBitmapId, pictures::kIcon, &pictures::kIconSize, 104, 103},
    {kLogoBitmapId, pictures::kLogo, &pictures::kLogoSize, 163, 49},
};

// Reads the next header number of a binary PPM, skipping blanks and comments.
bool ReadPpmNumber(std::string_view& in, unsigned long& value)
{
    // Skips runs of blanks and '#' comments in any order. A comment is cut up to its newline, and
    // the next pass removes that newline.
    for (;;) {
        while (!in.empty() && (in.front() == ' ' || in.front() == '\t' || in.front() == '\r' || in.front() == '\n'))
            in.remove_prefix(1);
        if (in.empty() || in.front() != '#')
            break;
        std::size_t eol = in.find('\n');
        in.remove_prefix(eol == std::string_view::npos ? in.size() : eol);
    }
    if (in.empty() || in.front() < '0' || in.front() > '9')
        return false;
    value = 0;
    while (!in.empty() && in.front() >= '0' && in.front() <= '9') {
        value = value * 10 + static_cast<unsigned long>(in.front() - '0');
        // The cap keeps the value from overflowing. For example, "70000" fails at its fifth digit.
        if (value > 65535)
            return false;
        in.remove_prefix(1);
    }
    return true;
}

// Bits per pixel of the device-independent form: the first of the standard depths that holds
// `bits`, anything above 24 becoming 32.
unsigned RoundBitCount(unsigned bits)
{
    for (unsigned depth : {1u, 4u, 8u, 16u, 24u})
        if (bits <= depth)
            return depth;
    return 32;
}

void PutLe16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void PutLe32(std::string& out, std::uint32_t v)
{
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

} // namespace

bool CPageAsset::WriteIfMissing(const std::string& path, unsigned resourceId)
{
    // PathExists uses lstat: a link that points nowhere still takes the name.
    if (PathExists(path))
        return false;
    // Keeps SaveFile from replacing an entry that appears between the existence check and the
    // final move. It is reset afterwards so a later Write replaces as usual.
    m_bKeepExisting = true;
    bool ok = Write(path, resourceId);
    m_bKeepExisting = false;
    return ok;
}

bool CPageAsset::SaveFile(const std::string& path, std::string_view bytes)
{
    const std::string dir = FolderOf(path);
    const std::string base = FileNameOf(path);
    if (base.empty()) {
        SetLastSystemError(EISDIR);
        return false;
    }
    // The temporary file sits in the target's folder, so the final rename never crosses file
    // systems.
    std::string temp = dir + "." + base + ".XXXXXX";
    // mkostemp creates the name exclusively, so a link planted there is never followed.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        SetLastSystemError(errno);
        return false;
    }
    // mkostemp creates the file with mode 0600, so it gets the mode a fresh file would get under
    // the umask. errno is saved before close can overwrite it.
    bool ok = fchmod(fd, 0666 & ~CurrentUmask()) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    int err = errno;
    // A close failure is reported only when nothing failed earlier, so the first cause is kept.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    bool linked = false;
    if (ok && !m_bKeepExisting && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // RENAME_NOREPLACE makes the move fail with EEXIST when the name is already taken.
    if (ok && m_bKeepExisting && renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        // Some file systems lack the flag; a hard link refuses an existing name just the same.
        if (err == EINVAL || err == ENOSYS) {
            // A successful link leaves the temporary name in place as well. linked marks it for
            // removal below.
            linked = link(temp.c_str(), path.c_str()) == 0;
            err = errno;
        }
        ok = linked;
    }
    // After a plain rename the temporary name no longer exists, so nothing is removed then.
    if (!ok || linked)
        unlink(temp.c_str());
    if (!ok) {
        SetLastSystemError(err);
        return false;
    }
    // Syncing the folder makes the new name itself durable. Failures here are ignored, because the
    // file is already in place.
    if (int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool CTextAsset::Write(const std::string& path, unsigned resourceId)
{
    // An empty string counts as a missing resource.
    m_strText = LoadString(resourceId);
    if (m_strText.empty()) {
        SetLastSystemError(ENOENT);
        return false;
    }
    std::string bytes;
    if (!Utf8ToCp932(m_strText, bytes)) {
        SetLastSystemError(EILSEQ);
        return false;
    }
    // The file keeps the string's terminating NUL.
    bytes.push_back('\0');
    return SaveFile(path, bytes);
}

bool CBitmapAsset::Write(const std::string& path, unsigned resourceId)
{
    // Cleared first so a failed load leaves no earlier picture behind.
    m_picture = Picture();
    m_bLoaded = LoadPicture(resourceId, m_picture);
    if (!m_bLoaded) {
        SetLastSystemError(ENOENT);
        return false;
    }
    std::string file = BuildFile(m_picture);
    if (file.empty()) {
        SetLastSystemError(EINVAL);
        return false;
    }
    return SaveFile(path, file);
}

bool CBitmapAsset::LoadPicture(unsigned resourceId, Picture& picture)
{
    for (const PictureResource& res : kPictures) {
        if (res.id != resourceId)
            continue;
        std::string_view in(reinterpret_cast<const char*>(res.data), *res.size);
        unsigned long width = 0, height = 0, maxValue = 0;
        // Expected layout: "P6", width, height, maximum 255, one blank, then width*height*3 sample
        // bytes. For the 104 x 103 icon that is 32136 bytes.
        if (in.substr(0, 2) != "P6")
            return false;
        in.remove_prefix(2);
        if (!ReadPpmNumber(in, width) || !ReadPpmNumber(in, height) || !ReadPpmNumber(in, maxValue))
            return false;
        // One blank ends the header; the samples follow.
        if (maxValue != 255 || in.empty())
            return false;
        in.remove_prefix(1);
        if (static_cast<std::int32_t>(width) != res.width || static_cast<std::int32_t>(height) != res.height
            || in.size() != width * height * 3)
            return false;
        picture.width = res.width;
        picture.height = res.height;
        picture.planes = 1;
        picture.bitsPerPixel = 24;
        picture.rgb.assign(in.begin(), in.end());
        return true;
    }
    return false;
}

std::string CBitmapAsset::BuildFile(const Picture& picture)
{
    // A PPM-loaded picture gives 1 plane times 24 bits, so this is 24.
    const unsigned bits = RoundBitCount(static_cast<unsigned>(picture.planes) * picture.bitsPerPixel);
    // Our pictures are true colour: no colour table, and nothing else can be converted.
    if (bits != 24 || picture.width <= 0 || picture.height <= 0)
        return {};
    const auto width = static_cast<std::uint32_t>(picture.width);
    const auto height = static_cast<std::uint32_t>(picture.height);
    // Each row is rounded up to whole 32-bit words. For the 163-pixel logo: 163*24 = 3912 bits,
    // rounded to 3936 bits, which is 492 bytes, or 489 bytes of pixels plus 3 of padding. The
    // 104-pixel icon needs no padding: 312 bytes.
    const std::uint32_t stride = ((width * bits + 31) & ~31u) / 8;
    const std::uint32_t imageSize = stride * height;
    const std::uint32_t coloursUsed = 0;
    // The bits follow the 14-byte file header and the 40-byte info header directly, with no colour
    // table.
    const std::uint32_t bitsOffset = 14 + 40 + 4 * coloursUsed;

    std::string out;
    out.reserve(bitsOffset + imageSize);
    // BITMAPFILEHEADER
    out += "BM";
    // Total file size, then two reserved zero fields, then the offset of the pixel bits.
    PutLe32(out, bitsOffset + imageSize);
    PutLe16(out, 0);
    PutLe16(out, 0);
    PutLe32(out, bitsOffset);
    // BITMAPINFOHEADER
    PutLe32(out, 40);
    PutLe32(out, width);
    PutLe32(out, height); // positive: bottom row first
    PutLe16(out, picture.planes);
    PutLe16(out, picture.bitsPerPixel);
    PutLe32(out, 0); // uncompressed RGB
    PutLe32(out, imageSize);
    // Zero resolution and zero important colours.
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, coloursUsed);
    PutLe32(out, 0);
    // Rows bottom-up, pixels B, G, R, each row padded to a multiple of four bytes.
    for (std::uint32_t row = height; row-- > 0;) {
        const unsigned char* src = picture.rgb.data() + static_cast<std::size_t>(row) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x, src += 3) {
            out.push_back(static_cast<char>(src[2]));
            out.push_back(static_cast<char>(src[1]));
            out.push_back(static_cast<char>(src[0]));
        }
        out.append(stride - width * 3, '\0');
    }
    return out;
}

} // namespace ft
