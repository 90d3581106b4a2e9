#pragma once
// The real main dialog over temporary data folders, with a tray host that records what the
// notification area was asked to do.
#include "app/CommandLineInfo.h"
#include "app/DlgFreshtrack.h"
#include "app/WizardBrowser.h"
#include "config/FreshtrackApp.h"
#include "gui/OpenDialogs.h"
#include "install/ElevatedLaunch.h"
#include "platform/ProfileStore.h"
#include "tests/support/AgentFolders.h"
#include "tests/support/Peers.h"
#include "tests/support/TestSupport.h"
#include "transfer/TransferContext.h"
#include "wizard/Wizard.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ft::test {

class RecordingTray : public ITrayHost {
public:
    struct Event {
        std::string what; // "add", "modify", "delete"
        std::uint32_t id;
        bool balloon;
    };
    bool Add(const TrayIconRecord& r) override { return Record("add", r); }
    bool Modify(const TrayIconRecord& r) override { return Record("modify", r); }
    bool Delete(const TrayIconRecord& r) override { return Record("delete", r); }
    bool ShowsIcons() const override { return showsIcons; }

    bool showsIcons = true; // false: a desktop without a tray

    // The icons in the notification area now, and the balloons shown so far.
    std::vector<std::uint32_t> shown;
    std::vector<std::uint32_t> balloons;
    std::vector<Event> events;

private:
    bool Record(const char* what, const TrayIconRecord& r)
    {
        events.push_back({what, r.id, (r.flags & kTrayBalloon) != 0});
        std::erase(shown, r.id);
        if (std::string(what) != "delete")
            shown.push_back(r.id);
        if (std::string(what) == "modify" && (r.flags & kTrayBalloon))
            balloons.push_back(r.id);
        return true;
    }
};

// Pumps the event loop until `done` holds; false after `limitMs`.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

class MainWindowFixture : public testing::Test, protected AgentFolders {
protected:
    void TearDown() override { m_dlg.reset(); }

    void StartApp(const char* winver = "6.0")
    {
        m_winver = std::make_unique<ScopedEnv>("FRESHTRACK_WINVER", winver);
        m_app = std::make_unique<CFreshtrackApp>();
        m_transfers = std::make_unique<TransferContext>(*m_app);
        m_app->InitAppState();
    }
    // The dialog as start-up makes it, for a command line.
    CDlgFreshtrack& Open(const std::vector<std::string>& args = {}, bool init = true)
    {
        if (!m_app)
            StartApp();
        CFreshtrackCommandLineInfo commandLine;
        commandLine.Parse(args);
        MainDialogParts parts;
        parts.tray = &m_tray;
        parts.runSettings = [this](QWidget* parent) {
            ++m_settingsRuns;
            if (m_onSettings)
                m_onSettings(parent);
        };
        parts.runAbout = [this](QWidget*) { ++m_aboutRuns; };
        parts.openDialogs = &m_openDialogs;
        parts.launchElevated = [this](const std::string& parameters, bool wait, ElevatedProcess* process) {
            {
                // Page 6 launches from its worker thread.
                std::lock_guard lock(m_launchMutex);
                m_launches.push_back(parameters);
            }
            // The real helper, started directly: the tests run as root, like an agent that
            // already has the rights.
            ft::detail::HelperLaunch how;
            how.helper =
                m_helperPath.empty() ? std::string(std::getenv("FT_BUILD_DIR")) + "/app/freshtrack-elv" : m_helperPath;
            how.direct = !m_throughPkexec;
            return ft::detail::LaunchHelper(how, parameters, wait, process);
        };
        parts.createBrowser =
            BrowserModuleFactory(std::string(std::getenv("FT_BUILD_DIR")) + "/app/libfreshtrack-browser.so");
        parts.checkDelaySeconds = m_checkDelaySeconds;
        parts.agentChannel = m_agentLink;
        m_dlg = std::make_unique<CDlgFreshtrack>(*m_app, *m_transfers, commandLine, std::move(parts));
        m_dlg->onPageLoaded = [this](const std::string& url) { m_loaded.push_back(url); };
        QObject::connect(m_dlg.get(), &QDialog::finished, [this](int result) { m_finished.push_back(result); });
        if (init) {
            m_dlg->OnInitDialog();
            if (!m_dlg->IsHiddenToTray() && m_finished.empty())
                m_dlg->show();
        }
        return *m_dlg;
    }
    void SetConfig(const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", key, value));
    }
    std::string Page(const std::string& name) const { return m_app->GetWorkDir() + name; }
    std::string PageUrl(const std::string& name) const { return "file://" + Page(name); }

    // Waits for the browser to finish loading the page file `name`.
    bool WaitForPage(const std::string& name, int limitMs = 60000)
    {
        return WaitUntil([&] { return !m_loaded.empty() && m_loaded.back() == PageUrl(name); }, limitMs);
    }
    QAbstractButton* Button(int id) { return m_dlg->ControlAs<QAbstractButton>(id); }
    bool WaitForNextEnabled(int limitMs = 60000)
    {
        return WaitUntil([&] { return Button(kButtonNext)->isEnabled(); }, limitMs);
    }
    // Waits until the checks of all applications (hourly, after the wizard) have reached the tray.
    bool WaitForChecks(int limitMs = 60000)
    {
        return WaitUntil([&] { return !m_dlg->IsCheckingAll(); }, limitMs);
    }

    std::unique_ptr<ScopedEnv> m_winver;
    std::unique_ptr<CFreshtrackApp> m_app;
    std::unique_ptr<TransferContext> m_transfers;
    RecordingTray m_tray;
    std::unique_ptr<CDlgFreshtrack> m_dlg;
    // Set: the dialog is the window of the agent's child, linked to its agent by this channel.
    WindowChannel* m_agentLink = nullptr;
    std::vector<std::string> m_loaded;
    std::vector<int> m_finished;
    std::mutex m_launchMutex;
    std::vector<std::string> m_launches;
    std::string m_helperPath;     // empty: the built helper
    bool m_throughPkexec = false; // true: through the real pkexec, as a user without rights
    int m_settingsRuns = 0;
    int m_aboutRuns = 0;
    COpenDialogs m_openDialogs;
    std::function<void(QWidget*)> m_onSettings;
    // Scheduled checks start at once here; null: after the profile's random spread.
    std::function<std::uint32_t()> m_checkDelaySeconds = [] { return 0u; };
};

} // namespace ft::test
