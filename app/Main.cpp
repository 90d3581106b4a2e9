// freshtrack: the desktop update agent.
#include "app/DlgAbout.h"
#include "app/DlgFreshtrack.h"
#include "app/InstanceMutex.h"
#include "app/Startup.h"
#include "config/FreshtrackApp.h"
#include "gui/QtMessageBox.h"
#include "settings/DlgSettings.h"

// Held from before start-up until the process ends.
static ft::CInstanceMutex g_instanceMutex;

int main(int argc, char** argv)
{
    return ft::RunFreshtrack(argc, argv, g_instanceMutex, [](ft::CFreshtrackApp& app, ft::MainDialogParts& parts) {
        ft::COpenDialogs* open = parts.openDialogs;
        parts.runSettings = [&app, open](QWidget* parent) {
            ft::QtMessageBox messages(parent);
            ft::CDlgSettings dialog(app, messages, open, parent);
            dialog.exec();
        };
        parts.runAbout = [&app, open](QWidget* parent) {
            // The about box has no parent window; its help is the main window's.
            ft::CDlgAbout dialog(app, open);
            dialog.SetHelpPresenter(ft::CDialogBase::HelpPresenterOf(parent));
            dialog.exec();
        };
    });
}
