#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ft {

// The long options every program of ours answers the same way: "--help" prints the usage
// (to `out`, status 0), "--version" the name and version from the embedded version record,
// and any other "--name" one line naming it and "try --help" (to `err`, status 2). Only
// `args[0]` is looked at when `firstOnly` is set; otherwise every argument is. Returns the
// status to end with, or nullopt when no long option was given and the program goes on.
std::optional<int> HandleLongOptions(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& usage, std::ostream& out, std::ostream& err,
                                     bool firstOnly = false);

// "PROGRAM VERSION", the version read from the running executable's record ("unknown"
// when it has none).
std::string VersionLine(const std::string& program);

// A usage error: "PROGRAM: WHY" and how to get help, on `err`; returns 2.
int UsageError(const std::string& program, const std::string& why, std::ostream& err);

} // namespace ft
