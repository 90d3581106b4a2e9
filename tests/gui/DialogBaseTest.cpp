#include "gui/ContextHelp.h"
#include "gui/DialogBase.h"
#include "gui/HelpFile.h"
#include "platform/TextCodec.h"
#include "resources/DialogTemplates.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QWhatsThis>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace ft;

namespace {

class Recording : public CDialogBase {
public:
    using CDialogBase::CDialogBase;
    std::vector<int> commands;

protected:
    void OnCommand(int id) override
    {
        commands.push_back(id);
        CDialogBase::OnCommand(id);
    }
};

TEST(DialogBase, WizardFrameFromItsTemplate)
{
    Recording dialog(10002);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Veltrax Freshtrack Wizard");
    // 414 x 250 dialog units are the 621 x 406 pixels of the browser.
    QWidget* browser = dialog.Control(1001);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->size(), QSize(621, 406));
    struct Row {
        int id;
        const char* text;
        bool visible;
    } rows[] = {{32775, "&Show All", false}, {32777, "Select &All", false}, {32776, "Select &Nothing", false},
                {32773, "&Configure...", true}, {1003, "< &Back", true},  {1009, "&Next >", true},
                {2, "Cancel", true}};
    for (const Row& r : rows) {
        auto* b = dialog.ControlAs<QPushButton>(r.id);
        ASSERT_NE(b, nullptr) << r.id;
        EXPECT_EQ(b->text().toStdString(), r.text);
        EXPECT_EQ(!b->isHidden(), r.visible) << r.id;
    }
    EXPECT_TRUE(dialog.ControlAs<QPushButton>(1009)->isDefault());
    EXPECT_EQ(dialog.Control(4242), nullptr);

    dialog.ControlAs<QPushButton>(1009)->click();
    dialog.ControlAs<QPushButton>(32773)->click();
    EXPECT_EQ(dialog.commands, (std::vector<int>{1009, 32773}));
}

TEST(DialogBase, ControlsOfTheSettingsAndProxyDialogs)
{
    Recording settings(10003);
    auto* schedule = settings.ControlAs<QComboBox>(1004);
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->count(), 4);
    EXPECT_EQ(schedule->itemText(3).toStdString(), "手動");
    EXPECT_FALSE(settings.Control(1014)->isEnabled()) << "change starts disabled";
    auto* web = settings.ControlAs<QRadioButton>(1005);
    auto* folder = settings.ControlAs<QRadioButton>(1006);
    ASSERT_TRUE(web && folder);
    web->click();
    folder->click();
    EXPECT_FALSE(web->isChecked()) << "one radio group";
    EXPECT_EQ(settings.commands, (std::vector<int>{1005, 1006}));

    Recording proxy(10001);
    EXPECT_EQ(proxy.ControlAs<QLineEdit>(1004)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(proxy.ControlAs<QComboBox>(1005)->count(), 3);
    // A label's mnemonic leads to the control after it (so its '&' is not shown as such).
    std::map<std::string, QWidget*> buddies;
    for (QLabel* label : proxy.findChildren<QLabel*>())
        if (label->text().contains(QLatin1Char('&')))
            buddies[label->text().toStdString()] = label->buddy();
    EXPECT_EQ(buddies, (std::map<std::string, QWidget*>{{"アドレス(&A)", proxy.Control(1001)},
                                                         {"ポート(&P)", proxy.Control(1002)},
                                                         {"ユーザ名(&U)", proxy.Control(1003)},
                                                         {"パスワード(&W)", proxy.Control(1004)}}));
    proxy.SetControlText(1001, "proxy.example");
    EXPECT_EQ(proxy.ControlText(1001), "proxy.example");
    proxy.ControlAs<QPushButton>(2)->click();
    EXPECT_EQ(proxy.result(), QDialog::Rejected);
    EXPECT_THROW(Recording(12345), std::invalid_argument);
}

// Help files written by the generator from (path inside, content) pairs.
std::string MakeHelpFile(const ft::test::TempDir& dir, const std::string& name,
                         const std::map<std::string, std::string>& files)
{
    QStringList args {QStringLiteral(FT_MAKE_CHM), QString::fromStdString(dir / name)};
    int n = 0;
    for (const auto& [inside, content] : files) {
        const std::string source = dir / ("source" + std::to_string(n++));
        ft::test::WriteFile(source, content);
        args << QString::fromStdString(inside + "=" + source);
    }
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), args) != 0)
        return {};
    return dir / name;
}

std::string Cp932(const std::string& utf8)
{
    std::string bytes;
    EXPECT_TRUE(Utf8ToCp932(utf8, bytes));
    return bytes;
}

const std::string kPortText = "プロキシサーバーのポート番号です。\n空欄のときは 80 を使います。";

std::string Popups()
{
    return Cp932(".topic 0xA71103EA\r\n" + kPortText + "\r\n\r\n"
                 ".topic 2802975729\r\nNext page.\r\n"
                 ".topic IDH_PROXY_TYPE\r\nHow the site is reached.\r\n");
}

TEST(HelpFile, ReadsWhatTheGeneratorWrote)
{
    ft::test::TempDir dir;
    const std::string header = "#define IDH_PROXY_TYPE 0xA71103E8\n";
    const std::string path = MakeHelpFile(dir, "h.chm", {{"/CONTEXT.TXT", Popups()}, {"/map/topics.h", header}});
    ASSERT_FALSE(path.empty());
    CHelpFile help(path);
    ASSERT_TRUE(help.IsOpen());
    std::string bytes;
    EXPECT_TRUE(help.ReadObject("/CONTEXT.TXT", bytes));
    EXPECT_EQ(bytes, Popups());
    EXPECT_TRUE(help.ReadObject("/map/topics.h", bytes));
    EXPECT_EQ(bytes, header);
    EXPECT_FALSE(help.ReadObject("/missing.txt", bytes));
    EXPECT_EQ(help.FileNames(), (std::vector<std::string> {"/CONTEXT.TXT", "/map/topics.h"}));
}

TEST(HelpFile, DamagedFilesAreRefusedBeforeChmlibWalksThem)
{
    ft::test::TempDir dir;
    const std::string good = ft::test::ReadFile(MakeHelpFile(dir, "good.chm", {{"/CONTEXT.TXT", Popups()}}));
    ASSERT_GT(good.size(), 0x1100u);
    // The generator's layout: header, directory header at 0x78, its one listing chunk at 0xCC.
    auto patched = [&](std::size_t at, std::string bytes) {
        std::string file = good;
        file.replace(at, bytes.size(), bytes);
        return file;
    };
    struct Row {
        const char* name;
        std::string content;
    } rows[] = {
        {"plain text", "this is not a help file"},
        {"cut short in the directory", good.substr(0, 0x200)},
        {"wrong signature", patched(0, "ITSX")},
        {"directory beyond the end", patched(0x50, std::string("\xFF\xFF\x00\x00", 4))},
        {"chunk size zero", patched(0x78 + 0x10, std::string(4, '\0'))},
        {"free space larger than the chunk", patched(0xCC + 4, std::string("\xF0\xFF\x00\x00", 4))},
        {"name longer than the chunk", patched(0xCC + 0x14, "\x7F")},
        {"listing chunk that is its own successor", patched(0xCC + 0x10, std::string(4, '\0'))},
    };
    for (const Row& r : rows) {
        const std::string path = dir / "bad.chm";
        ft::test::WriteFile(path, r.content);
        EXPECT_FALSE(CHelpFile(path).IsOpen()) << r.name;
    }
    EXPECT_TRUE(CHelpFile(dir / "good.chm").IsOpen());
    EXPECT_FALSE(CHelpFile(dir / "missing.chm").IsOpen());
}

TEST(HelpFile, PopupTopics)
{
    HelpSymbols symbols;
    ReadHelpSymbols("// topics\n#define IDH_PROXY_TYPE 0xA71103E8\n#  define IDH_NEG -1559165959 // note\n"
                    "#define IDH_ALIAS IDH_PROXY_TYPE\n#define NOT_A_NUMBER (1+2)\n",
                    symbols);
    EXPECT_EQ(symbols, (HelpSymbols {{"IDH_PROXY_TYPE", 0xA71103E8u}, {"IDH_NEG", 0xA31103F9u},
                                     {"IDH_ALIAS", 0xA71103E8u}}));
    const std::string file = Popups() + Cp932(".TOPIC 0xa71103f9\n\n  indented\nlast\n\n"
                                              ".topic -1559165960\nnegative\n"
                                              ".topic\nno id\n.topic 0x1FFFFFFFF\ntoo large\n");
    struct Row {
        std::uint32_t topic;
        bool found;
        std::string text;
    } rows[] = {
        {0xA71103EA, true, kPortText},
        {0xA71203F1, true, "Next page."},
        {0xA71103E8, true, "How the site is reached."},
        {0xA71103F9, true, "  indented\nlast"},
        {0xA31103F8, true, "negative"},
        {0xA71103EB, false, ""},
        {0, false, ""},
        {0xFFFFFFFF, false, ""},
    };
    for (const Row& r : rows) {
        std::string text;
        EXPECT_EQ(FindPopupText(file, r.topic, symbols, text), r.found) << std::hex << r.topic;
        EXPECT_EQ(text, r.text) << std::hex << r.topic;
    }
    std::string text;
    EXPECT_FALSE(FindPopupText(file, 0xA71103E8, {}, text)) << "symbols come only from the help file's headers";
}

class HelpDialog : public CDialogBase {
public:
    using CDialogBase::CDialogBase;
    using CDialogBase::OnHelpInfo;
};

bool PressF1(QWidget* w)
{
    w->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    return press.isAccepted();
}

bool PopupVisible()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QWhatsThat")
            return true;
    return false;
}

class ContextHelp : public testing::Test {
protected:
    void SetUp() override
    {
        m_help = MakeHelpFile(m_dir, "freshtrack.chm",
                              {{"/CONTEXT.TXT", Popups()}, {"/topics.h", "#define IDH_PROXY_TYPE 0xA71103E8\n"}});
        ASSERT_FALSE(m_help.empty());
        SetHelpFilePath(m_help);
        ClearLastHelpRequest();
    }
    void TearDown() override { EXPECT_FALSE(HelpEngineFailed()); }
    ft::test::TempDir m_dir;
    std::string m_help;
};

TEST_F(ContextHelp, F1ShowsTheTopicOfTheFocusedControl)
{
    struct Row {
        int dialog, control;
        std::uint32_t topic;
        std::string text;
    } rows[] = {
        {10002, 1009, 0xA71203F1, "Next page."},
        {10001, 1002, 0xA71103EA, kPortText},
        {10001, 1000, 0xA71103E8, "How the site is reached."}, // a drop-down list, by symbol
    };
    for (const Row& r : rows) {
        HelpDialog dialog(r.dialog);
        dialog.show();
        ClearLastHelpRequest();
        EXPECT_TRUE(PressF1(dialog.Control(r.control)));
        const HelpRequest request = LastHelpRequest();
        EXPECT_EQ(request.file, m_help + "::/CONTEXT.TXT");
        EXPECT_EQ(request.controlId, r.control);
        EXPECT_EQ(request.topic, r.topic) << std::hex << request.topic;
        EXPECT_TRUE(request.shown);
        EXPECT_EQ(request.text, r.text);
        EXPECT_TRUE(PopupVisible());
        QWhatsThis::hideText();
    }
}

TEST_F(ContextHelp, NothingForLabelsMenusAndTopicsTheFileLacks)
{
    HelpDialog dialog(10001);
    dialog.show();
    QLabel* label = nullptr;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == "ポート(&P)")
            label = l;
    ASSERT_NE(label, nullptr);
    label->setFocusPolicy(Qt::StrongFocus);
    PressF1(label);
    EXPECT_EQ(LastHelpRequest().controlId, -1) << "a label without an id asks for nothing";
    EXPECT_TRUE(LastHelpRequest().file.empty());

    EXPECT_TRUE(dialog.OnHelpInfo({CDialogBase::HELPINFO_MENUITEM, 1002, dialog.Control(1002)}));
    EXPECT_TRUE(LastHelpRequest().file.empty()) << "menu help is answered without a pop-up";

    PressF1(dialog.Control(1011));
    EXPECT_EQ(LastHelpRequest().topic, HelpTopic(10001, 1011));
    EXPECT_FALSE(LastHelpRequest().shown);
    EXPECT_FALSE(PopupVisible());
}

TEST_F(ContextHelp, NoHelpFileMeansNoHelp)
{
    for (const std::string& path : {m_dir / "missing.chm", std::string(), m_dir.Path()}) {
        SetHelpFilePath(path);
        HelpDialog dialog(10002);
        dialog.show();
        PressF1(dialog.Control(1009));
        EXPECT_FALSE(dialog.OnHelpInfo({CDialogBase::HELPINFO_WINDOW, 1009, dialog.Control(1009)})) << path;
        EXPECT_TRUE(LastHelpRequest().file.empty()) << path;
        EXPECT_FALSE(PopupVisible());
    }
}

// The engine's failure lasts for the process, so it is tested in a process of its own.
TEST(ContextHelpDeathTest, AHelpFileThatCannotBeUsedSwitchesHelpOff)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ft::test::TempDir dir;
            const std::string help = dir / "freshtrack.chm";
            ft::test::WriteFile(help, "ITSF garbage that is not a help file");
            SetHelpFilePath(help);
            HelpDialog dialog(10001);
            dialog.show();
            const bool first = dialog.OnHelpInfo({CDialogBase::HELPINFO_WINDOW, 1002, dialog.Control(1002)});
            const bool failed = HelpEngineFailed();
            // A good file in its place is not even looked at any more.
            const std::string good = MakeHelpFile(dir, "good.chm", {{"/CONTEXT.TXT", Popups()}});
            std::rename(good.c_str(), help.c_str());
            ClearLastHelpRequest();
            const bool second = dialog.OnHelpInfo({CDialogBase::HELPINFO_WINDOW, 1002, dialog.Control(1002)});
            const bool untouched = LastHelpRequest().file.empty();
            std::fprintf(stderr, "first=%d failed=%d second=%d untouched=%d\n", first, failed, second, untouched);
            std::exit(!first && failed && !second && untouched && !PopupVisible() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "first=0 failed=1 second=0 untouched=1");
}

} // namespace
