#pragma once
#include <string>
#include <vector>

namespace ft {

// Where links followed on the pages may lead outside the program.
struct LinkFolders {
    // The folder updates come from when they are used in place (RPL_Path with UseLocal),
    // else empty: readmes there may be opened as local files.
    std::string localUpdateFolder;
    // The program's data folders: no link opens anything inside them.
    std::vector<std::string> dataFolders;
};

// Decides whether the link `url` that the user followed on a page opens in the user's own
// programs, and what to open. Web pages (http, https) and mail addresses (mailto) open as
// they are. A local file (file:) opens only when it is a regular file inside the local update
// folder, outside every data folder, a document by its name (.txt, .htm, .html, .pdf in any
// letter case) and no program: no execute permission, no ELF or "#!" start. Paths are resolved first, so neither ".." nor a symbolic link gets out of the folder.
// `target` is the URL to open; false with the reason in `error` when the link is refused.
bool MayOpenLink(const std::string& url, const LinkFolders& folders, std::string& target, std::string& error);

} // namespace ft
