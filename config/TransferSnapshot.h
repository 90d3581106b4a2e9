#pragma once
#include "config/ProxySettings.h"
#include "config/SourceConfig.h"

#include <cstdint>
#include <string>

namespace ft {

class ICredentialPrompt;
class IMessageBox;

// What one transfer reads of the application state, copied when it starts. The settings and
// proxy dialogs change that state on the dialog thread while transfers run on workers; a
// transfer that read it as it went could reach one proxy and offer another's credentials, or
// name a file with one RPL_URL and fetch it from another.
struct TransferSnapshot : public ISourceConfig {
    CProxySettings proxy;
    std::string rplUrl;
    std::string rplPath;
    bool useLocal = false;
    // Seconds after a connection failure during which no new transfer starts.
    std::uint32_t ftpTimeoutSeconds = 30;
    std::string workDir;
    ICredentialPrompt* prompt = nullptr;
    IMessageBox* messages = nullptr;

    bool IsUseLocal() const override { return useLocal; }
    void GetSourceBase(std::string& base) const override { base = useLocal ? rplPath : rplUrl; }
    std::string GetWorkDir() const override { return workDir; }
};

} // namespace ft
