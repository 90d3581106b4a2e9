/*
 * Keeps an interrupted download resumable: the body sits in "<destination>.part" and a short text
 * record beside it says what those bytes are (a header line, then URL=, Validator= and an optional
 * Bytes= line). KeptPartialBytes decides whether a partial may be continued and discards any
 * partial whose record is missing, malformed or for another URL. WritePartialRecord replaces the
 * record atomically, and PlacePartial renames a finished partial over the destination, removing
 * the record only after that succeeds. Every path is derived from the destination string alone, so
 * callers must pass the same destination to each function.
 */
#include "transfer/PartialDownload.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/ErrorText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

// ReadPartialRecord accepts a record only when its whole first line equals this text.
constexpr const char* kRecordHeader = "Freshtrack partial download 1";
// A record is a few short lines; anything larger is not one.
constexpr std::streamsize kMaxRecordBytes = 16 * 1024;

// A value is one line: a line break in it would make another key.
std::string OneLine(std::string value)
{
    // For example, a URL "a\nBytes=5" is written as "a Bytes=5", so it cannot add a Bytes line to
    // the record.
    for (char& c : value)
        if (c == '\r' || c == '\n')
            c = ' ';
    return value;
}

} // namespace

std::string PartialPathOf(const std::string& destination)
{
    return destination + ".part";
}

std::string PartialRecordPathOf(const std::string& destination)
{
    return destination + ".part.rec";
}

std::string ValidatorOf(const FetchResult& result)
{
    if (!result.etag.empty())
        return result.etag;
    if (!result.lastModified.empty())
        return result.lastModified;
    return result.ftpTime;
}

bool ReadPartialRecord(const std::string& destination, PartialRecord& record)
{
    record = PartialRecord();
    std::ifstream in(PartialRecordPathOf(destination), std::ios::binary);
    if (!in)
        return false;
    // It reads one byte past the limit, so a 16384-byte record passes while anything from 16385
    // bytes on is rejected.
    std::string text(static_cast<std::size_t>(kMaxRecordBytes) + 1, '\0');
    in.read(text.data(), kMaxRecordBytes + 1);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > static_cast<std::size_t>(kMaxRecordBytes))
        return false;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kRecordHeader)
        return false;
    bool hasUrl = false;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        // Every line after the header must contain '='. WritePartialRecord ends its text with one
        // '\n', which produces no empty last line here.
        if (eq == std::string::npos)
            return false;
        const std::string key = line.substr(0, eq);
        // The value is everything after the first '=', so a validator that contains '=' is kept
        // whole.
        const std::string value = line.substr(eq + 1);
        if (key == "URL") {
            record.url = value;
            // When a key appears twice, the later line wins, and an empty URL makes the whole
            // record unsound.
            hasUrl = !value.empty();
        } else if (key == "Validator") {
            record.validator = value;
        } else if (key == "Bytes") {
            // At most 19 digits keeps the value below 10^19, which fits in uint64, so stoull
            // cannot throw on it.
            if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos)
                return false;
            record.totalBytes = std::stoull(value);
        } else {
            return false;
        }
    }
    return hasUrl;
}

bool WritePartialRecord(const std::string& destination, const PartialRecord& record, std::string& errorText)
{
    std::string text =
        std::string(kRecordHeader) + "\nURL=" + OneLine(record.url) + "\nValidator=" + OneLine(record.validator) + "\n";
    // The Bytes line is omitted when the size is unknown, and reading it back then leaves
    // totalBytes empty.
    if (record.totalBytes)
        text += "Bytes=" + std::to_string(*record.totalBytes) + "\n";
    const std::string path = PartialRecordPathOf(destination);
    if (!ReplaceFileAtomically(path, text, nullptr, true)) {
        std::string cause;
        FormatLastError(cause);
        errorText = FormatString(ids::kCannotWritePartialRecord, path.c_str(), cause.c_str());
        return false;
    }
    return true;
}

void DiscardPartial(const std::string& destination)
{
    // Failures of unlink are ignored, so either file may already be missing.
    unlink(PartialPathOf(destination).c_str());
    unlink(PartialRecordPathOf(destination).c_str());
}

std::uint64_t KeptPartialBytes(const std::string& destination, const std::string& url, PartialRecord& record)
{
    struct stat st {};
    const std::string partial = PartialPathOf(destination);
    // lstat does not follow links, so a symlink at the partial path counts as not regular and is
    // discarded along with its record.
    if (lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ReadPartialRecord(destination, record)
        && record.url == url)
        return static_cast<std::uint64_t>(st.st_size);
    // Bytes nobody can vouch for are not continued.
    DiscardPartial(destination);
    // The record is reset because ReadPartialRecord may already have filled it from a record
    // naming another URL.
    record = PartialRecord();
    return 0;
}

bool PlacePartial(const std::string& destination, mode_t mode, std::string& errorText)
{
    const std::string partial = PartialPathOf(destination);
    // O_NOFOLLOW makes open fail on a symlink. The file is opened only to set its mode and flush
    // it.
    int fd = open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // err keeps the first errno, and each later step runs only while it is still 0.
    int err = fd < 0 ? errno : 0;
    if (!err && fchmod(fd, mode) != 0)
        err = errno;
    if (!err && fsync(fd) != 0)
        err = errno;
    if (fd >= 0)
        close(fd);
    if (!err && rename(partial.c_str(), destination.c_str()) != 0)
        err = errno;
    if (err) {
        errorText = FormatString(ids::kCannotPlaceDownloaded, partial.c_str(), destination.c_str(), std::strerror(err));
        return false;
    }
    // The record goes only once the rename has succeeded. After any failure, both the partial and
    // its record stay.
    unlink(PartialRecordPathOf(destination).c_str());
    return true;
}

} // namespace ft
