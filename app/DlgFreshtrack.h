#pragma once
#include "app/AutomationService.h"
#include "gui/DialogBase.h"
#include "app/TrayIconSet.h"
#include "app/WizardBrowser.h"
#include "platform/MessageBox.h"
#include "wizard/DialogServices.h"

#include <QTimer>
#include <functional>
#include <memory>
#include <string>

namespace ft {

class CFreshtrackApp;
class CFreshtrackCommandLineInfo;
class COpenDialogs;
class CWizard;
class QtCredentialPrompt;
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
};

// The wizard window: the browser that shows the wizard's pages and the buttons below it. It
// lives for the whole run of the program; closing it only hides it to the tray.
class CDlgFreshtrack : public CDialogBase,
                       public IDialogServices,
                       public IAutomationTarget,
                       public IMessageBox {
public:
    CDlgFreshtrack(CFreshtrackApp& app, const CFreshtrackCommandLineInfo& commandLine, MainDialogParts parts);
    ~CDlgFreshtrack() override;

    // Icons, tray state, the hourly timer, the first page; hides itself for autorun and
    // automation, runs the settings dialog first for "config".
    void OnInitDialog();

    // Page services; worker threads may call them: their calls reach this thread in order.
    void SetButton(int controlId, unsigned labelId, bool enable, bool show) override;
    void Navigate(const std::string& url) override;
    void SetTrayState(std::uint32_t count) override;
    bool LaunchElevated(const std::string& parameters, bool wait, ElevatedProcess* process) override;
    IMessageBox& MessageBox() override { return *this; }
    void Show(const std::string& text, const std::string& caption, unsigned style) override;

    // Automation.
    int UpdateCount(const std::string* key, int& available, int& mandatory) override;
    void Configure(std::function<void()> done) override;
    void UpdateForApplication(const std::string* key) override;
    void SetClientHeld(bool held) override;

    // Commands.
    void OnNext();
    void OnBack();
    void OnUpdate();
    void OnConfigure();
    void OnAbout();
    void OnOK();
    void OnCancel();
    void OnTimer();
    void ShowPage();
    void HideToTray();
    void RestoreFromTray();
    // The tray's popup menu (menu 128) at a screen position.
    void TrackTrayMenu(const QPoint& at);
    // Posts a command (a button, menu entry or tray action id) to this dialog's thread.
    void PostCommand(int id);

    CWizard& Wizard() { return *m_pWizard; }
    CTrayIconSet& Tray() { return m_tray; }
    const QTimer& HourlyTimer() const { return m_timer; }
    bool IsHiddenToTray() const { return m_bHidden; }
    bool IsQuiet() const { return m_bQuiet; }
    // The browser while the dialog is on screen; null while it rests hidden.
    IWizardBrowser* Browser() const { return m_pView.get(); }
    // The page last navigated to (shown when the browser appears).
    const std::string& CurrentUrl() const { return m_strUrl; }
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
    // Runs `call` on this dialog's thread: at once when already there, else queued in order.
    void OnUiThread(std::function<void()> call);
    void CreateBrowser();
    void ReleaseBrowser();
    void LayOut();
    void WaitOneSecond();
    void EndDialog(int result);

    CFreshtrackApp& m_app;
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
    CTrayIconSet m_tray;
    std::uint32_t m_trayState = kIconUpdates;
    bool m_bClientHeld = false;   // an automation client holds the program
    bool m_bExitPending = false;  // exit was asked while a client held the program
    bool m_bHidden = false;
    bool m_bInCountdown = false;
    bool m_bTimerPending = false;
    int m_nReading = 0;           // check boxes being read: the browser must stay
    std::unique_ptr<IWizardBrowser> m_pView;
    std::vector<std::unique_ptr<IWizardBrowser>> m_retired; // released, deleted from the event loop
    std::string m_strUrl;
    std::unique_ptr<QtCredentialPrompt> m_pPrompt;
};

} // namespace ft
