#include "wizard/LinkPolicy.h"

#include "wizard/HtmlSanitizer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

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

// %XX sequences decoded; false for a malformed one or an encoded NUL.
bool PercentDecode(const std::string& in, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        const int hi = HexValue(in[i + 1]);
        const int lo = HexValue(in[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// The local path a file URL names: "file://" with an empty or "localhost" host, or "file:"
// followed directly by an absolute path; query and fragment dropped.
bool FilePath(const std::string& url, std::string& path)
{
    const std::size_t colon = url.find(':');
    std::string rest = url.substr(colon + 1);
    if (rest.rfind("//", 0) == 0) {
        const std::size_t slash = rest.find('/', 2);
        const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && host != "localhost")
            return false;
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    return PercentDecode(rest, path) && !path.empty() && path[0] == '/';
}

// The resolved form of an existing path, empty when it cannot be resolved.
std::string Resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool Inside(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return false;
    if (folder == "/")
        return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// True when the file starts like a program: an ELF image or a script with "#!".
bool StartsLikeProgram(int fd)
{
    char head[4] = {};
    ssize_t n;
    do
        n = read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
    return (n >= 4
            && std::memcmp(head,
                           "\x7f"
                           "ELF",
                           4)
                == 0)
        || (n >= 2 && head[0] == '#' && head[1] == '!');
}

// True when the file's name ends in one of the document types a readme may be: text, HTML or
// PDF, in any letter case (makers' folders often come from systems that write README.TXT).
// Anything else may be something a desktop runs (.desktop, .jar) however it is marked.
bool IsDocumentName(const std::string& path)
{
    static const char* const kDocuments[] = {".txt", ".htm", ".html", ".pdf"};
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string extension = name.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char* document : kDocuments)
        if (extension == document)
            return true;
    return false;
}

// The path as a file URL, with every byte outside the unreserved set and '/' percent-encoded.
std::string FileUrl(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

bool MayOpenFile(const std::string& url, const LinkFolders& folders, std::string& target, std::string& error)
{
    std::string path;
    if (!FilePath(url, path)) {
        error = url + ": not a local file path";
        return false;
    }
    const std::string root = folders.localUpdateFolder.empty() ? std::string() : Resolved(folders.localUpdateFolder);
    if (root.empty()) {
        error = url + ": local files open only from the local update folder, and there is none";
        return false;
    }
    const std::string file = Resolved(path);
    if (file.empty()) {
        error = url + ": " + std::strerror(errno);
        return false;
    }
    if (!Inside(file, root)) {
        error = url + ": " + file + " is outside the local update folder " + root;
        return false;
    }
    for (const std::string& data : folders.dataFolders) {
        const std::string resolved = data.empty() ? std::string() : Resolved(data);
        if (Inside(file, resolved) || file == resolved) {
            error = url + ": " + file + " is in the program's data folder " + resolved;
            return false;
        }
    }
    // The resolved name decides: a link named like a readme may lead to something else.
    if (!IsDocumentName(file)) {
        error = url + ": " + file + " is not a document (text, HTML or PDF)";
        return false;
    }
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = url + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool program = regular && ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || StartsLikeProgram(fd));
    close(fd);
    if (!regular) {
        error = url + ": " + file + " is not a regular file";
        return false;
    }
    if (program) {
        error = url + ": " + file + " is a program";
        return false;
    }
    target = FileUrl(file);
    return true;
}

} // namespace

bool MayOpenLink(const std::string& url, const LinkFolders& folders, std::string& target, std::string& error)
{
    const std::string scheme = UrlScheme(url);
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        target = url;
        return true;
    }
    if (scheme == "file")
        return MayOpenFile(url, folders, target, error);
    error = url + ": only web, mail and local readme links open";
    return false;
}

} // namespace ft
