// freshtrack: the desktop update agent.
#include "app/DlgFreshtrack.h"
#include "app/InstanceMutex.h"
#include "app/QtMessageBox.h"
#include "app/Startup.h"
#include "config/FreshtrackApp.h"

// Held from before start-up until the process ends.
static ft::CInstanceMutex g_instanceMutex;

int main(int argc, char** argv)
{
    return ft::RunFreshtrack(argc, argv, g_instanceMutex, [](ft::CFreshtrackApp&, ft::MainDialogParts&) {});
}
