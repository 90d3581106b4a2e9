#pragma once
#include "config/ProxySettings.h"
#include "config/SourceConfig.h"

#include <cstdint>
#include <string>

namespace ft {

class ICredentialPrompt;
class IMessageBox;

// Limits a hostile or broken server cannot talk a transfer out of (section "Config" of the
// common profile). A value of 0 or below, or none, means the default; values are read as the
// profile's signed 32-bit integers.
constexpr const char* kMaxInfoFileSizeKey = "MaxInfoFileSize";   // bytes of one update-information file
constexpr const char* kInfoFetchTimeoutKey = "InfoFetchTimeout"; // seconds for one such fetch, all told
constexpr const char* kMinDownloadRateKey = "MinDownloadRate";   // bytes per second an installer must average
constexpr const char* kMinRateWindowKey = "MinRateWindow";       // seconds over which that average is taken
// Megabytes (MiB) an installer download may have when its Size gives no number: a value in
// bytes could not reach the sizes of real installers within the profile's 32-bit numbers.
constexpr const char* kMaxInstallerSizeKey = "MaxInstallerSize";
constexpr std::uint64_t kDefaultMaxInfoFileSize = 32u * 1024 * 1024;
constexpr std::uint32_t kDefaultInfoFetchTimeout = 120;
constexpr std::uint32_t kDefaultMinDownloadRate = 1024;
constexpr std::uint32_t kDefaultMinRateWindow = 60;
constexpr std::uint32_t kDefaultMaxInstallerSizeMb = 8192;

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
    std::uint64_t maxInfoFileSize = kDefaultMaxInfoFileSize;
    std::uint32_t infoFetchTimeoutSeconds = kDefaultInfoFetchTimeout;
    std::uint32_t minDownloadRate = kDefaultMinDownloadRate;
    std::uint32_t minRateWindowSeconds = kDefaultMinRateWindow;
    // MaxInstallerSize, in megabytes as the profile gives it.
    std::uint32_t maxInstallerSizeMb = kDefaultMaxInstallerSizeMb;
    std::string workDir;
    ICredentialPrompt* prompt = nullptr;
    IMessageBox* messages = nullptr;

    bool IsUseLocal() const override { return useLocal; }
    void GetSourceBase(std::string& base) const override { base = useLocal ? rplPath : rplUrl; }
    std::string GetWorkDir() const override { return workDir; }
};

} // namespace ft
