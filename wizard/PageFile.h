#pragma once
#include <string>

namespace ft {

// Writes a page: "\n" becomes CR LF, the text is stored in CP932 (a character CP932 lacks
// becomes "?"), and the file is replaced whole, so that the browser never reads half a page.
// False with the thread's last error set when the file cannot be written.
bool WritePageFile(const std::string& path, const std::string& utf8Text);

// The page text as stored: CR LF line ends, CP932.
std::string EncodePageText(const std::string& utf8Text);

} // namespace ft
