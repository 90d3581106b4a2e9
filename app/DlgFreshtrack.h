#pragma once
#include "app/TrayIconSet.h"
#include "app/WizardBrowser.h"
#include "gui/DialogBase.h"
#include "platform/MessageBox.h"
#include "wizard/DialogServices.h"

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ft {

class CAutomationAdapter;
class CBrowserHost;
class CFreshtrackApp;
class CFreshtrackCommandLineInfo;
class COpenDialogs;
class CWizard;
class CheckWorker;
class IAutomationTarget;
class ProxyRecordWatcher;
class QtCredentialPrompt;
class TransferContext;
class WakeWatcher;
class WindowChannel;
class WindowProcess;
enum class WindowMessage;
struct ElevatedProcess;

// What the main dialog is given by start-up (tests give their own).
struct MainDialogParts {
    // The notification area; null: none (the dialog keeps its records without showing them).
    ITrayHost* tray = nullptr;
    // Runs the settings dialog or the about box modally over `parent`.
    std::function<void(QWidget* parent)> runSettings;
    std::function<void(QWidget* parent)> runAbout;
    // Which of those are open, so that a second request brings the open one forward; null:
    // nothing is recorded.
    COpenDialogs* openDialogs = nullptr;
    // Starts the elevated helper (default: the helper beside the executable).
    std::function<bool(const std::string&, bool, ElevatedProcess*)> launchElevated;
    // Makes the page browser when the window is first shown (default: the browser module
    // beside the executable or in the installation's library folder).
    BrowserFactory createBrowser;
    // The wait in seconds before a scheduled check starts (default: a random part of the
    // window the common profile's CheckSpreadMinutes gives).
    std::function<std::uint32_t()> checkDelaySeconds;
    // The agent: its window (pages, buttons, dialogs) lives in a process of its own, which is
    // started when the window is asked for and ends once hidden and idle; this dialog keeps the
    // tray, the schedule and the automation and never shows itself. Null: the window is here.
    WindowProcess* windowProcess = nullptr;
    // The window's process: the channel to the agent that started it, which keeps the tray and
    // the schedule. Null otherwise.
    WindowChannel* agentChannel = nullptr;
};

// The wizard window: the browser that shows the wizard's pages and the buttons below it. It
// lives for the whole run of the program; closing it only hides it to the tray. What fetches
// from the network (the check for one application, the hourly check, the check after the
// wizard) runs on workers, so that the window and the tray keep answering meanwhile.
class CDlgFreshtrack : public CDialogBase, public IDialogServices, public IMessageBox {
public:
    CDlgFreshtrack(CFreshtrackApp& app, TransferContext& transfers, const CFreshtrackCommandLineInfo& commandLine,
                   MainDialogParts parts);
    ~CDlgFreshtrack() override;

    // Icons, tray state, the hourly timer, the first page; hides itself for autorun and
    // automation, runs the settings dialog first for "config".
    void OnInitDialog();

    // Page services; worker threads may call them: their calls reach this thread in order.
    void SetButton(int controlId, unsigned labelId, bool enable, bool show) override;
    void Navigate(const std::string& url) override;
    void ShowHtml(const std::string& url, const std::string& html, const std::string& baseFolder) override;
    void SetTrayState(std::uint32_t count) override;
    bool LaunchElevated(const std::string& parameters, bool wait, ElevatedProcess* process) override;
    IMessageBox& MessageBox() override { return *this; }
    void Show(const std::string& text, const std::string& caption, unsigned style) override;

    // What answers the automation object's calls.
    IAutomationTarget& Automation();

    // Commands.
    void OnNext();
    void OnBack();
    void OnUpdate();
    void OnConfigure();
    // The settings dialog for an automation client: `done` runs once it has closed.
    void Configure(std::function<void()> done);
    void OnAbout();
    void OnOK();
    void OnCancel();
    // The hourly tick: a check when the schedule says one is due (after the spread delay),
    // else a recount at once.
    void OnTimer();
    // The computer woke from sleep or the network came back: a check that became due meanwhile
    // runs after the spread delay, not at the next tick.
    void OnBackOnline();
    void ShowPage();
    void HideToTray();
    void RestoreFromTray();
    // Straight to the update selection for one registered application. Its check runs on a
    // worker; meanwhile the page on screen stays with its buttons held, except Cancel, which
    // stops the check. Asked again while it runs, the last application asked for wins.
    void StartFolder(const std::string& key);
    // An automation client started or stopped holding the program.
    void SetClientHeld(bool held);
    // The tray's popup menu (menu 128) at a screen position.
    void TrackTrayMenu(const QPoint& at);
    // Posts a command (a button, menu entry or tray action id) to this dialog's thread.
    void PostCommand(int id);

    CWizard& Wizard() { return *m_pWizard; }
    CTrayIconSet& Tray() { return m_tray; }
    const QTimer& HourlyTimer() const { return m_timer; }
    // The delay before a scheduled check; active while one waits (one at most).
    const QTimer& SpreadTimer() const { return m_spread; }
    // What tells of wake-ups and the network; null before OnInitDialog.
    const WakeWatcher* Watcher() const { return m_pWatcher.get(); }
    bool IsHiddenToTray() const { return m_bHidden; }
    bool IsQuiet() const { return m_bQuiet; }
    // Whether a check runs whose result has not reached this thread yet: the check for one
    // application, or one of all applications (hourly or after the wizard).
    bool IsCheckingFolder() const;
    bool IsCheckingAll() const;
    // The browser while the dialog is on screen; null while it rests hidden.
    IWizardBrowser* Browser() const;
    // The page last navigated to (shown when the browser appears).
    const std::string& CurrentUrl() const;
    // Whether that page is shown from memory because its file could not be written.
    bool ShowsUnwrittenPage() const;
    // Called after each page has finished loading in the browser.
    std::function<void(const std::string& url)> onPageLoaded;
    // Opens a link from a page outside the program (default: the user's browser).
    std::function<void(const std::string& url)> onExternalLink;

protected:
    void OnCommand(int id) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The agent's side: what the window's process reports, and its end.
    void OnWindowMessage(WindowMessage message, const std::string& argument);
    void OnWindowEnded(const std::string& failure);
    // The window's side: a command of the agent, and the report that nothing is left to do.
    void OnAgentMessage(WindowMessage message, const std::string& argument);
    void ReportIdle();
    bool IsIdle() const;
    // The tray's Exit here, once the window (if any) has agreed.
    void ExitHere();
    // Runs `call` on this dialog's thread: at once when already there, else queued in order.
    void OnUiThread(std::function<void()> call);
    void LayOut();
    void WaitOneSecond();
    // Ends the dialog; after the wizard, only once the check that follows it is recorded.
    void EndDialog(int result);
    // Stops the checks (their results are dropped) and ends the dialog: the tray's Exit.
    void Exit();
    // Holds the wizard's buttons (and shows a busy cursor) while an application is checked.
    void HoldButtons(bool hold);
    // Checks all applications on the worker (hourly: or recounts, as the schedule says); the
    // count reaches the tray on this thread.
    void RunCheckOfAll(int kind);
    // Starts the spread delay of a scheduled check unless one waits already.
    void SpreadScheduledCheck();
    // The spread delay has passed: the scheduled check runs (the schedule is asked again there).
    void OnSpreadElapsed();
    // Whether the wizard's stages transfer: the retrieval (page 3) or the downloads (page 5).
    bool StageRunning() const;
    // Whether Cancel has a transfer to wind down: one of the wizard's or the check for one
    // application. The checks of all applications go on in the background.
    bool CancelHasTransfer() const;
    // Whether Exit is refused: a transfer runs that is not one of this dialog's checks.
    bool ExitRefused() const;

    CFreshtrackApp& m_app;
    TransferContext& m_transfers;
    MainDialogParts m_parts;
    std::unique_ptr<ITrayHost> m_ownHost; // used when no host was given
    std::string m_strFolder;
    bool m_bQuiet;
    bool m_bFolderGiven;
    bool m_bNoAutorun;
    bool m_bConfigAtStart;
    bool m_bAutomation;
    std::unique_ptr<CWizard> m_pWizard;
    QTimer m_timer;
    QTimer m_spread;
    CTrayIconSet m_tray;
    std::uint32_t m_trayState = kIconUpdates;
    // The last check of all applications (scheduled, or after the wizard) failed for some tool;
    // recounts keep it until the next check.
    bool m_bCheckFailed = false;
    bool m_bClientHeld = false;  // an automation client holds the program
    bool m_bExitPending = false; // exit was asked while a client held the program
    bool m_bHidden = false;
    bool m_bInCountdown = false;
    bool m_bTimerPending = false;
    bool m_bSpreadPending = false; // the spread delay ended during Cancel's countdown
    // The window's process: commands received from the agent, the agent gone, the idle watch.
    unsigned long long m_nAgentCommands = 0;
    bool m_bAgentGone = false;
    QTimer m_idleWatch;
    // The agent: automation clients waiting for the settings dialog to close.
    std::vector<std::function<void()>> m_configureDone;
    // The agent's end, waiting for its window's process to end.
    std::optional<int> m_windowEndResult;
    // What start-up could not prepare, said once in a box when the window first shows.
    std::string m_strStartFailure;
    std::unique_ptr<CBrowserHost> m_pBrowser;
    std::unique_ptr<QtCredentialPrompt> m_pPrompt;
    std::unique_ptr<CAutomationAdapter> m_pAutomation;
    std::unique_ptr<WakeWatcher> m_pWatcher;
    // The proxy record another process stores reaches this one's transfers at once.
    std::unique_ptr<ProxyRecordWatcher> m_pProxyWatcher;
    // The check for one application: the key asked for last, and that request's number.
    std::string m_strFolderKey;
    std::uint64_t m_nFolderRequest = 0;
    std::vector<std::pair<int, bool>> m_heldButtons; // (id, enabled) while held
    bool m_bHolding = false;
    std::optional<int> m_endResult; // the end waits for the check after the wizard
    // Workers last: stopped first, before anything their results reach.
    std::unique_ptr<CheckWorker> m_pFolderCheck; // the check for one application
    std::unique_ptr<CheckWorker> m_pChecks;      // the checks of all applications, in order
};

} // namespace ft
