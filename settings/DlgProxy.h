#pragma once
#include "config/ProxySettings.h"
#include "gui/DialogBase.h"

#include <string>

namespace ft {

class IMessageBox;

// Edits how the update site is reached: directly, through the system's proxy, or through one
// given by hand, and which credentials are offered. Saves to the settings file on OK; the
// caller hands the saved record on to whoever uses it.
class CDlgProxy : public CDialogBase {
public:
    CDlgProxy(const CProxySettings& record, std::string commonIni, IMessageBox& messages, QWidget* parent = nullptr);
    ~CDlgProxy() override;

    // The record as shown when the dialog opened, or as saved by OK.
    const CProxySettings& Record() const { return m_record; }

    enum Id {
        kType = 1000,
        kAddress = 1001,
        kPort = 1002,
        kUser = 1003,
        kPassword = 1004,
        kCredentialMode = 1005,
        kReload = 1011
    };

    const std::string& PreConAddr() const { return m_strPreConAddr; }
    const std::string& PreConPort() const { return m_strPreConPort; }

protected:
    void OnCommand(int id) override;

private:
    void OnInitDialog();
    void ApplyConnectionType();
    void ApplyCredentialMode();
    void Reload();
    void OnOK();

    CProxySettings m_record;
    std::string m_strCommonIni;
    IMessageBox& m_messages;
    std::string m_strPreConAddr;
    std::string m_strPreConPort;
};

} // namespace ft
