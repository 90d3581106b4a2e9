/*
 * Edits a proxy record in a dialog and saves it to the common settings file. The constructor fills
 * the controls from the record and from the system proxy last seen, then hooks both combo boxes so
 * that each change re-runs the enabling rules. Reload asks the system which proxy a fetch from the
 * configured update site would take and shows it. OK builds a new record from the controls, writes
 * it, and only then keeps it, stores the system proxy seen and closes.
 */
#include "settings/DlgProxy.h"
#include "resources/ResourceIds.h"

#include "platform/MessageBox.h"
#include "platform/ProfileStore.h"
#include "platform/SystemProxy.h"

#include <QComboBox>
#include <QLineEdit>

namespace ft {

namespace {
// Section of the common settings file holding the system proxy last seen, kept apart from the
// record.
constexpr const char* kSection = "Proxy";
} // namespace

CDlgProxy::CDlgProxy(const CProxySettings& record, std::string commonIni, IMessageBox& messages, QWidget* parent)
    : CDialogBase(ids::kDialogProxy, parent), m_record(record), m_strCommonIni(std::move(commonIni)),
      m_messages(messages)
{
    // Runs before the signals are connected, so setting the combo indexes does not call the
    // handlers; OnInitDialog applies the rules itself at its end.
    OnInitDialog();
    connect(ControlAs<QComboBox>(kType), &QComboBox::currentIndexChanged, this, [this] { ApplyConnectionType(); });
    connect(ControlAs<QComboBox>(kCredentialMode), &QComboBox::currentIndexChanged, this,
            [this] { ApplyCredentialMode(); });
}

CDlgProxy::~CDlgProxy() = default;

void CDlgProxy::OnInitDialog()
{
    m_strPreConAddr = profile::GetString(m_strCommonIni, kSection, "PreConAddr");
    m_strPreConPort = profile::GetString(m_strCommonIni, kSection, "PreConPort");
    ControlAs<QComboBox>(kType)->setCurrentIndex(static_cast<int>(m_record.m_nType));
    ControlAs<QComboBox>(kCredentialMode)->setCurrentIndex(m_record.m_nUsePwd);
    SetControlText(kAddress, m_record.m_strAddress);
    SetControlText(kPort, m_record.m_strPort);
    SetControlText(kUser, m_record.m_strUsername);
    SetControlText(kPassword, m_record.m_strPassword);
    ApplyConnectionType();
}

void CDlgProxy::ApplyCredentialMode()
{
    // Index 1 means the user name and password are typed in; any other index disables both fields.
    const bool manual = ControlAs<QComboBox>(kCredentialMode)->currentIndex() == 1;
    EnableControl(kUser, manual);
    EnableControl(kPassword, manual);
}

void CDlgProxy::ApplyConnectionType()
{
    auto* address = ControlAs<QLineEdit>(kAddress);
    auto* port = ControlAs<QLineEdit>(kPort);
    switch (ControlAs<QComboBox>(kType)->currentIndex()) {
    // Direct connection: every proxy control is disabled, the credentials whatever their mode.
    case 0:
        for (int id : {int(kAddress), int(kPort), int(kReload), int(kCredentialMode), int(kUser), int(kPassword)})
            EnableControl(id, false);
        break;
    case 1:
        for (int id : {int(kAddress), int(kPort), int(kReload), int(kCredentialMode)})
            EnableControl(id, true);
        ApplyCredentialMode();
        // The system proxy replaces whatever address and port were shown; switching on to index 2
        // leaves that text as an editable start.
        SetControlText(kAddress, m_strPreConAddr);
        SetControlText(kPort, m_strPreConPort);
        address->setReadOnly(true);
        port->setReadOnly(true);
        break;
    // Proxy given by hand: address and port become editable, and Reload, which only reads the
    // system's proxy, is disabled.
    case 2:
        EnableControl(kAddress, true);
        EnableControl(kPort, true);
        EnableControl(kReload, false);
        EnableControl(kCredentialMode, true);
        ApplyCredentialMode();
        address->setReadOnly(false);
        port->setReadOnly(false);
        break;
    default:
        break;
    }
}

void CDlgProxy::Reload()
{
    // The proxy a fetch from the update site would take: the rule depends on its scheme and host.
    std::string site = profile::GetString(m_strCommonIni, "Config", "RPL_URL");
    if (site.find("://") == std::string::npos)
        site = "http://" + site;
    std::string server;
    // When the system proxy cannot be read, the shown and remembered values stay as they were.
    if (!ReadSystemProxyServer(site, server))
        return;
    SplitProxyServer(server, m_strPreConAddr, m_strPreConPort);
    SetControlText(kAddress, m_strPreConAddr);
    SetControlText(kPort, m_strPreConPort);
}

void CDlgProxy::OnOK()
{
    CProxySettings edited;
    edited.m_nType = static_cast<ProxyType>(ControlAs<QComboBox>(kType)->currentIndex());
    edited.m_nUsePwd = ControlAs<QComboBox>(kCredentialMode)->currentIndex();
    edited.m_strAddress = ControlText(kAddress);
    edited.m_strPassword = ControlText(kPassword);
    edited.m_strPort = ControlText(kPort);
    edited.m_strUsername = ControlText(kUser);
    // Credentials the settings file cannot hold would be lost silently: say so and stay open.
    if (!edited.WriteProxySettings(m_strCommonIni)) {
        m_messages.Show("The user name or password contains characters that cannot be stored in the settings.",
                        "Freshtrack", kMbIconExclamation);
        return;
    }
    // The system proxy seen is written only once the record was stored, so a refused save leaves
    // both unchanged.
    m_record = edited;
    profile::WriteString(m_strCommonIni, kSection, "PreConAddr", m_strPreConAddr);
    profile::WriteString(m_strCommonIni, kSection, "PreConPort", m_strPreConPort);
    accept();
}

void CDlgProxy::OnCommand(int id)
{
    // Id 1 is the OK button's command; every other id goes to the base dialog.
    if (id == kReload)
        Reload();
    else if (id == 1)
        OnOK();
    else
        CDialogBase::OnCommand(id);
}

} // namespace ft
