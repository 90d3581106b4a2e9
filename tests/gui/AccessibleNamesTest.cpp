// What a screen reader hears for the dialogs' controls, through Qt's accessibility interface:
// every control has a name, symbol-only buttons and unlabelled fields included.
#include "config/FreshtrackApp.h"
#include "config/ProxySettings.h"
#include "gui/DialogBase.h"
#include "platform/MessageBox.h"
#include "resources/Language.h"
#include "resources/ResourceIds.h"
#include "resources/StringTable.h"
#include "settings/DlgProxy.h"
#include "settings/DlgSettings.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace ft;
using ft::test::ScopedEnv;
using ft::test::TempDir;

namespace {

class NoBox : public IMessageBox {
public:
    void Show(const std::string&, const std::string&, unsigned) override {}
};

std::string Name(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name).toStdString() : std::string();
}

// Each control a reader lands on, with what it hears as its name.
std::vector<std::pair<int, std::string>> NamesOfControls(const CDialogBase& dialog)
{
    std::vector<std::pair<int, std::string>> out;
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w))
            continue;
        out.push_back({w->property("ftControlId").toInt(), Name(w)});
    }
    return out;
}

TEST(AccessibleNames, MnemonicMarkersAreNotSpoken)
{
    struct Case {
        const char* text;
        const char* spoken;
    } cases[] = {
        {"&Schedule", "Schedule"},
        {"Select &Nothing", "Select Nothing"},
        {"スケジュール(&S)", "スケジュール"},
        {"プロキシ設定(&C)...", "プロキシ設定..."},
        {"全選択（&A)", "全選択"}, // full-width opening parenthesis
        {"全選択（&A）", "全選択"},
        {".&..", "..."},
        {"Tom && Jerry", "Tom & Jerry"},
        {"(&&)", "(&)"}, // a literal ampersand in parentheses stays
        {"Ends with &", "Ends with"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithoutMnemonic(QString::fromUtf8(c.text)).toStdString(), c.spoken) << c.text;
}

class DialogNames : public testing::TestWithParam<Language> {
protected:
    void SetUp() override
    {
        m_before = CurrentLanguage();
        SetCurrentLanguage(GetParam());
        m_app = std::make_unique<CFreshtrackApp>();
        ASSERT_TRUE(m_app->InitAppState());
    }
    void TearDown() override { SetCurrentLanguage(m_before); }

    TempDir m_dir;
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_xdg{"XDG_DATA_HOME", m_dir / "data"};
    std::unique_ptr<CFreshtrackApp> m_app;
    NoBox m_box;
    Language m_before = Language::Japanese;
};

TEST_P(DialogNames, EveryControlOfTheSettingsDialogIsNamed)
{
    SettingsDialogServices services;
    services.isGroupMember = [](std::uint32_t) { return true; };
    CDlgSettings dialog(*m_app, m_box, services);
    for (const auto& [id, name] : NamesOfControls(dialog))
        EXPECT_FALSE(name.empty()) << "control " << id;
    // The dots of the browse button are not its name.
    EXPECT_EQ(Name(dialog.Control(1007)), LoadString(ids::kBrowseFolderName));
    EXPECT_NE(Name(dialog.Control(1007)), "...");
    // The folder field is named by its choice, the schedule by its box, without mnemonics.
    const std::string folderChoice = WithoutMnemonic(dialog.ControlAs<QAbstractButton>(1006)->text()).toStdString();
    EXPECT_EQ(Name(dialog.Control(1008)), folderChoice);
    EXPECT_EQ(folderChoice.find('&'), std::string::npos) << folderChoice;
    // On Linux Qt gives a list's current entry as its name; its own name is set for readers
    // that ask for it.
    EXPECT_EQ(dialog.Control(1004)->accessibleName().toStdString(),
              GetParam() == Language::Japanese ? "スケジュール" : "Schedule");
}

TEST_P(DialogNames, EveryControlOfTheProxyDialogIsNamed)
{
    CDlgProxy dialog(CProxySettings(), m_app->GetCommonIni(), m_box);
    for (const auto& [id, name] : NamesOfControls(dialog))
        EXPECT_FALSE(name.empty()) << "control " << id;
    // Fields after a label take the label's text; lists in a box take the box's title.
    if (GetParam() == Language::English) {
        EXPECT_EQ(Name(dialog.Control(1001)), "Address");
    } else {
        EXPECT_EQ(Name(dialog.Control(1001)), "アドレス");
    }
    EXPECT_EQ(dialog.Control(1005)->accessibleName().toStdString(),
              GetParam() == Language::Japanese ? "パスワード" : "Password");
    EXPECT_EQ(dialog.Control(1000)->accessibleName().toStdString(),
              GetParam() == Language::Japanese ? "設定" : "Settings");
}

INSTANTIATE_TEST_SUITE_P(Languages, DialogNames, testing::Values(Language::Japanese, Language::English),
                         [](const testing::TestParamInfo<Language>& param) {
                             return param.param == Language::Japanese ? "Japanese" : "English";
                         });

} // namespace
