#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace ft {

// The version record embedded in an executable file (its ".ftversion" section), read back from
// the file by path: string values per language and code page, addressed like
// "\StringFileInfo\041103A4\FileVersion".
class CVersionInfo {
public:
    explicit CVersionInfo(const std::string& path);
    ~CVersionInfo();
    CVersionInfo(const CVersionInfo&) = delete;
    CVersionInfo& operator=(const CVersionInfo&) = delete;

    // The named value for the first language of the translation table, or empty.
    std::string GetString(const std::string& name) const;
    // Looks a value up by its full query path.
    bool Query(const std::string& path, std::string& value) const;

    const char* m_pFixed = nullptr; // the record's root block, or null
    std::uint32_t m_dwLangCodePage = 0;
    std::uint32_t m_dwHandle = 0;
    std::uint32_t m_dwSize = 0; // 0 when the file has no record
    std::unique_ptr<char[]> m_pData;
};

// Reads the bytes of a named ELF section of a file; false when the file has none.
bool ReadElfSection(const std::string& path, const std::string& name, std::string& bytes);

} // namespace ft
