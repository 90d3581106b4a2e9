#include "app/ContextHelp.h"

#include <strings.h>

namespace ft {

std::uint32_t HelpTopic(int dialogId, int controlId)
{
    return 0x80000000u + static_cast<std::uint32_t>(dialogId) * 65536u + static_cast<std::uint32_t>(controlId);
}

std::string HelpFilePath(const std::string& executablePath)
{
    const std::size_t slash = executablePath.rfind('/');
    const std::size_t dot = executablePath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (hasExtension && strcasecmp(executablePath.c_str() + dot, ".hlp") == 0)
        return executablePath.substr(0, dot) + ".chm";
    // Linux executables carry no extension: the help file is the name plus ".chm".
    return executablePath + ".chm";
}

} // namespace ft
