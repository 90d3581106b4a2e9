/*
 * Wraps named-section profile files over the profile store. CProfileFile lists its distinct
 * section names once, when it is built. CProfileSection keeps a section and file name and forwards
 * each read and write to the store with them. The free functions list sections and keys, or copy
 * values between files. CopySection stages every key of a section in one Transaction on the
 * destination and then commits, so the destination is rewritten once.
 */
#include "config/ProfileFile.h"

#include "platform/ProfileStore.h"

namespace ft {

CProfileFile::CProfileFile(const std::string& path) : m_strPath(path)
{
    // A name listed twice is one section: every lookup reads the first, so the second must not
    // count as another tool, item or product.
    if (!m_strPath.empty())
        m_arrSections = profile::DistinctSectionNames(m_strPath);
}

CProfileFile::~CProfileFile() = default;

// Reads the file again through ListSections rather than DistinctSectionNames, so it shows later
// changes and never reuses m_arrSections.
void CProfileFile::ListSectionsInto(std::vector<std::string>& names) const
{
    ListSections(m_strPath, names);
}

CProfileSection::~CProfileSection() = default;

// The names are stored before Version is read because ReadString uses them; on false the object
// still holds both names and an empty version.
bool CProfileSection::Open(const std::string& section, const std::string& file)
{
    m_strSection = section;
    m_strFile = file;
    m_strVersion = ReadString("Version");
    return !m_strVersion.empty();
}

std::string CProfileSection::ReadString(const std::string& key) const
{
    return profile::GetString(m_strFile, m_strSection, key);
}

std::uint32_t CProfileSection::ReadInt(const std::string& key, std::uint32_t defaultValue) const
{
    return profile::GetInt(m_strFile, m_strSection, key, defaultValue);
}

bool CProfileSection::WriteString(const std::string& key, const std::string& value) const
{
    return profile::WriteString(m_strFile, m_strSection, key, value);
}

bool CProfileSection::WriteInt(const std::string& key, std::uint32_t value) const
{
    return profile::WriteInt(m_strFile, m_strSection, key, value);
}

void ListSections(const std::string& file, std::vector<std::string>& names)
{
    // Appends without clearing `names`; the strings are moved out of the temporary list.
    for (std::string& name : profile::SectionNames(file))
        names.push_back(std::move(name));
}

void ListKeys(const std::string& file, const std::string& section, std::vector<std::string>& names)
{
    for (std::string& name : profile::KeyNames(file, section))
        names.push_back(std::move(name));
}

bool CopyKey(const std::string& destination, const std::string& source, const std::string& section,
             const std::string& key, const std::string* defaultValue)
{
    // An absent key with a null defaultValue gives an empty string, which is still written, so the
    // destination gains the key.
    std::string value = profile::GetString(source, section, key, defaultValue ? *defaultValue : std::string());
    return profile::WriteString(destination, section, key, value);
}

bool CopyKey(profile::Transaction& destination, const std::string& source, const std::string& section,
             const std::string& key, const std::string* defaultValue)
{
    std::string value = profile::GetString(source, section, key, defaultValue ? *defaultValue : std::string());
    return destination.WriteString(section, key, value);
}

bool CopySection(const std::string& destination, const std::string& source, const std::string& section)
{
    profile::Transaction tx(destination);
    // The commit call comes first in the &&, so it runs even when a key failed; the result is true
    // only if staging and commit both succeeded.
    bool ok = CopySection(tx, source, section);
    // A key that could not be stored is reported, not a reason to drop the others.
    return tx.CommitSkippingFailed() && ok;
}

bool CopySection(profile::Transaction& destination, const std::string& source, const std::string& section)
{
    // Every key from one copy of the source.
    profile::ReadScope scope(source);
    std::vector<std::string> keys;
    ListKeys(source, section, keys);
    bool ok = true;
    for (const std::string& key : keys)
        ok = CopyKey(destination, source, section, key) && ok;
    return ok;
}

} // namespace ft
