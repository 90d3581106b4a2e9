#pragma once
#include <string>

namespace ft {

// The session-bus service file that lets a client start the agent for automation:
// $XDG_DATA_HOME/dbus-1/services/VeltraxFreshtrack.Application.service.
std::string AutomationServiceFilePath();

// The file's content for the agent at `executable`, started with "-Automation".
std::string AutomationServiceFileText(const std::string& executable);

// The system's service file (in a folder of XDG_DATA_DIRS, by default /usr/local/share and
// /usr/share) that starts the agent at `executable`; empty when there is none.
std::string SystemAutomationServiceFile(const std::string& executable);

// Writes the file (atomically, and only when its content changes). False when it cannot. Where
// the system's file starts this agent, writes none and removes one written before: a user's
// file would outlive the program once it is removed, and the bus would start a missing file.
bool WriteAutomationServiceFile(const std::string& executable);

} // namespace ft
