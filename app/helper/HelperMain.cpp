// freshtrack-elv: runs the installers the agent hands over, or with "-config" lets the user
// change the common settings, with the rights pkexec gave it.
#include "app/ProgramManners.h"
#include "config/FreshtrackApp.h"
#include "install/HelperLog.h"
#include "install/UpdaterHelper.h"
#include "resources/Language.h"
#if FT_HELPER_SETTINGS
#include "gui/DisplayGuard.h"
#include "gui/HelpPresenter.h"
#include "gui/QtMessageBox.h"
#include "settings/DlgSettings.h"

#include <QApplication>
#include <QSocketNotifier>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kConfigSwitch = "-config";

const char* const kHelperHelp =
    "usage: freshtrack-elv LIST-FILE\n"
    "       freshtrack-elv -config\n"
    "Started by Freshtrack through pkexec: runs, with administrator rights, the installers the agent\n"
    "listed in LIST-FILE in the user's data folder, or with -config shows the common settings.\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n";

#if FT_HELPER_SETTINGS
int RunConfigMode(const char* program)
{
    // Termination requests close the dialog as Cancel: nothing is saved and the agent, which
    // waits for us, goes on. Blocked before Qt starts threads, so that every thread inherits
    // the mask and the requests arrive only through the descriptor.
    sigset_t requests;
    sigemptyset(&requests);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&requests, sig);
    sigprocmask(SIG_BLOCK, &requests, nullptr);
    const int signalFd = signalfd(-1, &requests, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        std::perror("freshtrack-elv: signalfd");
        return ft::kHelperRefused;
    }

    // Qt gets no arguments of ours: none of its own options may reach a process that runs as root.
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(program), nullptr};
    std::unique_ptr<QApplication> application;
    {
        ft::DisplayGuard guard("freshtrack-elv: no display could be opened for the settings dialog.",
                               ft::kHelperRefused);
        application = std::make_unique<QApplication>(qtArgc, qtArgv);
    }

    ft::CFreshtrackApp app;
    // What could not be prepared is said, but the settings can still be shown: saving them
    // reports its own failure with the file.
    if (std::string failure; !app.InitAppState(failure)) {
        for (const auto& f : app.GetInitFailures())
            std::cerr << "freshtrack-elv: " << f.text << "\n";
    }
    ft::QtMessageBox messages;
    ft::CDlgSettings dialog(app, messages);
    dialog.HideUserChoices();
    ft::CHelpPresenter help;
    dialog.SetHelpPresenter(&help);
    QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &dialog, [signalFd, &dialog] {
        signalfd_siginfo info{};
        while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        dialog.reject();
    });
    dialog.exec();
    close(signalFd);
    return ft::kHelperOk;
}
#else
int RunConfigMode(const char*)
{
    std::cerr << "freshtrack-elv: this build has no settings dialog.\n";
    return ft::kHelperRefused;
}
#endif

// The user's settings profile for the language. Run by pkexec (as root), the helper reads no file
// the user controls for this: pkexec passes the user's LANG and LC_* on, and the locale decides.
std::string HelperLanguageProfilePath()
{
    const char* pk = std::getenv("PKEXEC_UID");
    if (pk != nullptr && *pk != '\0')
        return std::string();
    return ft::UserLanguageProfilePath();
}

} // namespace

int main(int argc, char** argv)
{
    // The settings dialog this program can show speaks the user's language.
    ft::SetUpLanguage(HelperLanguageProfilePath());
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    if (const auto status = ft::HandleLongOptions("freshtrack-elv", args, kHelperHelp, std::cout, std::cerr, true))
        return *status;
    if (args.size() == 1 && args[0] == kConfigSwitch)
        return RunConfigMode(argc > 0 ? argv[0] : "freshtrack-elv");
    // Started through pkexec nobody reads our standard error: the runs go to the journal too.
    ft::HelperLog::OpenJournal();
    return ft::RunUpdaterHelper(args, std::cerr);
}
