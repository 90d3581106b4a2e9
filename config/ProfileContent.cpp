/*
 * Classifies a file meant to be a profile by its raw bytes, before any profile reader sees it.
 * ScanProfileContent opens and reads the whole file, then passes the bytes to ScanProfileBytes,
 * which resets the record and sets flags for markup, NUL bytes, section headers and other lines.
 * Pipes, devices and sockets are flagged special and never read. MarkupOrBinaryReason turns the
 * flags into a reason text.
 */
#include "config/ProfileContent.h"

#include "platform/LastError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

// Horizontal blanks only: '\n' is left out because ScanProfileBytes splits lines on it and
// HeadHasMarkup tests it separately.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// How far into a file a page's head is looked for.
constexpr std::size_t kHeadBytes = 1024;

bool HeadHasMarkup(std::string_view bytes)
{
    // Skips the same three-byte prefix that ScanProfileBytes skips, then blanks and newlines; a
    // first visible '<' counts as markup at once.
    std::size_t i = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < bytes.size() && (IsBlank(bytes[i]) || bytes[i] == '\n'))
        ++i;
    if (i < bytes.size() && bytes[i] == '<')
        return true;
    // Otherwise the first kHeadBytes bytes are searched case-insensitively at every offset, so
    // "<HTML" after some preamble text still counts; a tag that starts past byte 1024 is not
    // found.
    const std::string head(bytes.substr(0, kHeadBytes));
    for (const char* tag : {"<html", "<!doctype"})
        for (std::size_t at = 0; at + std::strlen(tag) <= head.size(); ++at)
            if (strncasecmp(head.c_str() + at, tag, std::strlen(tag)) == 0)
                return true;
    return false;
}

} // namespace

bool ScanProfileContent(const std::string& path, ProfileContent& content)
{
    // Reset first, so a failed scan leaves no flags from an earlier one.
    content = ProfileContent();
    // Not blocked by a pipe without a writer; a folder fails its first read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        SetLastSystemError(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // errno is saved before close, which may change it.
        const int err = errno;
        close(fd);
        SetLastSystemError(err);
        return false;
    }
    // Returns true rather than false: the caller gets a classification, special, not an error.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        close(fd);
        content.special = true;
        return true;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // An interrupted read is retried; any other error ends the scan with false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            SetLastSystemError(err);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    ScanProfileBytes(bytes, content);
    return true;
}

void ScanProfileBytes(std::string_view bytes, ProfileContent& content)
{
    content = ProfileContent();
    content.markup = HeadHasMarkup(bytes);
    // A NUL anywhere in the file counts, not only in the head.
    content.nulBytes = bytes.find('\0') != std::string::npos;
    // Lines split on '\n' only, and '\r' is a blank, so CRLF files give the same flags. For
    // example, "  ;x\n[A]\nk=v" sets sectionHeader and otherLines; the comment line sets neither.
    std::size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::size_t first = pos;
        while (first < end && IsBlank(bytes[first]))
            ++first;
        // A line of only blanks sets nothing.
        if (first < end) {
            if (bytes[first] == '[')
                content.sectionHeader = true;
            else if (bytes[first] != ';')
                content.otherLines = true;
        }
        // When no '\n' is left, end is size(), so pos passes the end and the loop stops.
        pos = end + 1;
    }
}

std::string MarkupOrBinaryReason(const ProfileContent& content)
{
    // Markup is tested first, so a page that also holds NUL bytes gets the markup reason.
    if (content.markup)
        return "it holds HTML markup";
    if (content.nulBytes)
        return "it holds NUL bytes (binary data or UTF-16 text)";
    return {};
}

} // namespace ft
