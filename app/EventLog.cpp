/*
 * Appends timed diagnostic lines to the file named by FRESHTRACK_LOAD_LOG. Each line is timed from
 * the start of the origin process, which the kernel's process table gives, against the boot-time
 * clock.
 */
#include "app/EventLog.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace ft {

namespace {

// The pid whose start times the events; 0 means this process, since only a positive pid picks
// another process's stat file.
int g_origin = 0;

} // namespace

void SetEventTimeOrigin(int pid)
{
    g_origin = pid;
}

// Gives -1 when the stat file cannot be read or has no ')'. Example: 100 ticks a second and a
// start at tick 500 give 5000 ms after boot; at a boot clock of 12000 ms the result is 7000.
long long MillisecondsSinceProcessStart(int pid)
{
    // Field 22 of /proc/PID/stat is the start time in clock ticks after boot; the command
    // name (field 2) may hold blanks, so count from its closing parenthesis.
    std::ifstream in(pid > 0 ? "/proc/" + std::to_string(pid) + "/stat" : std::string("/proc/self/stat"));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    // The text starts just past ") ", so its first word is field 3; the loop stops early if the
    // text ends, leaving startTicks at 0.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            startTicks = std::strtoull(field.c_str(), nullptr, 10);
    const long hz = sysconf(_SC_CLK_TCK);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // A clock-tick rate of zero or less falls back to 100 so the division cannot be by zero.
    return nowMs - static_cast<long long>(startTicks * 1000 / static_cast<unsigned long long>(hz > 0 ? hz : 100));
}

void LogEvent(const char* event, const std::string& detail)
{
    const char* path = std::getenv("FRESHTRACK_LOAD_LOG");
    if (!path || !*path)
        return;
    // The file is opened and closed for each event, so every line lands in the file as it is
    // written and events from other processes interleave.
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%lld %s%s%s\n", MillisecondsSinceProcessStart(g_origin), event, detail.empty() ? "" : " ",
                     detail.c_str());
        std::fclose(f);
    }
}

} // namespace ft
