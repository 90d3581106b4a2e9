#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ft {

// A parsed profile (INI) file, held in its on-disk bytes (CP932). Names match without regard
// to ASCII case; the first matching section, and the first matching key in it, win.
// Instances are immutable once parsed; edits produce new file content.
class IniDocument {
public:
    explicit IniDocument(std::string content);
    // Names and values are views into the content, so the object stays where it was built.
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    // Index of the first section of that name, or -1; with FindIn, a reader of many keys of one
    // section looks the section up once.
    long SectionIndex(std::string_view section) const;
    // The value of the first `key` there, trimmed and unquoted; nullopt when absent. Names are
    // CP932 bytes.
    std::optional<std::string_view> FindIn(long sectionIndex, std::string_view key) const;

    std::vector<std::string_view> SectionNames() const;
    // Key names of the first section of that name, in file order; empty when absent.
    std::vector<std::string_view> KeyNames(std::string_view section) const;
    bool HasSection(std::string_view section) const;

    const std::string& Content() const { return m_content; }
    // The line end a rewrite keeps: the file's own, CR LF for new or single-line files.
    std::string_view LineEnd() const { return m_crlf ? "\r\n" : "\n"; }

    // Edits return the new file content, or nullopt when nothing changes.
    std::optional<std::string> WithValue(std::string_view section, std::string_view key, std::string_view value) const;
    std::optional<std::string> WithoutKey(std::string_view section, std::string_view key) const;
    std::optional<std::string> WithoutSection(std::string_view section) const;

    // Equality of names: ASCII letters without regard to case, double-byte characters exact.
    static bool NamesEqual(std::string_view a, std::string_view b);
    static std::string FoldName(std::string_view name);
    static std::string_view Trim(std::string_view s);

private:
    struct Line {
        std::uint32_t offset;
        std::uint32_t length; // without the line end
        std::uint32_t next;   // offset of the next line
    };
    struct Entry {
        std::string_view key;
        std::string_view value;
        std::uint32_t line;
    };
    struct Section {
        std::string_view name;
        std::uint32_t headerLine;
        std::uint32_t lineEnd; // first line after the section
        std::uint32_t entryBegin;
        std::uint32_t entryEnd;
    };

    void Parse();
    const Section* FindSection(std::string_view name) const;
    const Entry* FindEntry(const Section& s, std::string_view key) const;
    std::string Splice(std::uint32_t fromLine, std::uint32_t toLine, std::string_view insert) const;
    std::uint32_t LineStart(std::uint32_t line) const;

    std::string m_content;
    bool m_crlf = true;
    std::vector<Line> m_lines;
    std::vector<Entry> m_entries;
    std::vector<Section> m_sections;
    std::unordered_map<std::string, std::uint32_t> m_sectionIndex;
};

// Line rules shared by the parser and the profile store's transactions: the position of the
// first ']' that is a character of its own (not the second byte of a double-byte character),
// and a value without the matching quotes that wholly enclose it.
std::size_t FindClosingBracket(std::string_view s);
std::string_view Unquote(std::string_view v);

} // namespace ft
