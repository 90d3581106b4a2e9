#pragma once
#include "config/ProfileFile.h"

#include <cstdint>
#include <string>

namespace ft {

// One registration in FRC.DAT; the section name is the installation folder, which is the key
// the whole program names an application by.
class CRegisteredApp : public CProfileSection {
public:
    CRegisteredApp() = default;
    ~CRegisteredApp() override;

    // True only when the section has a non-empty Version.
    bool LoadApp(const std::string& section, const std::string& file);

    const std::string& GetName() const { return m_strName; }
    const std::string& GetRplId() const { return m_strRplId; }
    const std::string& GetUpdatesEnable() const { return m_strUpdatesEnable; }
    std::uint32_t GetUpdatesAvailable() const { return m_nUpdatesAvailable; }
    std::uint32_t GetMandatoryUpdates() const { return m_nMandatoryUpdates; }

    // Only the exact text "False" disables an application.
    bool IsEnabled() const { return m_strUpdatesEnable != "False"; }
    // Writes the key; the loaded record keeps its value until the next LoadApp.
    bool SetUpdatesEnable(const std::string& value) const;
    bool SetUpdatesAvailable(std::uint32_t count);
    bool SetMandatoryUpdates(std::uint32_t count);
    // Both counts a check found, in one rewrite of the file.
    bool SetUpdateCounts(std::uint32_t available, std::uint32_t mandatory);

private:
    std::string m_strUpdatesEnable;
    std::string m_strName;
    std::string m_strRplId;
    std::uint32_t m_nMandatoryUpdates = 0;
    std::uint32_t m_nUpdatesAvailable = 0;
};

} // namespace ft
