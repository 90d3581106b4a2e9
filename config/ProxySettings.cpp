/*
 * Reads and writes the Proxy section of the common profile, with the user name and password
 * scrambled on disk. Both directions take the key from ScrambleKey, convert it with ToDiskKey and
 * run the text through CStreamCipher. Writing converts UTF-8 to CP932, transforms it and encodes
 * it as hex. Reading decodes the hex, transforms again and converts back to UTF-8, because
 * Transform with the same key undoes itself.
 */
#include "config/ProxySettings.h"

#include "config/StreamCipher.h"
#include "platform/ProfileStore.h"
#include "platform/TextCodec.h"

namespace ft {

namespace {
constexpr const char* kSection = "Proxy";

// Used on both the write and read paths, so both key the cipher with the same bytes.
std::string ToDiskKey(const std::string& key)
{
    std::string bytes;
    // The key is compared as bytes; an unconvertible key is used as given.
    return Utf8ToCp932(key, bytes) ? bytes : key;
}
} // namespace

CProxySettings::~CProxySettings() = default;

std::string CProxySettings::ScrambleKey(const std::string& commonIni)
{
    std::string key = profile::GetString(commonIni, "Config", "ScrambleKey");
    // An empty key would leave the credentials unscrambled: treat it as not configured.
    return key.empty() ? std::string(kDefaultScrambleKey) : key;
}

bool ScrambleToHex(const std::string& key, const std::string& clearUtf8, std::string& hex)
{
    std::string bytes;
    // Fails before `hex` is touched, leaving the caller's output unchanged.
    if (!Utf8ToCp932(clearUtf8, bytes))
        return false;
    CStreamCipher cipher;
    cipher.Transform(ToDiskKey(key), bytes);
    cipher.EncodeHex(bytes);
    hex = std::move(bytes);
    return true;
}

std::string UnscrambleFromHex(const std::string& key, const std::string& hex)
{
    std::string bytes = hex;
    CStreamCipher cipher;
    cipher.DecodeHex(bytes); // result unused: undecodable text is transformed as read
    cipher.Transform(ToDiskKey(key), bytes);
    return Cp932ToUtf8(bytes);
}

void CProxySettings::ReadProxySettings(const std::string& commonIni)
{
    // GetInt gives an unsigned value; the cast through int32 keeps a stored negative number as
    // that signed value in the enum.
    m_nType = static_cast<ProxyType>(static_cast<std::int32_t>(profile::GetInt(commonIni, kSection, "Type", 0)));
    m_nUsePwd = static_cast<std::int32_t>(profile::GetInt(commonIni, kSection, "UsePwd", 0));
    m_strAddress = profile::GetString(commonIni, kSection, "Address");
    m_strPort = profile::GetString(commonIni, kSection, "Port");
    // The key is read once and used for both credentials.
    std::string key = ScrambleKey(commonIni);
    m_strPassword = UnscrambleFromHex(key, profile::GetString(commonIni, kSection, "Password"));
    m_strUsername = UnscrambleFromHex(key, profile::GetString(commonIni, kSection, "Username"));
}

bool CProxySettings::WriteProxySettings(const std::string& commonIni) const
{
    std::string key = ScrambleKey(commonIni);
    std::string password, username;
    // Both values are scrambled before anything is written, so a value CP932 cannot hold leaves
    // the whole section untouched.
    if (!ScrambleToHex(key, m_strPassword, password) || !ScrambleToHex(key, m_strUsername, username))
        return false;
    // Each write comes before && ok, so it runs even after an earlier one fails; the result is
    // false if any write failed.
    bool ok = profile::WriteInt(commonIni, kSection, "Type", static_cast<std::uint32_t>(m_nType));
    ok = profile::WriteInt(commonIni, kSection, "UsePwd", static_cast<std::uint32_t>(m_nUsePwd)) && ok;
    ok = profile::WriteString(commonIni, kSection, "Address", m_strAddress) && ok;
    ok = profile::WriteString(commonIni, kSection, "Port", m_strPort) && ok;
    ok = profile::WriteString(commonIni, kSection, "Password", password) && ok;
    ok = profile::WriteString(commonIni, kSection, "Username", username) && ok;
    return ok;
}

} // namespace ft
