#pragma once
// A test implementation of the dialog services that records what the wizard asks for, and an
// application state over temporary folders with registered applications to update.
#include "config/FreshtrackApp.h"
#include "install/ElevatedLaunch.h"
#include "install/StagePages.h"
#include "platform/MessageBox.h"
#include "platform/ProfileStore.h"
#include "tests/support/AgentFolders.h"
#include "tests/support/Peers.h"
#include "tests/support/TestSupport.h"
#include "transfer/TransferContext.h"
#include "wizard/DialogServices.h"
#include "wizard/Wizard.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ft::test {

class RecordingDialog : public IDialogServices, public IMessageBox {
public:
    struct Button {
        unsigned label = 0;
        bool enable = false;
        bool show = false;
        bool operator==(const Button& o) const { return label == o.label && enable == o.enable && show == o.show; }
    };

    void SetButton(int controlId, unsigned labelId, bool enable, bool show) override
    {
        std::lock_guard lock(m_mutex);
        m_buttons[controlId] = {labelId, enable, show};
        m_changed.notify_all();
    }
    void Navigate(const std::string& url) override
    {
        // What the browser would show at this moment: the page is rewritten later.
        std::string file = url.rfind("file://", 0) == 0 ? url.substr(7) : std::string();
        std::string shown = std::filesystem::is_regular_file(file) ? ReadFile(file) : std::string();
        std::lock_guard lock(m_mutex);
        m_urls.push_back(url);
        m_shown.push_back(std::move(shown));
        m_changed.notify_all();
    }
    void SetTrayState(std::uint32_t count) override
    {
        std::lock_guard lock(m_mutex);
        m_trays.push_back(count);
    }
    bool LaunchElevated(const std::string& parameters, bool wait, ElevatedProcess* process) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_launches.push_back(parameters);
        }
        // The real helper, started directly: the tests run as root in CI, like an agent
        // that already has the rights.
        ft::detail::HelperLaunch how;
        how.helper = m_helper;
        how.direct = true;
        return ft::detail::LaunchHelper(how, parameters, wait, process);
    }
    IMessageBox& MessageBox() override { return *this; }
    void Show(const std::string& text, const std::string&, unsigned) override
    {
        std::lock_guard lock(m_mutex);
        m_boxes.push_back(text);
    }

    Button Get(int id)
    {
        std::lock_guard lock(m_mutex);
        return m_buttons[id];
    }
    std::string LastUrl()
    {
        std::lock_guard lock(m_mutex);
        return m_urls.empty() ? std::string() : m_urls.back();
    }
    std::vector<std::string> Urls()
    {
        std::lock_guard lock(m_mutex);
        return m_urls;
    }
    std::vector<std::string> Shown()
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }
    std::vector<std::uint32_t> Trays()
    {
        std::lock_guard lock(m_mutex);
        return m_trays;
    }
    std::vector<std::string> Launches()
    {
        std::lock_guard lock(m_mutex);
        return m_launches;
    }
    std::vector<std::string> Boxes()
    {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    // Waits until Next is enabled, as a worker does when its stage is finished.
    bool WaitForNext(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_buttons[kButtonNext].enable; });
    }
    void SetHelper(std::string path) { m_helper = std::move(path); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, Button> m_buttons;
    std::vector<std::string> m_urls;
    std::vector<std::string> m_shown;
    std::vector<std::uint32_t> m_trays;
    std::vector<std::string> m_launches;
    std::vector<std::string> m_boxes;
    std::string m_helper =
        std::string(std::getenv("FT_BUILD_DIR") ? std::getenv("FT_BUILD_DIR") : "") + "/app/freshtrack-elv";
};

// A document whose ticks the test decides (its boxes carry whatever mark is asked for).
class TickedDocument : public IPageDocument {
public:
    explicit TickedDocument(std::vector<std::pair<int, bool>> boxes) : m_boxes(std::move(boxes)) {}
    std::vector<std::pair<int, bool>> ReadCheckboxes(const std::string&) override { return m_boxes; }

private:
    std::vector<std::pair<int, bool>> m_boxes;
};

// Registered applications, their product files and an update site, over temporary folders.
class WizardFixture : public testing::Test, protected AgentFolders {
protected:
    void Start(const char* winver = "6.0")
    {
        m_winver = std::make_unique<ScopedEnv>("FRESHTRACK_WINVER", winver);
        m_app = std::make_unique<CFreshtrackApp>();
        m_transfers = std::make_unique<TransferContext>(*m_app);
        m_app->InitAppState();
        m_wizard = std::make_unique<CWizard>(*m_app, *m_transfers, m_dialog, &MakeStagePage);
    }
    void SetConfig(const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", key, value));
    }
    std::string Page(const std::string& name) const { return m_app->GetWorkDir() + name; }

    std::unique_ptr<ScopedEnv> m_winver;
    RecordingDialog m_dialog;
    std::unique_ptr<CFreshtrackApp> m_app;
    std::unique_ptr<TransferContext> m_transfers;
    std::unique_ptr<CWizard> m_wizard;
};

} // namespace ft::test
