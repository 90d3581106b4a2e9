#pragma once
#include <string>

namespace ft {

// Diagnostic events for scripts and benchmarks: with FRESHTRACK_LOAD_LOG naming a file, each
// event is appended as "<milliseconds since the process started> <event> [detail]". Nothing is
// written otherwise. Events carry no user data beyond the page file's URL.
void LogEvent(const char* event, const std::string& detail = std::string());

// Milliseconds since this process started (from the kernel's start time of the process).
long long MillisecondsSinceProcessStart();

} // namespace ft
