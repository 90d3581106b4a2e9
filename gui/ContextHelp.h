#pragma once
#include <cstdint>
#include <string>

namespace ft {

// The pop-up topic of a control: 0x80000000 + dialog id × 65536 + control id, modulo 2^32.
std::uint32_t HelpTopic(int dialogId, int controlId);

// The help file beside the executable: its path with ".chm" (an extension ".hlp" in any case
// is replaced; a name without one gets ".chm" appended).
std::string HelpFilePath(const std::string& executablePath);

// The executable a help file belongs to: the help file's path without its last extension.
// Inverse of HelpFilePath for executables without an extension, which is how they are named
// here; a path whose file name has no extension is returned unchanged.
std::string ExecutablePathFromHelpFile(const std::string& helpFilePath);

} // namespace ft
