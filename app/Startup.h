#pragma once
#include <functional>

namespace ft {

class CFreshtrackApp;
class CInstanceMutex;
struct MainDialogParts;

// Fills in the settings dialog and the about box for the main dialog.
using DialogRunners = std::function<void(CFreshtrackApp& app, MainDialogParts& parts)>;

// The agent's start-up: the display, the help path, the command line, the single-instance
// test, the automation registration or service, the application state, then the main dialog
// until it ends. Returns the process's exit status.
int RunFreshtrack(int argc, char** argv, CInstanceMutex& mutex, const DialogRunners& dialogs);

} // namespace ft
