#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace ft {

// Exit statuses of freshtrack-tool.
constexpr int kToolOk = 0;
constexpr int kToolFailed = 1;
constexpr int kToolUsage = 2;

// Runs freshtrack-tool with its arguments (without the program name).
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace ft
