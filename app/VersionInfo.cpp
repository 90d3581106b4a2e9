/*
 * Reads a version record stored in a ".ftversion" section of a 64-bit ELF file and looks up values
 * in it. ReadElfSection parses the ELF header and section table, checks each offset and size
 * against the file size, and returns the named section's bytes. CVersionInfo keeps the record only
 * when it begins with the magic line, then reads the translation entry to choose the language and
 * code page that GetString uses. Query scans the record as text lines of the form "path=value".
 */
#include "app/VersionInfo.h"

#include "resources/StringFormat.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <vector>

namespace ft {

namespace {

constexpr const char* kSection = ".ftversion";
constexpr const char* kMagic = "FTVERSION 1\n";

// Seeks and reads `count` raw objects of T; it succeeds only when the full byte count arrived, so
// a file that is too short gives false.
template <class T>
bool ReadAt(std::ifstream& in, std::uint64_t offset, T* out, std::size_t count = 1)
{
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(sizeof(T) * count));
    return static_cast<std::size_t>(in.gcount()) == sizeof(T) * count;
}

} // namespace

bool ReadElfSection(const std::string& path, const std::string& name, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The file size bounds every offset and size read later.
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<std::uint64_t>(in.tellg());
    Elf64_Ehdr eh{};
    // Only 64-bit ELF files with the standard section-header size pass, and the name-table index
    // must lie within the section count.
    if (!ReadAt(in, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64
        || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum)
        return false;
    // Every offset and size comes from the file: check it against the file before use.
    if (eh.e_shoff > fileSize || eh.e_shnum > (fileSize - eh.e_shoff) / sizeof(Elf64_Shdr))
        return false;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(in, eh.e_shoff, sections.data(), sections.size()))
        return false;
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    // The name table must lie inside the file and is capped at 16 MiB (1 << 24).
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > (1u << 24))
        return false;
    std::string table(names.sh_size, '\0');
    if (!ReadAt(in, names.sh_offset, table.data(), table.size()))
        return false;
    for (const Elf64_Shdr& s : sections) {
        // sh_name must index into the table; strcmp stops at the first NUL, so names compare as C
        // strings.
        if (s.sh_name >= table.size() || std::strcmp(table.c_str() + s.sh_name, name.c_str()) != 0)
            continue;
        // The first section with the name decides the result: a NOBITS section, one outside the
        // file, or one over 1 MiB fails instead of the search going on.
        if (s.sh_type == SHT_NOBITS || s.sh_offset > fileSize || s.sh_size > fileSize - s.sh_offset
            || s.sh_size > (1u << 20))
            return false;
        bytes.assign(s.sh_size, '\0');
        return ReadAt(in, s.sh_offset, bytes.data(), bytes.size());
    }
    return false;
}

CVersionInfo::CVersionInfo(const std::string& path)
{
    std::string record;
    // rfind with position 0 is a prefix test. Without a record, every member keeps its zero or
    // null value, and later queries fail.
    if (!ReadElfSection(path, kSection, record) || record.rfind(kMagic, 0) != 0)
        return;
    m_dwSize = static_cast<std::uint32_t>(record.size());
    // The copy gets a trailing NUL, so m_pFixed points at a terminated string.
    m_pData = std::make_unique<char[]>(record.size() + 1);
    std::memcpy(m_pData.get(), record.data(), record.size());
    m_pData[record.size()] = '\0';
    m_pFixed = m_pData.get();
    std::string translation;
    // The translation value must be exactly eight characters and is parsed as hex; otherwise
    // m_dwLangCodePage stays 0.
    if (Query("\\VarFileInfo\\Translation", translation) && translation.size() == 8) {
        // Language in the high word, code page in the low word.
        m_dwLangCodePage = static_cast<std::uint32_t>(std::stoul(translation, nullptr, 16));
    }
}

CVersionInfo::~CVersionInfo() = default;

bool CVersionInfo::Query(const std::string& path, std::string& value) const
{
    if (!m_pData)
        return false;
    const std::string text(m_pData.get(), m_dwSize);
    // Lines are split on '\n', and the last line may lack one; the first matching line wins.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // The whole path must be followed by '=', so the path "\A\B" does not match the line
        // "\A\BC=1".
        if (line.size() > path.size() && line.compare(0, path.size(), path) == 0 && line[path.size()] == '=') {
            value.assign(line.substr(path.size() + 1));
            return true;
        }
        pos = end + 1;
    }
    return false;
}

std::string CVersionInfo::GetString(const std::string& name) const
{
    std::string value;
    // %08lX writes the value as eight uppercase hex digits: 0x12AB34CD yields
    // "\StringFileInfo\12AB34CD\" followed by the name.
    const std::string path =
        FormatText("\\StringFileInfo\\%08lX\\%s", static_cast<unsigned long>(m_dwLangCodePage), name.c_str());
    return Query(path, value) ? value : std::string();
}

} // namespace ft
