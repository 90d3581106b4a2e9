#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ft {

namespace profile {
class Transaction;
}

// A profile file and the names of its sections, listed when the object is built, each name
// once (as lookups see it).
class CProfileFile {
public:
    explicit CProfileFile(const std::string& path);
    virtual ~CProfileFile();

    const std::vector<std::string>& GetSectionNames() const { return m_arrSections; }
    const std::string& GetPath() const { return m_strPath; }
    // Lists the sections of the stored path again, appending to `names`.
    void ListSectionsInto(std::vector<std::string>& names) const;

protected:
    std::vector<std::string> m_arrSections;
    std::string m_strPath;
};

// One section of a profile file.
class CProfileSection {
public:
    CProfileSection() = default;
    virtual ~CProfileSection();

    // Stores both names and reads `Version`; true when it is not empty.
    bool Open(const std::string& section, const std::string& file);

    std::string ReadString(const std::string& key) const;
    std::uint32_t ReadInt(const std::string& key, std::uint32_t defaultValue) const;
    bool WriteString(const std::string& key, const std::string& value) const;
    bool WriteInt(const std::string& key, std::uint32_t value) const;

    const std::string& GetFile() const { return m_strFile; }
    const std::string& GetSection() const { return m_strSection; }
    const std::string& GetVersion() const { return m_strVersion; }

protected:
    std::string m_strFile;
    std::string m_strSection;
    std::string m_strVersion;
};

// Appends every section name of `file`, in file order.
void ListSections(const std::string& file, std::vector<std::string>& names);
// Appends every key name of `section`, in file order.
void ListKeys(const std::string& file, const std::string& section, std::vector<std::string>& names);
// Copies one value from `source` to `destination`; an absent key is written as `defaultValue`
// (empty when none is given).
bool CopyKey(const std::string& destination, const std::string& source, const std::string& section,
             const std::string& key, const std::string* defaultValue = nullptr);
bool CopyKey(profile::Transaction& destination, const std::string& source, const std::string& section,
             const std::string& key, const std::string* defaultValue = nullptr);
// Copies every key of `section` in list order, in one rewrite of `destination`. A key that
// cannot be stored makes the result false; the others are copied all the same.
bool CopySection(const std::string& destination, const std::string& source, const std::string& section);
bool CopySection(profile::Transaction& destination, const std::string& source, const std::string& section);

} // namespace ft
