#pragma once
#include <string>

namespace ft {

// The session-bus service file that lets a client start the agent for automation:
// $XDG_DATA_HOME/dbus-1/services/VeltraxFreshtrack.Application.service.
std::string AutomationServiceFilePath();

// The file's content for the agent at `executable`, started with "-Automation".
std::string AutomationServiceFileText(const std::string& executable);

// Writes the file (atomically, and only when its content changes). False when it cannot.
bool WriteAutomationServiceFile(const std::string& executable);

} // namespace ft
