#pragma once
#include <string>

namespace ft {

// Diagnostic events for scripts and benchmarks: with FRESHTRACK_LOAD_LOG naming a file, each
// event is appended as "<milliseconds since the process started> <event> [detail]". Nothing is
// written otherwise. Events carry no user data beyond the page file's URL.
void LogEvent(const char* event, const std::string& detail = std::string());

// Milliseconds since this process started (from the kernel's start time of the process), or
// since the process `pid` started.
long long MillisecondsSinceProcessStart(int pid = 0);

// Events are timed from the start of the process `pid` instead of this one: the window's
// process times its events from the agent's start, which is when the user asked.
void SetEventTimeOrigin(int pid);

} // namespace ft
