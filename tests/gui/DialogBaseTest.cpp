/*
 * Tests that dialogs are built from their templates with the expected controls, texts and
 * visibility, and that F1 or a help-info request reaches a help presenter. Recording logs each
 * command id before the base class handles it, and HelpDialog makes OnHelpInfo public so the tests
 * can call it directly. The DialogHelp fixture builds a help file holding the pop-up texts and a
 * topic symbol, then points a shared presenter at it. Its TearDown fails any test whose presenter
 * switched itself off. Requests are read back through LastRequest, and the QWhatsThis pop-up is
 * hidden after each case so the next visibility check starts clean.
 */
#include "gui/DialogBase.h"
#include "gui/ContextHelp.h"
#include "gui/HelpPresenter.h"
#include "resources/DialogTemplates.h"
#include "tests/platform/HelpFileFixture.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWhatsThis>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace ft;
using ft::test::kPortText;
using ft::test::MakeHelpFile;
using ft::test::Popups;

namespace {

// Records clicked command ids in order, so the tests can check which button sent which command.
class Recording : public CDialogBase {
public:
    using CDialogBase::CDialogBase;
    std::vector<int> commands;

protected:
    void OnCommand(int id) override
    {
        commands.push_back(id);
        // Passes the command on to the base handler; without this, base handling such as Cancel
        // closing the proxy dialog below would not run.
        CDialogBase::OnCommand(id);
    }
};

TEST(DialogBase, WizardFrameFromItsTemplate)
{
    Recording dialog(10002);
    // The title comes from the template of dialog 10002, which is the wizard.
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Veltrax Freshtrack Wizard");
    // 414 x 250 dialog units are the 621 x 406 pixels of the browser.
    QWidget* browser = dialog.Control(1001);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->size(), QSize(621, 406));
    struct Row {
        int id;
        const char* text;
        bool visible;
    } rows[] = {{32775, "&Show All", false},
                {32777, "Select &All", false},
                {32776, "Select N&othing", false},
                {32773, "&Configure...", true},
                {1003, "< &Back", true},
                {1009, "&Next >", true},
                {2, "Cancel", true}};
    // The selection buttons exist but start hidden; only the navigation buttons and Configure are
    // shown at first.
    for (const Row& r : rows) {
        auto* b = dialog.ControlAs<QPushButton>(r.id);
        ASSERT_NE(b, nullptr) << r.id;
        EXPECT_EQ(b->text().toStdString(), r.text);
        EXPECT_EQ(!b->isHidden(), r.visible) << r.id;
    }
    EXPECT_TRUE(dialog.ControlAs<QPushButton>(1009)->isDefault());
    // An id the template does not define gives null instead of throwing.
    EXPECT_EQ(dialog.Control(4242), nullptr);

    dialog.ControlAs<QPushButton>(1009)->click();
    dialog.ControlAs<QPushButton>(32773)->click();
    // Clicks are recorded in the order they were made.
    EXPECT_EQ(dialog.commands, (std::vector<int>{1009, 32773}));
}

TEST(DialogBase, ControlsOfTheSettingsAndProxyDialogs)
{
    Recording settings(10003);
    auto* schedule = settings.ControlAs<QComboBox>(1004);
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->count(), 4);
    // The list texts are the Japanese ones, because no language is set in this test.
    EXPECT_EQ(schedule->itemText(3).toStdString(), "手動");
    EXPECT_FALSE(settings.Control(1014)->isEnabled()) << "change starts disabled";
    auto* web = settings.ControlAs<QRadioButton>(1005);
    auto* folder = settings.ControlAs<QRadioButton>(1006);
    ASSERT_TRUE(web && folder);
    web->click();
    folder->click();
    // Clicking the folder choice unchecks web, so both buttons belong to one exclusive group.
    EXPECT_FALSE(web->isChecked()) << "one radio group";
    EXPECT_EQ(settings.commands, (std::vector<int>{1005, 1006}));

    Recording proxy(10001);
    EXPECT_EQ(proxy.ControlAs<QLineEdit>(1004)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(proxy.ControlAs<QComboBox>(1005)->count(), 3);
    // A label's mnemonic leads to the control after it (so its '&' is not shown as such).
    std::map<std::string, QWidget*> buddies;
    // Only labels with a mnemonic are collected; each must have the control that follows it as its
    // buddy.
    for (QLabel* label : proxy.findChildren<QLabel*>())
        if (label->text().contains(QLatin1Char('&')))
            buddies[label->text().toStdString()] = label->buddy();
    EXPECT_EQ(buddies,
              (std::map<std::string, QWidget*>{{"アドレス(&A)", proxy.Control(1001)},
                                               {"ポート(&P)", proxy.Control(1002)},
                                               {"ユーザ名(&U)", proxy.Control(1003)},
                                               {"パスワード(&W)", proxy.Control(1004)}}));
    proxy.SetControlText(1001, "proxy.example");
    EXPECT_EQ(proxy.ControlText(1001), "proxy.example");
    proxy.ControlAs<QPushButton>(2)->click();
    // Cancel has id 2 and closes the dialog as rejected, through the base command handling.
    EXPECT_EQ(proxy.result(), QDialog::Rejected);
    // A dialog id with no template throws instead of building an empty dialog.
    EXPECT_THROW(Recording(12345), std::invalid_argument);
}

// Makes the protected OnHelpInfo callable, so the tests can send window and menu help requests
// without a key press.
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
    // Acceptance shows that the dialog handled F1 rather than passing it on.
    return press.isAccepted();
}

bool PopupVisible()
{
    // Looks for the QWhatsThis pop-up among the top-level widgets by its Qt class name, because
    // the pop-up has no public type.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QWhatsThat")
            return true;
    return false;
}

class DialogHelp : public testing::Test {
protected:
    void SetUp() override
    {
        // topics.h links the symbol for the proxy type list to its topic number, so that control's
        // text is found by symbol.
        m_help = MakeHelpFile(m_dir, "freshtrack.chm",
                              {{"/CONTEXT.TXT", Popups()}, {"/topics.h", "#define IDH_PROXY_TYPE 0xA71103E8\n"}});
        ASSERT_FALSE(m_help.empty());
        m_presenter.SetHelpFilePath(m_help);
    }
    // Every test using this fixture must leave the presenter working; a failure here means the
    // good file was read as damaged.
    void TearDown() override { EXPECT_FALSE(m_presenter.EngineFailed()); }
    ft::test::TempDir m_dir;
    std::string m_help;
    CHelpPresenter m_presenter;
};

TEST_F(DialogHelp, F1ShowsTheTopicOfTheFocusedControl)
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
        dialog.SetHelpPresenter(&m_presenter);
        dialog.show();
        // Clears the request left by the previous row, so this row's fields are its own.
        m_presenter.ClearLastRequest();
        EXPECT_TRUE(PressF1(dialog.Control(r.control)));
        const HelpRequest request = m_presenter.LastRequest();
        EXPECT_EQ(request.file, m_help + "::/CONTEXT.TXT");
        EXPECT_EQ(request.controlId, r.control);
        EXPECT_EQ(request.topic, r.topic) << std::hex << request.topic;
        EXPECT_TRUE(request.shown);
        EXPECT_EQ(request.text, r.text);
        EXPECT_TRUE(PopupVisible());
        // Hides the pop-up before the next row, so PopupVisible cannot see a stale one.
        QWhatsThis::hideText();
    }
}

TEST_F(DialogHelp, NothingForLabelsMenusAndTopicsTheFileLacks)
{
    HelpDialog dialog(10001);
    dialog.SetHelpPresenter(&m_presenter);
    dialog.show();
    QLabel* label = nullptr;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == "ポート(&P)")
            label = l;
    ASSERT_NE(label, nullptr);
    // A label does not take focus by default; focus is forced here so that F1 reaches it at all.
    label->setFocusPolicy(Qt::StrongFocus);
    PressF1(label);
    // A control id of -1 shows the label has no id, and an empty file shows no help was requested.
    EXPECT_EQ(m_presenter.LastRequest().controlId, -1) << "a label without an id asks for nothing";
    EXPECT_TRUE(m_presenter.LastRequest().file.empty());

    // Menu help returns handled but opens no pop-up.
    EXPECT_TRUE(dialog.OnHelpInfo({CDialogBase::HELPINFO_MENUITEM, 1002, dialog.Control(1002)}));
    EXPECT_TRUE(m_presenter.LastRequest().file.empty()) << "menu help is answered without a pop-up";

    PressF1(dialog.Control(1011));
    EXPECT_EQ(m_presenter.LastRequest().topic, HelpTopic(10001, 1011));
    // The topic for 1011 is asked for but the file has no text for it, so nothing is shown.
    EXPECT_FALSE(m_presenter.LastRequest().shown);
    EXPECT_FALSE(PopupVisible());
}

TEST_F(DialogHelp, NoHelpFileMeansNoHelp)
{
    // Covers a missing file, an empty path and a path that is a directory; none of them gives a
    // pop-up.
    for (const std::string& path : {m_dir / "missing.chm", std::string(), m_dir.Path()}) {
        m_presenter.SetHelpFilePath(path);
        HelpDialog dialog(10002);
        dialog.SetHelpPresenter(&m_presenter);
        dialog.show();
        PressF1(dialog.Control(1009));
        EXPECT_FALSE(dialog.OnHelpInfo({CDialogBase::HELPINFO_WINDOW, 1009, dialog.Control(1009)})) << path;
        EXPECT_TRUE(m_presenter.LastRequest().file.empty()) << path;
        EXPECT_FALSE(PopupVisible());
    }
}

// A help file that cannot be used switches its presenter off; another presenter is not touched.
TEST(DialogHelpFailure, AHelpFileThatCannotBeUsedSwitchesHelpOff)
{
    ft::test::TempDir dir;
    const std::string help = dir / "freshtrack.chm";
    // The content starts with the ITSF marker but is not a usable help file, so the presenter
    // fails while opening it.
    ft::test::WriteFile(help, "ITSF garbage that is not a help file");
    CHelpPresenter presenter(help);
    HelpDialog dialog(10001);
    dialog.SetHelpPresenter(&presenter);
    dialog.show();
    EXPECT_FALSE(dialog.OnHelpInfo({CDialogBase::HELPINFO_WINDOW, 1002, dialog.Control(1002)}));
    EXPECT_TRUE(presenter.EngineFailed());
    // A good file in its place is not even looked at any more.
    const std::string good = MakeHelpFile(dir, "good.chm", {{"/CONTEXT.TXT", Popups()}});
    // Puts a good file at the same path, so the second request shows whether the failed presenter
    // looks at it.
    ASSERT_EQ(std::rename(good.c_str(), help.c_str()), 0);
    presenter.ClearLastRequest();
    EXPECT_FALSE(dialog.OnHelpInfo({CDialogBase::HELPINFO_WINDOW, 1002, dialog.Control(1002)}));
    EXPECT_TRUE(presenter.LastRequest().file.empty());
    EXPECT_FALSE(PopupVisible());

    // The failure is that presenter's alone: a fresh one shows the good file.
    CHelpPresenter fresh(help);
    dialog.SetHelpPresenter(&fresh);
    EXPECT_TRUE(dialog.OnHelpInfo({CDialogBase::HELPINFO_WINDOW, 1002, dialog.Control(1002)}));
    EXPECT_FALSE(fresh.EngineFailed());
    EXPECT_EQ(fresh.LastRequest().text, kPortText);
    QWhatsThis::hideText();
}

// Dialogs opened over a dialog show help through its presenter; one of their own comes first.
TEST_F(DialogHelp, ADialogOverAnotherUsesItsPresenter)
{
    HelpDialog owner(10002);
    owner.SetHelpPresenter(&m_presenter);
    // The proxy dialog has no presenter of its own, so it must use its owner's presenter.
    HelpDialog proxy(10001, &owner);
    EXPECT_EQ(proxy.HelpPresenter(), &m_presenter);
    proxy.show();
    EXPECT_TRUE(PressF1(proxy.Control(1002)));
    EXPECT_EQ(m_presenter.LastRequest().topic, HelpTopic(10001, 1002));
    EXPECT_TRUE(m_presenter.LastRequest().shown);
    QWhatsThis::hideText();

    CHelpPresenter own(m_help);
    // A presenter set on the proxy itself takes precedence over the owner's presenter.
    proxy.SetHelpPresenter(&own);
    m_presenter.ClearLastRequest();
    EXPECT_TRUE(proxy.OnHelpInfo({CDialogBase::HELPINFO_WINDOW, 1002, proxy.Control(1002)}));
    EXPECT_TRUE(own.LastRequest().shown);
    // The owner's presenter must not have been asked after it was cleared.
    EXPECT_TRUE(m_presenter.LastRequest().file.empty());
    QWhatsThis::hideText();

    HelpDialog alone(10001);
    // A dialog without an owner or a presenter of its own has none.
    EXPECT_EQ(alone.HelpPresenter(), nullptr);
    EXPECT_FALSE(alone.OnHelpInfo({CDialogBase::HELPINFO_WINDOW, 1002, alone.Control(1002)}))
        << "no presenter, no help";
}

} // namespace
