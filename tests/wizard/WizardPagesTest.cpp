/*
 * Tests that drive the wizard over the fixture's temporary folders and recording dialog. Most
 * tests call Start, set m_nPage and the found or selected lists directly, call ShowCurrent, and
 * compare the written page file byte for byte with a head, body and footer built from the same
 * string templates. Next is given a TickedDocument to stand for the user's ticks, and the tests
 * check the page it moves to, the completion message and what it writes to the profile. Button
 * state is read back from the last SetButton the dialog recorded for each control. The free
 * helpers CompactPath, OrderForInstall, CPage5::ProgressBlock and FormatHms are tested directly
 * with worked numbers.
 */
#include "catalogue/UpdateItem.h"
#include "install/Page5.h"
#include "install/Page6.h"
#include "platform/TextCodec.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "tests/wizard/WizardFixture.h"
#include "wizard/PageFile.h"
#include "wizard/PathCompaction.h"

using namespace ft;
using ft::test::ReadFile;
using ft::test::WriteFile;
using Button = ft::test::RecordingDialog::Button;

namespace {

class Pages : public ft::test::WizardFixture {
protected:
    // The page file as the wizard must write it: head, body, tail; CR LF; CP932.
    std::string Expected(unsigned titleId, const std::string& body, unsigned hintId) const
    {
        // Builds the expected bytes from the wizard's own header and footer, so only the body and
        // the string ids are stated by each test.
        return EncodePageText(m_wizard->FormatHeader(titleId) + body + m_wizard->FormatFooter(hintId));
    }
    // Checks each field separately so a failure names the field. A control never set reads as a
    // default Button (0, false, false), because Get uses the map's operator[].
    void ExpectButtons(const std::vector<std::pair<int, Button>>& expected)
    {
        for (const auto& [id, button] : expected) {
            Button got = m_dialog.Get(id);
            EXPECT_EQ(got.label, button.label) << "button " << id;
            EXPECT_EQ(got.enable, button.enable) << "button " << id;
            EXPECT_EQ(got.show, button.show) << "button " << id;
        }
    }
    // Writes only through the common folder path, not through m_app, so it can run before Start,
    // and the tests call it first so the application state sees the registrations. UpdatesEnable
    // is written only when extra is given.
    void Register(const std::string& name, const std::string& extra = "")
    {
        ASSERT_TRUE(profile::WriteString(Common("FRC.DAT"), AppKey(name), "Version", "1.0"));
        ASSERT_TRUE(profile::WriteString(Common("FRC.DAT"), AppKey(name), "Name", "Tool " + name));
        ASSERT_TRUE(profile::WriteString(Common("FRC.DAT"), AppKey(name), "RPL_ID", name));
        if (!extra.empty()) {
            ASSERT_TRUE(profile::WriteString(Common("FRC.DAT"), AppKey(name), "UpdatesEnable", extra));
        }
    }
};

TEST_F(Pages, WelcomeFromVistaOnRefersToTheCommonAssets)
{
    Start("6.0");
    SetConfig("RPL_URL", "http://updates.example/tools/");
    m_wizard->ShowCurrent();
    // On 6.0 the body is two strings joined; the 5.1 case below has only the first.
    const std::string expected = Expected(116, LoadString(113) + LoadString(114), 115);
    EXPECT_EQ(ReadFile(Page("Page1.html")), expected);
    EXPECT_EQ(m_dialog.LastUrl(), "file://" + Page("Page1.html"));
    // From 6.0 the page goes under the user's folder, while on 5.1 it is written to the common
    // folder.
    EXPECT_EQ(Page("Page1.html"), m_dir / "user/Veltrax/Freshtrack/Page1.html");
    const std::string head = m_wizard->FormatHeader(116);
    EXPECT_NE(head.find("href='" + Common("update.css") + "'"), std::string::npos) << head;
    EXPECT_NE(head.find("<img src='" + Common("logo.bmp") + "' alt='Veltrax'>"), std::string::npos) << head;
    EXPECT_NE(head.find("base='http://updates.example/tools/'"), std::string::npos);
    EXPECT_NE(expected.find("charset=shift_jis\">\r\n<title>"), std::string::npos) << "CR LF line ends";
    // On the first page Back is shown but disabled, and the show-all and select buttons are
    // hidden.
    ExpectButtons({{kButtonConfigure, {102, true, true}},
                   {kButtonBack, {103, false, true}},
                   {kButtonNext, {104, true, true}},
                   {kButtonCancel, {105, true, true}},
                   {kButtonShowAll, {172, false, false}},
                   {kButtonSelectAll, {173, false, false}},
                   {kButtonSelectNothing, {174, false, false}}});
}

// The page files record the site, but never a password written into RPL_URL.
TEST_F(Pages, PageHeadNamesTheSiteWithoutItsPassword)
{
    Start("6.0");
    // The credentials hold '#', '/' and a space, so splitting at the first '/' after the scheme
    // would leave part of them in. Everything up to the '@' must be dropped.
    SetConfig("RPL_URL", "http://updater:Zq7#x/y z@updates.example/tools/");
    m_wizard->ShowCurrent();
    const std::string page = ReadFile(Page("Page1.html"));
    EXPECT_NE(page.find("base='http://updates.example/tools/'"), std::string::npos) << page;
    EXPECT_EQ(page.find("Zq7"), std::string::npos) << page;
    EXPECT_EQ(page.find("updater"), std::string::npos) << page;
}

TEST_F(Pages, WelcomeBeforeVistaFromAFolderHasNoNoteAndBareAssetNames)
{
    // The 5.1 path with a local folder: the page is written to the common folder and the assets
    // are named bare.
    Start("5.1");
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", "/srv/updates/");
    m_wizard->ShowCurrent();
    EXPECT_EQ(ReadFile(Common("Page1.html")), Expected(116, LoadString(113), 115));
    EXPECT_NE(ReadFile(Common("Page1.html")).find("href='update.css'"), std::string::npos);
    // Next with no registration ends on the completion page.
    ASSERT_TRUE(m_wizard->Next(nullptr));
    EXPECT_EQ(m_wizard->m_nPage, 7);
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 130u);
    m_wizard->ShowCurrent();
    EXPECT_EQ(ReadFile(Common("Page7.html")), Expected(128, LoadString(130), 134));
    ExpectButtons(
        {{kButtonNext, {106, true, true}}, {kButtonCancel, {105, false, false}}, {kButtonBack, {103, false, false}}});
    // Next on page 7 returns false and resets the wizard to page 1 with message 129.
    EXPECT_FALSE(m_wizard->Next(nullptr)) << "Finish ends the wizard";
    EXPECT_EQ(m_wizard->m_nPage, 1);
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 129u);
}

TEST_F(Pages, WelcomeThatCannotBeWrittenNeedsNoBox)
{
    Start("6.0");
    // A directory at the page's path makes the write fail.
    std::filesystem::create_directories(Page("Page1.html")); // a folder in the way
    m_wizard->ShowCurrent();
    EXPECT_TRUE(m_dialog.Boxes().empty()) << "the page itself says why";
    EXPECT_EQ(m_dialog.LastUrl(), "file://" + Page("Page1.html")) << "navigates all the same";
}

// One application is enabled and the other has UpdatesEnable False, so "two" is listed only when
// m_bShowAll is set.
TEST_F(Pages, ApplicationListWithShowAll)
{
    Register("one");
    Register("two", "False");
    Start("6.0");
    m_wizard->m_nPage = 2;
    m_wizard->ShowCurrent();
    // The boxes carry the mark of this page write.
    auto rows = [&](bool both) {
        const std::string mark = "data-ft-box=" + m_wizard->Page(2).GetCheckboxMark() + " ";
        const std::string one = FormatString(126, (mark + "checked ").c_str(), 0, 0, 0, "Tool one", "1.0",
                                             CompactPath(AppKey("one"), 49).c_str());
        const std::string two =
            FormatString(126, mark.c_str(), 1, 1, 1, "Tool two", "1.0", CompactPath(AppKey("two"), 49).c_str());
        return both ? two + one : one;
    };
    EXPECT_EQ(ReadFile(Page("Page2.html")), Expected(122, LoadString(124) + rows(false) + LoadString(125), 127));
    // The prefix ends in a space and the template adds another before name, so a checked row at
    // index 0 contains this double space.
    EXPECT_NE(rows(false).find("checked  name='0'"), std::string::npos);
    const std::string firstMark = m_wizard->Page(2).GetCheckboxMark();
    ExpectButtons({{kButtonConfigure, {102, false, false}},
                   {kButtonBack, {103, true, true}},
                   {kButtonNext, {104, true, true}},
                   {kButtonShowAll, {172, true, true}}});

    // Reset right after the write so later pages are shown without it.
    m_wizard->m_bShowAll = true;
    m_wizard->ShowCurrent();
    m_wizard->m_bShowAll = false;
    EXPECT_EQ(ReadFile(Page("Page2.html")), Expected(122, LoadString(124) + rows(true) + LoadString(125), 127));
    EXPECT_NE(m_wizard->Page(2).GetCheckboxMark(), firstMark) << "a new mark for each page write";

    // Ticking the disabled one selects it and writes True; the other is written False.
    ft::test::TickedDocument ticks({{1, true}, {0, false}});
    ASSERT_TRUE(m_wizard->Next(&ticks));
    EXPECT_EQ(m_wizard->m_nPage, 3);
    EXPECT_EQ(m_wizard->m_selectedApps, std::vector<std::string>{AppKey("two")});
    EXPECT_EQ(profile::GetString(m_app->GetWorkDir() + "FRC.DAT", AppKey("two"), "UpdatesEnable"), "True");
    EXPECT_EQ(profile::GetString(m_app->GetWorkDir() + "FRC.DAT", AppKey("one"), "UpdatesEnable"), "False");
    ExpectButtons({{kButtonShowAll, {172, false, false}}});

    m_wizard->m_nPage = 2;
    // No registered box is ticked; box 7 matches no row and changes nothing. Next goes to page 7
    // with message 135.
    ft::test::TickedDocument none({{0, false}, {7, true}});
    ASSERT_TRUE(m_wizard->Next(&none));
    EXPECT_EQ(m_wizard->m_nPage, 7);
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 135u);
}

TEST(PathCompaction, KeepsStartAndEndWithin49Bytes)
{
    const std::string shortPath = "/opt/veltrax/tool";
    EXPECT_EQ(CompactPath(shortPath, 49), shortPath);
    const std::string longPath = "/opt/veltrax/very/long/installation/folder/of/the/studio-tool";
    std::string c = CompactPath(longPath, 49);
    EXPECT_LE(c.size(), 49u);
    // 12 is the length of "/studio-tool": the last component stays whole.
    EXPECT_EQ(c.substr(c.size() - 12), "/studio-tool");
    EXPECT_EQ(c.substr(0, 5), "/opt/");
    EXPECT_NE(c.find("..."), std::string::npos);
    // Japanese folders count in CP932 bytes (2 per character) and are never cut mid-character.
    std::string japanese = "/opt/" + std::string(30 * 3, 'x') + "/ツールのフォルダ";
    std::string j = CompactPath(japanese, 49);
    std::string bytes;
    ASSERT_TRUE(Utf8ToCp932(j, bytes));
    EXPECT_LE(bytes.size(), 49u);
    EXPECT_EQ(j.substr(j.size() - std::string("/ツールのフォルダ").size()), "/ツールのフォルダ");
}

TEST_F(Pages, UpdateSelectionTicksByDefaultAndRequiredVersion)
{
    Start("6.0");
    SetConfig("RPL_URL", "http://updates.example/");
    // The installed Base is version 1.0, below the 2.0 that Needs asks for.
    WriteFile(AppKey("one") + "/FRM.DAT", "[Base]\r\nVersion=1.0\r\n");
    WriteFile(m_dir / "T.DAT",
              "[Opt]\r\nVersion=1\r\nName=Optional\r\nDefault=0\r\nSize=1 KB\r\nDesc=d0\r\n"
              "[Pre]\r\nVersion=1\r\nName=Preselected\r\nSize=2 KB\r\nReadme=docs/r.html\r\n"
              "[Must]\r\nVersion=1\r\nName=Mandatory\r\nDefault=2\r\nReadmeUrlJapanese=http://j/\r\n"
              "[Needs]\r\nVersion=1\r\nName=NeedsBase2\r\nDefault=2\r\nRequiredApp=Base,2.0\r\n");
    for (const char* s : {"Opt", "Pre", "Must", "Needs"}) {
        auto item = std::make_unique<CUpdateItem>();
        ASSERT_TRUE(item->LoadItem(s, m_dir / "T.DAT"));
        item->SetInstallFolder("/opt/one");
        m_wizard->m_foundUpdates.push_back(std::move(item));
    }
    m_wizard->m_selectedApps = {AppKey("one")};
    m_wizard->m_nPage = 4;
    m_wizard->ShowCurrent();
    auto row = [&](const char* check, int i, const char* name, const char* size, const char* desc,
                   const std::string& readme) {
        const std::string marked = "data-ft-box=" + m_wizard->Page(4).GetCheckboxMark() + " " + check;
        return FormatString(156, marked.c_str(), i, i, i, name, "/opt/one", size, desc, readme.c_str());
    };
    // Rows are listed from the highest index down. Default=0 is unticked, no Default is ticked,
    // and Default=2 is ticked and disabled, unless its RequiredApp is unmet, in which case it is
    // unticked and free. A relative Readme is joined to RPL_URL. The Japanese readme address is
    // used only when string 175 reads "Japanese".
    const std::string body = LoadString(154) + row("", 3, "NeedsBase2", "", "", "")
        + row("checked disabled", 2, "Mandatory", "", "",
              FormatString(157, LoadString(175) == "Japanese" ? "http://j/" : ""))
        + row("checked", 1, "Preselected", "2 KB", "", FormatString(157, "http://updates.example/docs/r.html"))
        + row("", 0, "Optional", "1 KB", "d0", "") + LoadString(155);
    EXPECT_EQ(ReadFile(Page("Page4.html")), Expected(152, body, 127));
    ExpectButtons({{kButtonBack, {103, false, true}},
                   {kButtonNext, {104, true, true}},
                   {kButtonSelectAll, {173, true, true}},
                   {kButtonSelectNothing, {174, true, true}}});

    // An update bringing Base 2.0 satisfies the requirement.
    auto base = std::make_unique<CUpdateItem>();
    WriteFile(m_dir / "B.DAT", "[Base]\r\nVersion=2.0\r\nName=Base 2\r\n");
    ASSERT_TRUE(base->LoadItem("Base", m_dir / "B.DAT"));
    m_wizard->m_foundUpdates.push_back(std::move(base));
    m_wizard->ShowCurrent();
    // With a Base 2.0 among the found updates, Needs at index 3 becomes ticked and disabled like
    // Mandatory.
    EXPECT_NE(ReadFile(Page("Page4.html")).find("checked disabled name=3 id='upd3'>"), std::string::npos);

    // Select-all unlocks every row and select-nothing clears every tick. Each flag is reset after
    // its write.
    m_wizard->m_bSelectAll = true;
    m_wizard->ShowCurrent();
    m_wizard->m_bSelectAll = false;
    EXPECT_EQ(ReadFile(Page("Page4.html")).find("disabled"), std::string::npos);
    m_wizard->m_bSelectNothing = true;
    m_wizard->ShowCurrent();
    m_wizard->m_bSelectNothing = false;
    EXPECT_EQ(ReadFile(Page("Page4.html")).find("checked"), std::string::npos);

    // Box 4 (Base) and box 0 are left unticked. Box 99 matches no update and is ignored, so three
    // are chosen, with Needs first and Pre last.
    ft::test::TickedDocument ticks({{4, false}, {3, true}, {2, true}, {1, true}, {0, false}, {99, true}});
    ASSERT_TRUE(m_wizard->Next(&ticks));
    EXPECT_EQ(m_wizard->m_nPage, 5);
    ASSERT_EQ(m_wizard->m_chosenUpdates.size(), 3u);
    EXPECT_EQ(m_wizard->m_chosenUpdates[0]->GetSection(), "Needs");
    EXPECT_EQ(m_wizard->m_chosenUpdates[2]->GetSection(), "Pre");
    ExpectButtons({{kButtonSelectAll, {173, false, false}}, {kButtonSelectNothing, {174, false, false}}});

    m_wizard->m_nPage = 4;
    // Leaving page 4 with no document chooses nothing and ends on page 7 with message 132.
    ASSERT_TRUE(m_wizard->Next(nullptr));
    EXPECT_EQ(m_wizard->m_nPage, 7);
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 132u);
}

// How often `what` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search restarts one past each match, so overlapping matches are counted too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(Pages, MakersTextAddsNoControlNorActionToTheLists)
{
    // Names, versions, descriptions, sizes and readme addresses that try to add boxes, a
    // refresh, a script or a handler, or to break out of the readme link's attribute.
    const std::string hostile = "<b>Tool</b><input type=hidden name=1 checked><input type=checkbox name=0 checked>"
                                "<meta http-equiv=refresh content='0; url=Page1.html'><script>x()</script>"
                                "<a href='javascript:x()' onclick='x()'>y</a></td></tr></table></form>";
    const std::string common = Common("FRC.DAT");
    // The application's name and version both carry the text shown on page 2.
    for (const char* key : {"Name", "Version"})
        ASSERT_TRUE(profile::WriteString(common, AppKey("one"), key, hostile));
    Start("6.0");
    SetConfig("RPL_URL", "http://updates.example/");
    // A's readme address tries to close its attribute and add a handler and a box mark of its own,
    // and B's is a javascript address.
    WriteFile(m_dir / "T.DAT",
              "[A]\r\nVersion=1\r\nName=" + hostile + "\r\nDesc=" + hostile + "\r\nSize=" + hostile
                  + "\r\nReadmeUrlEnglish=x' onmouseover='x()' data-ft-box='0\r\n"
                    "[B]\r\nVersion=1\r\nName=B\r\nReadmeUrlEnglish=javascript:x()\r\n");
    for (const char* section : {"A", "B"}) {
        auto item = std::make_unique<CUpdateItem>();
        ASSERT_TRUE(item->LoadItem(section, m_dir / "T.DAT"));
        item->SetInstallFolder(hostile);
        m_wizard->m_foundUpdates.push_back(std::move(item));
    }
    const struct {
        int page;
        std::size_t boxes;
    } cases[] = {{2, 1}, {4, 2}};
    for (const auto& c : cases) {
        m_wizard->m_nPage = c.page;
        m_wizard->ShowCurrent();
        const std::string page = ReadFile(Page("Page" + std::to_string(c.page) + ".html"));
        EXPECT_EQ(Count(page, "<input"), c.boxes) << c.page;
        // Every input on the page must be the wizard's checkbox carrying the mark of this write.
        EXPECT_EQ(Count(page, "<input type=checkbox data-ft-box=" + m_wizard->Page(c.page).GetCheckboxMark() + " "),
                  c.boxes)
            << c.page;
        for (const char* banned :
             {"<meta http-equiv=refresh", "<script", "onclick", "onmouseover='", "javascript:", "</form></td>"})
            EXPECT_EQ(page.find(banned), std::string::npos) << c.page << ": " << banned;
        // Harmless markup such as bold is kept, so the text is not simply escaped as a whole.
        EXPECT_NE(page.find("<b>Tool</b>"), std::string::npos) << c.page << ": the maker's markup stays";
        EXPECT_EQ(Count(page, "</form>"), 1u) << c.page;
    }
}

TEST(DownloadStage, OrderForInstall)
{
    ft::test::TempDir dir;
    WriteFile(dir / "T.DAT", "[A]\r\nVersion=1\r\n[B]\r\nVersion=1\r\nRequiredApp=A,1\r\n[C]\r\nVersion=1\r\n");
    std::map<std::string, std::unique_ptr<CUpdateItem>> items;
    for (const char* s : {"A", "B", "C"}) {
        items[s] = std::make_unique<CUpdateItem>();
        ASSERT_TRUE(items[s]->LoadItem(s, dir / "T.DAT"));
    }
    auto order = [&](std::vector<std::string> names) {
        std::vector<CUpdateItem*> chosen;
        for (auto& n : names)
            chosen.push_back(items[n].get());
        OrderForInstall(chosen);
        std::string out;
        for (auto* i : chosen)
            out += i->GetSection();
        return out;
    };
    // Traced: C needs nothing and nothing chosen needs it, so it comes ahead of A. B needs A, so A
    // comes before B in either order given. An empty list stays empty.
    EXPECT_EQ(order({"A", "C"}), "CA");
    EXPECT_EQ(order({"A", "B"}), "AB");
    EXPECT_EQ(order({"B", "A"}), "AB");
    EXPECT_EQ(order({"A", "B", "C"}), "CAB");
    std::vector<CUpdateItem*> empty;
    OrderForInstall(empty);
    EXPECT_TRUE(empty.empty());
}

// 256 KB of 1 MB after 30000 ms is 25 %, and the two shares add up to 99, giving 74. A quarter in
// 30 s leaves 90 s, shown as 00:01:30. 100 of 800 is 12.5 %, which shows 13 and 86. 5000 bytes is
// 4 KB after truncating 4.88. Past the declared size the share is held at 99 and the time at zero.
TEST(DownloadStage, ProgressBlock)
{
    // A quarter after 30 s: 25 done, 74 to do, one and a half minutes left.
    EXPECT_EQ(CPage5::ProgressBlock(256 * 1024, 1024 * 1024, 30000),
              FormatString(171, 25, 74, 256ul, 1024ul, "00:01:30"));
    // Below 1 KB the total shows 0.
    EXPECT_EQ(CPage5::ProgressBlock(100, 800, 0), FormatString(171, 13, 86, 0ul, 0ul, "00:00:00"));
    // More than declared: a full bar, no time left, never a negative one.
    EXPECT_EQ(CPage5::ProgressBlock(5000, 1000, 9000), FormatString(171, 99, 0, 4ul, 0ul, "00:00:00"));
    // 3 × 3600 + 25 × 60 + 7 = 12307 seconds.
    EXPECT_EQ(FormatHms(3 * 3600 + 25 * 60 + 7), "03:25:07");
}

TEST_F(Pages, ErrorPage)
{
    Start("6.0");
    // Page 9 is written as PageBad.html rather than a numbered file. Next moves on to page 10.
    m_wizard->m_nPage = 9;
    m_wizard->ShowCurrent();
    EXPECT_EQ(ReadFile(Page("PageBad.html")), Expected(121, LoadString(118), 119));
    ExpectButtons(
        {{kButtonCancel, {107, true, true}}, {kButtonNext, {104, false, true}}, {kButtonBack, {103, false, true}}});
    ASSERT_TRUE(m_wizard->Next(nullptr));
    EXPECT_EQ(m_wizard->m_nPage, 10);
}

} // namespace
