#include "app/Startup.h"
#include "app/ProgramManners.h"
#include "resources/ResourceIds.h"

#include "app/AutomationService.h"
#include "app/CommandLineInfo.h"
#include "app/DlgFreshtrack.h"
#include "app/EventLog.h"
#include "app/InstanceMutex.h"
#include "app/QtTrayHost.h"
#include "app/Registration.h"
#include "app/RestoreService.h"
#include "app/WindowChannel.h"
#include "app/WindowProcess.h"
#include "app/WizardBrowser.h"
#include "config/FreshtrackApp.h"
#include "gui/ContextHelp.h"
#include "gui/DisplayGuard.h"
#include "gui/HelpPresenter.h"
#include "gui/OpenDialogs.h"
#include "platform/Folders.h"
#include "resources/Language.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/TransferContext.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLoggingCategory>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

const char* const kAgentUsage =
    "usage: freshtrack [-autorun] [FOLDER]\n"
    "       freshtrack -config\n"
    "Keeps the registered tools up to date. Without arguments it shows the update wizard for every\n"
    "registered tool; with a tool's FOLDER, for that tool only.\n"
    "  -autorun    start in the notification area and check on the schedule\n"
    "  -config     open the settings\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n";

// The channel's descriptor when the agent started this process for its window, else -1. The
// variable goes at once: nothing this process starts is a window's process.
int TakeWindowChannel()
{
    const char* value = std::getenv(WindowProcess::kChannelVariable);
    if (!value)
        return -1;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    const bool number = *value && end && *end == '\0' && fd > 2 && fd < 65536;
    unsetenv(WindowProcess::kChannelVariable);
    struct stat st {};
    if (!number || fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    // Installers and the engine's processes must not inherit it.
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

// The window's process: the wizard window, its pages and dialogs, on the agent's commands. It
// has no tray, no schedule, no automation and no lock of its own: the agent keeps them.
int RunWindowProcess(QApplication& qapp, int channelFd, const DialogRunners& dialogs)
{
    CFreshtrackApp app;
    TransferContext transfers(app);
    app.m_strHelpFilePath = HelpFilePath(ExecutablePath());
    CHelpPresenter help(app.m_strHelpFilePath);
    const CFreshtrackCommandLineInfo commandLine;
    app.InitAppState();
    WindowChannel channel(channelFd);
    COpenDialogs openDialogs;
    MainDialogParts parts;
    parts.openDialogs = &openDialogs;
    parts.agentChannel = &channel;
    if (dialogs)
        dialogs(app, parts);
    CDlgFreshtrack dialog(app, transfers, commandLine, std::move(parts));
    dialog.SetHelpPresenter(&help);
    bool ended = false;
    QObject::connect(&dialog, &QDialog::finished, &qapp, [&ended] {
        ended = true;
        QCoreApplication::quit();
    });
    dialog.OnInitDialog();
    if (!ended)
        qapp.exec();
    return 0;
}

} // namespace

int RunFreshtrack(int argc, char** argv, CInstanceMutex& mutex, const DialogRunners& dialogs)
{
    // Every text shown from here on, the display failure's included, is in the user's language.
    SetUpLanguage();
    // The page engine tells its whole set-up on standard error at every start: that is for
    // finding a fault, so only FRESHTRACK_DEBUG lets it through (QT_LOGGING_RULES still wins).
    if (const char* debug = std::getenv("FRESHTRACK_DEBUG"); !debug || !*debug)
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // Qt consumes its own options from argv; the command line is parsed as it was given.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    // The long options are answered before any display is opened.
    if (const auto status = HandleLongOptions("freshtrack", args, kAgentUsage, std::cout, std::cerr))
        return *status;
    const int windowChannel = TakeWindowChannel();
    if (windowChannel >= 0) {
        // The window goes with its agent, as it did when both were one process.
        const pid_t agent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != agent)
            return 0;
        SetEventTimeOrigin(static_cast<int>(agent));
    }
    CFreshtrackCommandLineInfo commandLine;
    commandLine.Parse(args);
    const bool forClient = commandLine.m_bRunEmbedded || commandLine.m_bRunAutomated;
    // The agent's window lives in a process of its own, so that the page engine's memory goes
    // with it once the window is hidden. A start on a folder ends with its wizard: it keeps it.
    std::unique_ptr<WindowProcess> window;
    if (windowChannel < 0 && commandLine.m_strFolder.empty() && (forClient || !mutex.AnotherInstanceRuns())) {
        window = std::make_unique<WindowProcess>(ExecutablePath());
        // A start that shows the window at once starts its process first, so that both set
        // up side by side (without a display, only this one says so).
        std::string error;
        if (!forClient && !commandLine.m_bAutorun && !window->Start(error))
            std::cerr << "freshtrack: " << error << std::endl;
    }
    // The window's process loads the page engine when it first shows a page (the page browser's
    // factory), not here: a process opened for the settings or the about box shows none.
    // The display is opened first: without it nothing can be shown, and the user is told. No
    // shared OpenGL context is asked for: it would load the GL stack at start (the page
    // browser's module makes one when it is first needed).
    std::unique_ptr<QApplication> made;
    {
        // One sentence with the cause; none configured is said as such.
        const auto compose = [](const std::string& qtCause) {
            const char* display = std::getenv("DISPLAY");
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            const bool none = (!display || !*display) && (!wayland || !*wayland);
            return FormatString(ids::kCannotOpenDisplay, (none ? LoadString(ids::kDisplayNotSet) : qtCause).c_str());
        };
        DisplayGuard guard(compose, 1, windowChannel >= 0);
        made = std::make_unique<QApplication>(argc, argv);
    }
    QApplication& qapp = *made;
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Freshtrack"));
    if (windowChannel >= 0)
        return RunWindowProcess(qapp, windowChannel, dialogs);

    CFreshtrackApp app;
    TransferContext transfers(app);
    app.m_strHelpFilePath = HelpFilePath(ExecutablePath());
    // Help for the main window and every dialog opened over it.
    CHelpPresenter help(app.m_strHelpFilePath);

    std::unique_ptr<AutomationService> automation;
    if (!forClient) {
        if (commandLine.m_strFolder.empty() && mutex.AnotherInstanceRuns()) {
            // The running agent shows its window (or, for -config, its settings), tray or not: the
            // menu entry must do something. A script that started this one learns why it ended.
            const bool configure = commandLine.m_bConfig;
            if (commandLine.m_bAutorun && !configure) {
                // A start at login beside a running agent: nothing to show.
                std::cerr << LoadString(ids::kAlreadyRunning) << std::endl;
                return 0;
            }
            if (RestoreService::AskRunningAgent(QDBusConnection::sessionBus(), configure))
                std::cerr << LoadString(configure ? ids::kAlreadyRunningSettingsAsked : ids::kAlreadyRunningWindowAsked)
                          << std::endl;
            else if (QtTrayHost::TrayAvailable())
                std::cerr << LoadString(ids::kAlreadyRunningNoAnswerTray) << std::endl;
            else
                std::cerr << LoadString(ids::kAlreadyRunningNoAnswer) << std::endl;
            return 0;
        }
        WriteAutomationServiceFile(ExecutablePath());
    } else {
        automation = std::make_unique<AutomationService>(nullptr);
        if (!automation->Register(QDBusConnection::sessionBus())) {
            std::cerr << "freshtrack: cannot serve " << kAutomationServiceName << " on the session bus" << std::endl;
            return 1;
        }
    }

    // What could not be prepared is told by the main dialog, once its window shows.
    app.InitAppState();

    QtTrayHost tray;
    // Outlives the main dialog and every dialog it opens.
    COpenDialogs openDialogs;
    MainDialogParts parts;
    parts.tray = &tray;
    parts.openDialogs = &openDialogs;
    parts.windowProcess = window.get();
    if (dialogs)
        dialogs(app, parts);
    {
        CDlgFreshtrack dialog(app, transfers, commandLine, std::move(parts));
        dialog.SetHelpPresenter(&help);
        tray.onRightButtonDown = [&dialog](std::uint32_t, QPoint at) { dialog.TrackTrayMenu(at); };
        tray.onLeftDoubleClick = [&dialog](std::uint32_t, QPoint) { dialog.PostCommand(ids::kCommandUpdate); };
        tray.onNotificationAction = [&dialog](std::uint32_t) { dialog.PostCommand(ids::kCommandUpdate); };
        if (automation)
            automation->SetTarget(&dialog.Automation());
        std::unique_ptr<RestoreService> restore;
        if (!dialog.IsQuiet()) {
            restore = std::make_unique<RestoreService>([&dialog] { dialog.PostCommand(ids::kCommandUpdate); },
                                                       [&dialog] { dialog.PostCommand(kButtonConfigure); });
            restore->Register(QDBusConnection::sessionBus());
        }
        bool ended = false;
        QObject::connect(&dialog, &QDialog::finished, &qapp, [&ended] {
            ended = true;
            QCoreApplication::quit();
        });
        dialog.OnInitDialog();
        if (!ended) {
            if (!dialog.IsHiddenToTray() && !window)
                dialog.show();
            qapp.exec();
        }
        if (automation)
            automation->SetTarget(nullptr);
    }
    return 0;
}

} // namespace ft
