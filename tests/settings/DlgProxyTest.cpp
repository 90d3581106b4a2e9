/*
 * Tests the proxy dialog against a settings record, a profile file and a message box. Each test
 * builds CDlgProxy from the fixture's record, drives its controls by numeric id, and then checks
 * three things: which controls are enabled, what texts they show, and what ends up in the record
 * and the profile. Before each test the fixture writes a preconfigured address and port into the
 * profile, so choosing the preconfigured type has values to show. The message box keeps every text
 * it is given, so a test can count the messages the dialog raised.
 */
#include "settings/DlgProxy.h"
#include "config/ProxySettings.h"
#include "platform/MessageBox.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace ft;
using ft::test::ScopedEnv;
using ft::test::TempDir;

namespace {

// Keeps only each message's text; the caption and style are dropped, because these tests only
// count messages.
class RecordingBox : public IMessageBox {
public:
    void Show(const std::string& text, const std::string&, unsigned) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// One snapshot of the dialog. The tests write it as a brace list in exactly this field order, so
// reordering the fields silently changes what every expectation means.
struct State {
    bool address, port, reload, mode, user, password; // enabled
    bool readOnly;
};

class ProxyDialog : public testing::Test {
protected:
    // The record starts as a manual proxy with credentials typed by hand (m_nUsePwd 1) and all
    // four texts filled in. That lets the tests see whether the texts survive changes of type and
    // mode.
    void SetUp() override
    {
        m_record.m_nType = ProxyType::Manual;
        m_record.m_nUsePwd = 1;
        m_record.m_strAddress = "manual.example";
        m_record.m_strPort = "8080";
        m_record.m_strUsername = "user";
        m_record.m_strPassword = "secret";
        // PreConAddr and PreConPort are what the dialog shows for the preconfigured type (index 1
        // of combo 1000). A failed write stops the test here.
        ASSERT_TRUE(profile::WriteString(m_ini, "Proxy", "PreConAddr", "preset.example"));
        ASSERT_TRUE(profile::WriteString(m_ini, "Proxy", "PreConPort", "3128"));
    }
    State Read(CDlgProxy& d)
    {
        // Ids: 1001 address, 1002 port, 1011 reload button, 1005 credential mode, 1003 user, 1004
        // password. The order must match the fields of State.
        return {d.Control(1001)->isEnabled(),
                d.Control(1002)->isEnabled(),
                d.Control(1011)->isEnabled(),
                d.Control(1005)->isEnabled(),
                d.Control(1003)->isEnabled(),
                d.Control(1004)->isEnabled(),
                d.ControlAs<QLineEdit>(1001)->isReadOnly()};
    }
    TempDir m_dir;
    // This uses m_dir, so it must stay declared after m_dir, since members are initialised in
    // declaration order.
    std::string m_ini = m_dir / "Freshtrack.INI";
    CProxySettings m_record;
    RecordingBox m_box;
};

// Compares field by field rather than as a whole, so a failure names the control that differs
// together with the step label in what.
void ExpectState(const State& got, const State& want, const char* what)
{
    EXPECT_EQ(got.address, want.address) << what;
    EXPECT_EQ(got.port, want.port) << what;
    EXPECT_EQ(got.reload, want.reload) << what;
    EXPECT_EQ(got.mode, want.mode) << what;
    EXPECT_EQ(got.user, want.user) << what;
    EXPECT_EQ(got.password, want.password) << what;
    EXPECT_EQ(got.readOnly, want.readOnly) << what;
}

// Combo 1000 indices as used here: 0 direct, 1 preconfigured, 2 manual. Index 2 of combo 1005 is
// the prompting mode.
TEST_F(ProxyDialog, ControlsFollowTheConnectionTypeAndCredentialMode)
{
    CDlgProxy d(m_record, m_ini, m_box);
    EXPECT_EQ(d.ControlText(1001), "manual.example");
    EXPECT_EQ(d.ControlText(1004), "secret");
    ExpectState(Read(d), {true, true, false, true, true, true, false}, "manual, credentials by hand");

    d.ControlAs<QComboBox>(1005)->setCurrentIndex(2);
    ExpectState(Read(d), {true, true, false, true, false, false, false}, "prompt leaves user and password off");

    d.ControlAs<QComboBox>(1000)->setCurrentIndex(1);
    // Preconfigured enables reload and makes the address read-only; the edits take the profile's
    // preset values.
    ExpectState(Read(d), {true, true, true, true, false, false, true}, "preconfigured");
    EXPECT_EQ(d.ControlText(1001), "preset.example");
    EXPECT_EQ(d.ControlText(1002), "3128");

    // Back to manual: the preconfigured values stay, now writable.
    d.ControlAs<QComboBox>(1000)->setCurrentIndex(2);
    ExpectState(Read(d), {true, true, false, true, false, false, false}, "manual again");
    EXPECT_EQ(d.ControlText(1001), "preset.example");

    d.ControlAs<QComboBox>(1000)->setCurrentIndex(0);
    ExpectState(Read(d), {false, false, false, false, false, false, false}, "direct");
}

// Reload is clicked with the preconfigured type selected (index 1), because that type enables the
// button.
TEST_F(ProxyDialog, ReloadTakesTheSystemProxy)
{
    CDlgProxy d(m_record, m_ini, m_box);
    d.ControlAs<QComboBox>(1000)->setCurrentIndex(1); // the only type that enables the button
    {
        // The scope restores http_proxy before the checks below run.
        ScopedEnv proxy("http_proxy", "http://system.example:8888/");
        d.ControlAs<QPushButton>(1011)->click();
    }
    EXPECT_EQ(d.ControlText(1001), "system.example");
    EXPECT_EQ(d.ControlText(1002), "8888");
    {
        ScopedEnv none("http_proxy", "");
        // A fetch of an http site ignores it (libcurl's rule): the dialog does not offer it.
        ScopedEnv upper("HTTP_PROXY", "http://upper.example:1/");
        d.ControlAs<QPushButton>(1011)->click();
    }
    // A second reload that finds no usable variable leaves the preconfigured address from the
    // first reload.
    EXPECT_EQ(d.PreConAddr(), "system.example") << "nothing to reload changes nothing";
}

// What the dialog reloads is the proxy a fetch from the update site uses: the site's scheme
// chooses the variable.
TEST_F(ProxyDialog, ReloadTakesTheProxyOfTheSitesScheme)
{
    // With an https update site, HTTPS_PROXY is expected to win over the http_proxy set beside it.
    ASSERT_TRUE(profile::WriteString(m_ini, "Config", "RPL_URL", "https://updates.example/tools/"));
    CDlgProxy d(m_record, m_ini, m_box);
    d.ControlAs<QComboBox>(1000)->setCurrentIndex(1);
    ScopedEnv web("http_proxy", "http://web.example:80/");
    ScopedEnv secure("HTTPS_PROXY", "http://secure.example:3129/");
    d.ControlAs<QPushButton>(1011)->click();
    EXPECT_EQ(d.ControlText(1001), "secure.example");
    EXPECT_EQ(d.ControlText(1002), "3129");
}

// Button 2 is Cancel and button 1 is OK. The first dialog is destroyed at the end of its block
// before the second one opens over the same record.
TEST_F(ProxyDialog, OkSavesTheFieldsAsTheyStandAndCancelSavesNothing)
{
    {
        CDlgProxy d(m_record, m_ini, m_box);
        d.ControlAs<QComboBox>(1000)->setCurrentIndex(0);
        d.ControlAs<QPushButton>(2)->click();
        EXPECT_EQ(d.Record().m_nType, ProxyType::Manual) << "Cancel keeps the record";
    }
    CDlgProxy d(m_record, m_ini, m_box);
    d.ControlAs<QComboBox>(1000)->setCurrentIndex(0); // direct: texts kept, controls disabled
    d.ControlAs<QPushButton>(1)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.Record().m_nType, ProxyType::Direct);
    EXPECT_EQ(d.Record().m_strAddress, "manual.example");
    // A fresh record is read back from the file to prove that OK wrote the fields, including the
    // disabled ones, while leaving PreConAddr as the fixture wrote it.
    CProxySettings stored;
    stored.ReadProxySettings(m_ini);
    EXPECT_EQ(stored.m_nType, ProxyType::Direct);
    EXPECT_EQ(stored.m_strAddress, "manual.example");
    EXPECT_EQ(stored.m_strPassword, "secret");
    EXPECT_EQ(profile::GetString(m_ini, "Proxy", "PreConAddr"), "preset.example");
}

// The password gets a two-byte UTF-8 character. OK is expected to refuse, show exactly one
// message, and keep both the record and the file unchanged.
TEST_F(ProxyDialog, CredentialsTheFileCannotHoldAreNotLostSilently)
{
    CDlgProxy d(m_record, m_ini, m_box);
    d.SetControlText(1004, "caf\xC3\xA9");
    d.ControlAs<QPushButton>(1)->click();
    EXPECT_NE(d.result(), QDialog::Accepted);
    ASSERT_EQ(m_box.shown.size(), 1u);
    EXPECT_EQ(d.Record().m_strPassword, "secret");
    // The default "none" tells an absent Password key apart from one written empty.
    EXPECT_EQ(profile::GetString(m_ini, "Proxy", "Password", "none"), "none");
}

} // namespace
