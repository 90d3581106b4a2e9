#include "gui/ContextHelp.h"

#include "platform/FileSystem.h"

#include <strings.h>

namespace ft {

namespace {

// Position of the extension's dot in the last path component, or npos.
std::size_t ExtensionDot(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    return dot != std::string::npos && dot >= FolderOf(path).size() ? dot : std::string::npos;
}

} // namespace

std::uint32_t HelpTopic(int dialogId, int controlId)
{
    return 0x80000000u + static_cast<std::uint32_t>(dialogId) * 65536u + static_cast<std::uint32_t>(controlId);
}

std::string HelpFilePath(const std::string& executablePath)
{
    const std::size_t dot = ExtensionDot(executablePath);
    if (dot != std::string::npos && strcasecmp(executablePath.c_str() + dot, ".hlp") == 0)
        return executablePath.substr(0, dot) + ".chm";
    // Linux executables carry no extension: the help file is the name plus ".chm".
    return executablePath + ".chm";
}

std::string ExecutablePathFromHelpFile(const std::string& helpFilePath)
{
    const std::size_t dot = ExtensionDot(helpFilePath);
    return dot == std::string::npos ? helpFilePath : helpFilePath.substr(0, dot);
}

} // namespace ft
