#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ft {

// A parsed profile (INI) file, held in its on-disk bytes (CP932). Names match without regard
// to ASCII case; the first matching section, and the first matching key in it, win.
// Instances are immutable once parsed; edits produce new file content.
//
// The index is small next to the text: 12 bytes per section header, 4 per key of the first
// section of each name (the keys of later ones are never read), and a hash table of the
// first sections; names, keys and values are found in the text when asked for.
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

    // The values of many keys of one section in one pass over its entries: values[i] is what
    // FindIn(sectionIndex, keys[i]) gives (the first entry of that key, letter case aside).
    void ReadKeys(long sectionIndex, const std::string_view* keys, std::size_t count,
                  std::optional<std::string_view>* values) const;

    // Every header's name, in file order, a name as often as it heads a section.
    std::vector<std::string_view> SectionNames() const;
    // The indices of the sections a lookup can reach (each name's first), in file order, and
    // the name of one.
    std::vector<long> DistinctSections() const;
    std::string_view SectionName(long sectionIndex) const;
    // The names a lookup can reach: each name once, where its first section stands.
    std::vector<std::string_view> DistinctSectionNames() const;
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
    struct Section {
        std::uint32_t nameOffset;
        // The name's length, with kRepeated set for a name that headed a section before.
        std::uint32_t nameLength;
        // This section's keys are [firstEntry, next section's firstEntry); none for a section
        // whose name came before.
        std::uint32_t firstEntry;
    };

    static constexpr std::uint32_t kRepeated = 0x80000000u;

    void Parse();
    std::string_view Name(std::uint32_t section) const;
    std::uint32_t EntryEnd(std::uint32_t section) const;
    // An entry's key, and the value after the '=' at `eq`, trimmed and unquoted.
    std::string_view Key(std::uint32_t entry) const;
    std::string_view ValueAfter(std::size_t eq) const;
    long FindSection(std::string_view name) const;
    // The first entry of that key there, and where its '=' stands.
    long FindEntry(std::uint32_t section, std::string_view key, std::size_t* equals = nullptr) const;
    // Adds a section to the table when its name is new there; false when it was known.
    bool Register(std::uint32_t section);
    void Grow();

    // Line arithmetic on the content: where the line holding `pos` starts, where its text ends
    // (before CR LF, LF, or a CR at the end of the file) and where the next line starts.
    std::size_t LineBegin(std::size_t pos) const;
    std::size_t TextEnd(std::size_t lineBegin) const;
    std::size_t NextLine(std::size_t lineBegin) const;
    // Where the lines of a section end: the start of the next header line or the content's end.
    std::size_t SectionEnd(std::uint32_t section) const;
    std::string Splice(std::size_t from, std::size_t to, std::string_view insert) const;

    std::string m_content;
    bool m_crlf = true;
    std::vector<Section> m_sections;
    // Offsets of the keys, in file order.
    std::vector<std::uint32_t> m_entries;
    // Open addressing over the folded names of first sections: section index + 1, 0 when free.
    std::vector<std::uint32_t> m_table;
    std::size_t m_distinct = 0;
};

// Line rules shared by the parser and the profile store's transactions: the position of the
// first ']' that is a character of its own (not the second byte of a double-byte character),
// and a value without the matching quotes that wholly enclose it.
std::size_t FindClosingBracket(std::string_view s);
std::string_view Unquote(std::string_view v);

} // namespace ft
