#pragma once
// An application state over temporary folders, with its own temporary-file folder so that
// leftover "VFT" files can be seen, and helpers to publish files on the test peers.
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"
#include "resources/StringTable.h"
#include "tests/support/Peers.h"
#include "tests/support/TestSupport.h"
#include "transfer/TransferContext.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ft::test {

class TransferFixture : public testing::Test {
protected:
    void StartApp(const char* winver = "6.0")
    {
        m_winver = std::make_unique<ScopedEnv>("FRESHTRACK_WINVER", winver);
        m_transfers.reset();
        m_app = std::make_unique<CFreshtrackApp>();
        m_transfers = std::make_unique<TransferContext>(*m_app);
        m_app->InitAppState();
    }
    void SetConfig(const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", key, value));
    }
    // The download driver's temporary files; a download must leave none behind.
    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_tmp.Path()))
            if (e.path().filename().string().rfind("VFT", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }
    std::string Work(const std::string& relative) const { return m_app->GetWorkDir() + relative; }
    // The back-off's refusal: the system's sentence first, then the URL that was not tried.
    static void ExpectBackOffText(const std::string& error, const std::string& url)
    {
        EXPECT_EQ(error.rfind(LoadString(169), 0), 0u) << error;
        EXPECT_NE(error.find(" " + url + ": not tried"), std::string::npos) << error;
    }
    // Changes some fields of the application's proxy record, as a dialog would: whole.
    template <typename Edit>
    void EditProxy(Edit edit)
    {
        CProxySettings proxy = m_app->GetProxySettings();
        edit(proxy);
        m_app->SetProxySettings(proxy);
    }

    // The texts these tests compare are the English ones; a test may choose another language.
    struct EnglishTexts {
        Language before = CurrentLanguage();
        EnglishTexts() { SetCurrentLanguage(Language::English); }
        ~EnglishTexts() { SetCurrentLanguage(before); }
    } m_english;
    TempDir m_dir;
    TempDir m_tmp;
    TempDir m_site; // what the servers publish
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    ScopedEnv m_tmpdir{"TMPDIR", m_tmp.Path()};
    // Proxy variables of the machine must not leak into tests that do not set them.
    ScopedEnv m_httpProxy{"http_proxy", ""};
    ScopedEnv m_ftpProxy{"ftp_proxy", ""};
    ScopedEnv m_allProxy{"all_proxy", ""};
    std::unique_ptr<ScopedEnv> m_winver;
    std::unique_ptr<CFreshtrackApp> m_app;
    std::unique_ptr<TransferContext> m_transfers;
};

} // namespace ft::test
