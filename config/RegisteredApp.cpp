/*
 * Loads one registration section through CProfileSection and updates its counts and enable flag.
 * The count setters change the cached value and write it, while SetUpdatesEnable only writes.
 */
#include "config/RegisteredApp.h"

#include "platform/ProfileStore.h"

namespace ft {

CRegisteredApp::~CRegisteredApp() = default;

bool CRegisteredApp::LoadApp(const std::string& section, const std::string& file)
{
    // One ReadScope covers Open and every read after it.
    profile::ReadScope scope(file);
    // The fields are read even when Open fails, so a section without Version still has its name
    // and counts filled.
    bool ok = Open(section, file);
    m_strName = ReadString("Name");
    m_strRplId = ReadString("RPL_ID");
    m_nUpdatesAvailable = ReadInt("UpdatesAvailable", 0);
    m_nMandatoryUpdates = ReadInt("MandatoryUpdates", 0);
    m_strUpdatesEnable = ReadString("UpdatesEnable");
    return ok;
}

bool CRegisteredApp::SetUpdatesEnable(const std::string& value) const
{
    return WriteString("UpdatesEnable", value);
}

bool CRegisteredApp::SetUpdatesAvailable(std::uint32_t count)
{
    m_nUpdatesAvailable = count;
    return WriteInt("UpdatesAvailable", count);
}

bool CRegisteredApp::SetMandatoryUpdates(std::uint32_t count)
{
    m_nMandatoryUpdates = count;
    return WriteInt("MandatoryUpdates", count);
}

bool CRegisteredApp::SetUpdateCounts(std::uint32_t available, std::uint32_t mandatory)
{
    m_nUpdatesAvailable = available;
    m_nMandatoryUpdates = mandatory;
    // The cached counts are set before writing and stay set if a write fails; the writes stop at
    // the first failure, and Commit runs only when both were staged.
    profile::Transaction tx(GetFile());
    return tx.WriteInt(GetSection(), "UpdatesAvailable", available)
        && tx.WriteInt(GetSection(), "MandatoryUpdates", mandatory) && tx.Commit();
}

} // namespace ft
