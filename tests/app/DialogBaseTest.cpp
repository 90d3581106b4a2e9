/*
 * Builds dialogs from numbered templates and checks their titles, control types, texts, visibility
 * and sizes. It also checks that clicking a control reaches OnCommand with that control's id. A
 * recording subclass keeps each id before handing it to the base handling. The file has its own
 * main, so a QApplication exists before any widget is made.
 */
#include "app/DialogBase.h"
#include "resources/DialogTemplates.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace ft;

namespace {

// Lets the tests see, in order, which command ids the clicks deliver.
class Recording : public CDialogBase {
public:
    using CDialogBase::CDialogBase;
    std::vector<int> commands;

protected:
    void OnCommand(int id) override
    {
        commands.push_back(id);
        // Calling the base keeps its own handling, so Cancel still closes the proxy dialog as
        // rejected.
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
    // The first three buttons exist in the template but start hidden; ControlAs must find them
    // anyway.
    for (const Row& r : rows) {
        auto* b = dialog.ControlAs<QPushButton>(r.id);
        ASSERT_NE(b, nullptr) << r.id;
        EXPECT_EQ(b->text().toStdString(), r.text);
        EXPECT_EQ(!b->isHidden(), r.visible) << r.id;
    }
    EXPECT_TRUE(dialog.ControlAs<QPushButton>(1009)->isDefault());
    // An id missing from the template gives nullptr, while an unknown template id throws
    // invalid_argument instead.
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
    // Checking the second radio clears the first because both share one group, and both clicks
    // still reach OnCommand.
    EXPECT_FALSE(web->isChecked()) << "one radio group";
    EXPECT_EQ(settings.commands, (std::vector<int>{1005, 1006}));

    Recording proxy(10001);
    EXPECT_EQ(proxy.ControlAs<QLineEdit>(1004)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(proxy.ControlAs<QComboBox>(1005)->count(), 3);
    proxy.SetControlText(1001, "proxy.example");
    EXPECT_EQ(proxy.ControlText(1001), "proxy.example");
    proxy.ControlAs<QPushButton>(2)->click();
    EXPECT_EQ(proxy.result(), QDialog::Rejected);
    EXPECT_THROW(Recording(12345), std::invalid_argument);
}

} // namespace

int main(int argc, char** argv)
{
    // The final 0 keeps any platform already set in the environment; otherwise the offscreen
    // platform lets widgets be built without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The application object must exist before any test builds a widget, so it is made before the
    // tests run.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
