#pragma once
#include <cstdint>
#include <string>

namespace ft {

// The value the scrambling key setting has when absent.
inline constexpr const char* kDefaultScrambleKey = "3B9E0C7A-51D2-4E86-A0F4-7C12D98B6E53";

// Values of Type (section Proxy), in the order of the proxy dialog's list. A stored value outside
// them is kept as read: no session is opened for it, and the transfer says so.
enum class ProxyType : std::int32_t {
    Direct = 0, // connect directly
    System = 1, // the system's own settings (the proxy environment variables)
    Manual = 2, // the proxy in m_strAddress and m_strPort
};

// How the update site is reached, kept in section Proxy of the common settings profile. The
// user name and password are held in clear in memory and stored scrambled. The state of a
// running fetch is kept per transfer (TransferRegistry), not here, so that two transfers on
// different threads never share a cancel flag or a progress hook.
class CProxySettings {
public:
    CProxySettings() = default;
    virtual ~CProxySettings();

    void ReadProxySettings(const std::string& commonIni);
    // False, with nothing written, when the user name or password cannot be stored in the
    // file's code page.
    bool WriteProxySettings(const std::string& commonIni) const;

    // The key the credentials are scrambled with: Config/ScrambleKey, the built-in value when
    // the setting is absent or empty.
    static std::string ScrambleKey(const std::string& commonIni);

    std::string m_strAddress;
    std::string m_strPort;
    std::string m_strUsername;
    std::string m_strPassword;
    ProxyType m_nType = ProxyType::Direct;
    std::int32_t m_nUsePwd = 0;
};

// Scrambles UTF-8 text as stored: CP932 bytes, transformed, as lower-case hexadecimal.
// False when CP932 cannot hold the text.
bool ScrambleToHex(const std::string& key, const std::string& clearUtf8, std::string& hex);
// The reverse; a value that is not valid hexadecimal is transformed as read.
std::string UnscrambleFromHex(const std::string& key, const std::string& hex);

} // namespace ft
