// A page whose file cannot be written is shown from memory with the reason, through the
// dialog's ShowHtml, until its file can be written again; the failure is logged once.
#include "config/FreshtrackApp.h"
#include "install/StagePages.h"
#include "platform/MessageBox.h"
#include "resources/ResourceIds.h"
#include "resources/StringTable.h"
#include "tests/support/AgentFolders.h"
#include "tests/support/TestSupport.h"
#include "transfer/TransferContext.h"
#include "wizard/DialogServices.h"
#include "wizard/Wizard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace ft;
using namespace ft::test;

namespace {

// Records how each page was asked to be shown.
class ShownPages : public IDialogServices, public IMessageBox {
public:
    void SetButton(int, unsigned, bool, bool) override {}
    void Navigate(const std::string& url) override { shown.push_back({url, {}, {}}); }
    void ShowHtml(const std::string& url, const std::string& html, const std::string& baseFolder) override
    {
        shown.push_back({url, html, baseFolder});
    }
    void SetTrayState(std::uint32_t) override {}
    bool LaunchElevated(const std::string&, bool, ElevatedProcess*) override { return false; }
    IMessageBox& MessageBox() override { return *this; }
    void Show(const std::string& text, const std::string&, unsigned) override { boxes.push_back(text); }

    struct Shown {
        std::string url, html, base; // html empty: navigated to the file
    };
    std::vector<Shown> shown;
    std::vector<std::string> boxes;
};

std::size_t LinesWith(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.find(part) != std::string::npos;
    return n;
}

TEST(UnwrittenPage, ShownFromMemoryWithTheReasonUntilItsFileCanBeWrittenAgain)
{
    AgentFolders folders;
    ScopedEnv winver("FRESHTRACK_WINVER", "6.0");
    CFreshtrackApp app;
    TransferContext transfers(app);
    ASSERT_TRUE(app.InitAppState());
    ShownPages dialog;
    CWizard wizard(app, transfers, dialog, &MakeStagePage);
    const std::string page = app.GetWorkDir() + "Page1.html";
    const std::string url = "file://" + page;
    std::filesystem::create_directories(page + "/in-the-way");

    wizard.ShowCurrent();
    wizard.ShowCurrent(); // shown again, still not written
    ASSERT_EQ(dialog.shown.size(), 2u);
    for (const ShownPages::Shown& s : dialog.shown) {
        EXPECT_EQ(s.url, url);
        // The common folder: the head's style sheet and pictures resolve there.
        EXPECT_EQ(s.base, app.GetCommonDir());
        EXPECT_NE(s.html.find("Freshtrack cannot write the page file " + page + ": Is a directory"), std::string::npos)
            << s.html;
        EXPECT_NE(s.html.find(LoadString(ids::kWelcomeTitle)), std::string::npos) << "the page's own text follows";
        EXPECT_NE(s.html.find(folders.LogPath()), std::string::npos) << "it says where the log is";
    }
    EXPECT_TRUE(dialog.boxes.empty()) << "the page says it; no box before any window";
    EXPECT_EQ(LinesWith(ReadFile(folders.LogPath()), page), 1u) << "one failure, one line";

    std::filesystem::remove_all(page);
    wizard.ShowCurrent();
    ASSERT_EQ(dialog.shown.size(), 3u);
    EXPECT_TRUE(dialog.shown.back().html.empty()) << "written again: the browser reads the file";
    EXPECT_EQ(dialog.shown.back().url, url);
    EXPECT_TRUE(std::filesystem::is_regular_file(page));

    // A new failure after a good write is a new line of the log.
    std::filesystem::remove(page);
    std::filesystem::create_directories(page + "/in-the-way");
    wizard.ShowCurrent();
    EXPECT_FALSE(dialog.shown.back().html.empty());
    EXPECT_EQ(LinesWith(ReadFile(folders.LogPath()), page), 2u);
}

} // namespace
