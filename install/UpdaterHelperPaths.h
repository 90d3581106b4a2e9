#pragma once
#include "platform/UniqueFd.h"

#include <string>

namespace ft {

// Opens the folder at `path` (absolute, without "..") from "/", for the helper acting as root.
// A symbolic link on the way is followed only where no one but root can have made or changed
// it: in a folder only root may write (so "/home -> /var/home" is taken). A link in a folder
// anyone else may write, or anywhere below such a folder, could lead into someone else's
// files and is refused ("PATH is a symbolic link"). `fd` gets an O_PATH descriptor of the
// folder, `realPath` its path without links. False with the reason otherwise.
bool OpenFolderFromRoot(const std::string& path, UniqueFd& fd, std::string& realPath, std::string& reason);

} // namespace ft
