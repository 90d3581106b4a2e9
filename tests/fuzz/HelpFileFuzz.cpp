// Arbitrary bytes as the help file beside the agent: the reader must refuse or read them, never
// crash, hang or read out of bounds.
#include "platform/HelpFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A file in memory, opened by path like the one on disk.
    static const int fd = memfd_create("help", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0)
        return 0;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;

    ft::CHelpFile help(path);
    if (!help.IsOpen())
        return 0;
    std::string bytes;
    for (const std::string& name : help.FileNames())
        help.ReadObject(name, bytes);
    help.ReadObject("::DataSpace/NameList", bytes);
    std::string text;
    help.PopupText("/CONTEXT.TXT", 0xA71103EA, text);
    return 0;
}
