#pragma once
#include <string>
#include <string_view>

namespace ft {

// What a file that should be a profile holds, looked at as bytes before the profile reader,
// which takes anything and finds no sections in what it cannot read.
struct ProfileContent {
    bool markup = false;        // the first text is '<' or the head has "<html"/"<!doctype": a web page
    bool nulBytes = false;      // NUL bytes: binary data, or text in UTF-16
    bool sectionHeader = false; // a line that starts with '[' after blanks
    bool otherLines = false;    // a line that is neither blank, a comment (';') nor a header
    bool special = false;       // a pipe, device or socket: not read, it might never end
};

// Reads the whole file at `path`. False, with the thread's last error set, when it cannot be
// opened or read (a folder included).
bool ScanProfileContent(const std::string& path, ProfileContent& content);
// The same for bytes already read.
void ScanProfileBytes(std::string_view bytes, ProfileContent& content);

// Why bytes with content are no profile: "it holds HTML markup", "it holds NUL bytes (binary
// data or UTF-16 text)", or empty when neither is the case.
std::string MarkupOrBinaryReason(const ProfileContent& content);

} // namespace ft
