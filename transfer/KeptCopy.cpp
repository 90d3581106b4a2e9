/*
 * Keeps a downloaded copy's server validators in a small key=value text record beside the copy,
 * and checks the copy against that record before reusing them. Load parses the record and measures
 * the copy with MeasureCopy, and only then fills the conditional request fields. Record measures a
 * freshly fetched copy and writes a new record through WriteRecord, and Restore writes back what
 * Load read. m_loaded is set only by a successful Load, and StillAsLoaded and Restore work from
 * it, so neither does anything without a Load first.
 */
#include "transfer/KeptCopy.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/Crc32.h"
#include "transfer/ErrorText.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

// These are the record keys. FormatKeptRecord writes them and ParseKeptRecord accepts no others,
// so a new key must be handled in both.
constexpr const char* kEtag = "etag";
constexpr const char* kLastModified = "last-modified";
constexpr const char* kFtpSize = "ftp-size";
constexpr const char* kFtpTime = "ftp-time";
constexpr const char* kSize = "size";
constexpr const char* kCrc = "crc32";

// A record line holds one header value; one that would break the line is not kept.
bool FitsOnALine(const std::string& value)
{
    return value.find_first_of("\r\n") == std::string::npos;
}

// Accepts only text made entirely of digits of the given base that fits in 64 bits. "12x" stops at
// 'x' and fails, an overflowing value fails with result_out_of_range, and a sign or a leading
// space is never accepted.
bool ParseNumber(const std::string& text, std::uint64_t& value, int base = 10)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end;
}

// Size and CRC-32 of a regular file; false when it is missing, not a regular file or unreadable.
// Never waits on a pipe put in the copy's place.
bool MeasureCopy(const std::string& path, std::uint64_t& size, std::uint32_t& crc, int& error)
{
    error = 0;
    // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then rejects as not regular.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok)
        error = errno;
    else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
        ok = false;
    }
    // Uses standard CRC-32 framing: the register starts at all ones and is inverted at the end,
    // even on failure. So size and crc are meaningful only when true is returned.
    std::uint32_t reg = 0xFFFFFFFFu;
    size = 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            reg = Crc32Update(reg, buffer, static_cast<std::size_t>(n));
            size += static_cast<std::uint64_t>(n);
        }
    }
    close(fd);
    crc = ~reg;
    return ok;
}

bool HasValidator(const KeptRecord& r)
{
    // An FTP size counts only together with an FTP time, the same pairing Load and Record use when
    // filling a request.
    return !r.etag.empty() || !r.lastModified.empty() || (r.ftpSize && !r.ftpTime.empty());
}

} // namespace

std::string FormatKeptRecord(const KeptRecord& record)
{
    // Writes one "key=value\n" line per non-empty value. Size and crc are always written, so a
    // well-formed record always has both; for example, crc 0x1a2b becomes "crc32=00001a2b".
    std::string text;
    auto line = [&text](const char* key, const std::string& value) {
        if (!value.empty())
            text += std::string(key) + "=" + value + "\n";
    };
    line(kEtag, record.etag);
    line(kLastModified, record.lastModified);
    if (record.ftpSize)
        line(kFtpSize, std::to_string(*record.ftpSize));
    line(kFtpTime, record.ftpTime);
    line(kSize, std::to_string(record.size));
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", record.crc);
    line(kCrc, crc);
    return text;
}

bool ParseKeptRecord(const std::string& text, KeptRecord& record)
{
    // Cleared first so that a failed parse never leaves fields from an earlier record.
    record = KeptRecord();
    bool hasSize = false, hasCrc = false;
    std::size_t pos = 0;
    // Only a record that ends with its last line was written whole.
    if (text.empty() || text.back() != '\n')
        return false;
    // Because the text ends with '\n', find never returns npos here, so each pass takes one whole
    // line. An empty line has no '=' and rejects the record.
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        std::uint64_t number = 0;
        if (key == kEtag) {
            record.etag = value;
        } else if (key == kLastModified) {
            record.lastModified = value;
        } else if (key == kFtpSize) {
            if (!ParseNumber(value, number))
                return false;
            record.ftpSize = number;
        } else if (key == kFtpTime) {
            // The FTP time is kept as text, but it must still be made only of decimal digits.
            if (!ParseNumber(value, number))
                return false;
            record.ftpTime = value;
        } else if (key == kSize) {
            if (!ParseNumber(value, record.size))
                return false;
            hasSize = true;
        } else if (key == kCrc) {
            // Requires exactly eight hex digits, as FormatKeptRecord writes them.
            if (value.size() != 8 || !ParseNumber(value, number, 16))
                return false;
            record.crc = static_cast<std::uint32_t>(number);
            hasCrc = true;
        } else {
            // An unknown key rejects the whole record, while a repeated known key just overwrites
            // the earlier value.
            return false;
        }
    }
    return hasSize && hasCrc && HasValidator(record);
}

KeptCopy::KeptCopy(std::string path) : m_path(std::move(path)) {}

bool KeptCopy::Load(FetchRequest& request)
{
    // Both outputs are reset before any check, so every false return leaves no conditional fields
    // and no loaded record.
    m_loaded.reset();
    request = FetchRequest();
    KeptRecord record;
    std::string text, cause;
    struct stat st {};
    // A record is a few short lines; anything else in its place is not one.
    if (lstat(RecordPath().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096)
        return false;
    text.resize(static_cast<std::size_t>(st.st_size));
    const int fd = open(RecordPath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // One read must return the full size lstat reported, and a short read rejects the record.
    const ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    if (n != static_cast<ssize_t>(text.size()) || !ParseKeptRecord(text, record))
        return false;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    int error = 0;
    // The record is trusted only while the copy's size and CRC-32 still match it.
    if (!MeasureCopy(m_path, size, crc, error) || size != record.size || crc != record.crc)
        return false;
    request.ifNoneMatch = record.etag;
    request.ifModifiedSince = record.lastModified;
    // Uses the same pairing as HasValidator: FTP fields go into the request only as a pair.
    if (record.ftpSize && !record.ftpTime.empty()) {
        request.ftpKnownSize = record.ftpSize;
        request.ftpKnownTime = record.ftpTime;
    }
    m_loaded = std::move(record);
    return true;
}

bool KeptCopy::StillAsLoaded() const
{
    // Without a successful Load there is nothing to compare against.
    if (!m_loaded)
        return false;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    int error = 0;
    return MeasureCopy(m_path, size, crc, error) && size == m_loaded->size && crc == m_loaded->crc;
}

bool KeptCopy::Forget()
{
    // A record that is already missing counts as forgotten.
    if (unlink(RecordPath().c_str()) != 0 && errno != ENOENT) {
        SetLastSystemError(errno);
        return false;
    }
    return true;
}

bool KeptCopy::WriteRecord(const KeptRecord& record, std::string& errorText)
{
    if (!ReplaceFileAtomically(RecordPath(), FormatKeptRecord(record), nullptr, true)) {
        std::string cause;
        FormatLastError(cause);
        errorText = FormatString(ids::kCannotWriteFile, RecordPath().c_str(), cause.c_str());
        return false;
    }
    return true;
}

bool KeptCopy::Record(const FetchResult& result, std::string& errorText)
{
    KeptRecord record;
    // A value containing a line break would break the record format, so it is dropped rather than
    // escaped.
    if (FitsOnALine(result.etag))
        record.etag = result.etag;
    if (FitsOnALine(result.lastModified))
        record.lastModified = result.lastModified;
    if (result.ftpSize && !result.ftpTime.empty()) {
        record.ftpSize = result.ftpSize;
        record.ftpTime = result.ftpTime;
    }
    // With no validator left there is nothing to ask with next time, so nothing is written and
    // this is not an error.
    if (!HasValidator(record))
        return true;
    int error = 0;
    if (!MeasureCopy(m_path, record.size, record.crc, error)) {
        SetLastSystemError(error);
        std::string cause;
        FormatLastError(cause);
        errorText = FormatString(ids::kCannotReadForValidator, m_path.c_str(), cause.c_str());
        return false;
    }
    // The copy must be what this fetch brought: one of another size was put there by another
    // check meanwhile, or is not what the server described, and is not vouched for.
    if ((record.ftpSize && *record.ftpSize != record.size) || (!result.resumed && result.bodyBytes != record.size))
        return true;
    return WriteRecord(record, errorText);
}

bool KeptCopy::Restore(std::string& errorText)
{
    // Without a loaded record there is nothing to restore, and this succeeds.
    return m_loaded ? WriteRecord(*m_loaded, errorText) : true;
}

void KeptCopy::Discard()
{
    // The record is removed before the copy, and the results of both removals are ignored.
    Forget();
    unlink(m_path.c_str());
}

} // namespace ft
