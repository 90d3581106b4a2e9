/*
 * Parses profile text once into a small index and answers lookups and edits from the original
 * bytes. Parse walks the lines and records each header's name offset and length. It records key
 * offsets only for sections whose name is new, and registers each new name in an open-addressing
 * table hashed on the case-folded name. Lookups go through FindSection (a table probe), then
 * FindEntry or ReadKeys (a scan of that section's entry range), and return views into m_content.
 * Edits leave the object unchanged: they build new content by splicing around line positions
 * derived from the same offsets.
 */
#include "platform/IniDocument.h"

#include "platform/TextCodec.h"

#include <algorithm>
#include <cstring>

namespace ft {

namespace {

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Position of the first ']' that is a character of its own, not the second byte of a
// double-byte character.
std::size_t FindClosingBracket(std::string_view s)
{
    // Steps by character, not by byte: a CP932 lead byte that has a byte after it skips that byte,
    // so a second byte equal to ']' is never taken as the bracket.
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (IsCp932LeadByte(c) && i + 1 < s.size()) {
            ++i;
            continue;
        }
        if (c == ']')
            return i;
    }
    return std::string_view::npos;
}

std::string_view Unquote(std::string_view v)
{
    // Only a matching pair is stripped, and only one layer: "abc" and 'abc' lose their quotes,
    // while "abc' and a lone quote stay as they are.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

IniDocument::IniDocument(std::string content) : m_content(std::move(content))
{
    Parse();
}

std::string_view IniDocument::Trim(std::string_view s)
{
    // Only spaces and tabs are trimmed; a CR or any other control byte stays in the text.
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool IniDocument::NamesEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The sizes are equal, so index i is valid on both sides. A double-byte pair must match
    // exactly, while single bytes match after folding A-Z to a-z, so "Font" equals "FONT".
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(a[i]);
        if (IsCp932LeadByte(c) && i + 1 < a.size()) {
            // Both sides have matched byte for byte up to here, so both are at a lead byte.
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
            ++i;
            continue;
        }
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

std::string IniDocument::FoldName(std::string_view name)
{
    std::string out(name);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The second byte of a pair may fall in the A-Z range, so it is skipped rather than
        // lowered, just as NamesEqual compares pairs unfolded.
        if (IsCp932LeadByte(static_cast<unsigned char>(out[i])) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        out[i] = LowerAscii(out[i]);
    }
    return out;
}

namespace {

// FNV-1a over the name as NamesEqual sees it: ASCII letters folded, double-byte characters as
// they are.
std::size_t HashName(std::string_view name)
{
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&](unsigned char b) { h = (h ^ b) * 1099511628211ull; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (IsCp932LeadByte(c) && i + 1 < name.size()) {
            mix(c);
            mix(static_cast<unsigned char>(name[++i]));
            continue;
        }
        mix(static_cast<unsigned char>(LowerAscii(static_cast<char>(c))));
    }
    // Callers keep only the low bits (hash & mask), so the high bits are folded down into them
    // first.
    return static_cast<std::size_t>(h ^ (h >> 29));
}

} // namespace

void IniDocument::Parse()
{
    const std::string& c = m_content;
    const std::string_view text(c);
    std::size_t firstLf = c.find('\n');
    // The line-end style is decided from the first LF only: CR LF, or no LF at all, selects CR LF,
    // and a bare LF selects LF, so "a\nb\r\n" counts as LF.
    m_crlf = firstLf == std::string::npos || (firstLf > 0 && c[firstLf - 1] == '\r');

    // Room for every header and key at once, counted from the characters they need, so that
    // no index is copied while it grows.
    const std::size_t lines = static_cast<std::size_t>(std::count(c.begin(), c.end(), '\n')) + 1;
    // Each header starts with '[' and each key line holds '=', and a line is at most one of
    // either, so the smaller of the two counts bounds each vector.
    m_sections.reserve(std::min(lines, static_cast<std::size_t>(std::count(c.begin(), c.end(), '['))));
    m_entries.reserve(std::min(lines, static_cast<std::size_t>(std::count(c.begin(), c.end(), '='))));

    // Whether the keys of the current section can ever be read: not when its name came before.
    bool keep = false;
    std::size_t pos = 0;
    while (pos < c.size()) {
        const void* lf = std::memchr(c.data() + pos, '\n', c.size() - pos);
        std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - c.data()) : c.size();
        std::size_t len = end - pos;
        // The line length stops before a CR that precedes the LF, so CR LF and LF lines trim
        // alike.
        if (len > 0 && c[end - 1] == '\r')
            --len;
        std::string_view line = Trim(text.substr(pos, len));
        // Moves to the next line before any continue below, so every path advances.
        pos = lf ? end + 1 : c.size();
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            std::string_view inner = line.substr(1);
            std::size_t close = FindClosingBracket(inner);
            // A header without ']' takes the rest of the line as its name; text after ']' is
            // dropped, so "[ Main ] x" gives "Main".
            std::string_view name = Trim(close == std::string_view::npos ? inner : inner.substr(0, close));
            auto index = static_cast<std::uint32_t>(m_sections.size());
            // The section is pushed before Register runs, because Register reads the name back
            // through Name(index).
            m_sections.push_back({static_cast<std::uint32_t>(name.data() - c.data()),
                                  static_cast<std::uint32_t>(name.size()),
                                  static_cast<std::uint32_t>(m_entries.size())});
            keep = Register(index);
            if (!keep)
                m_sections.back().nameLength |= kRepeated;
            continue;
        }
        // Key lines before the first header are skipped as well, because keep starts false.
        if (!keep)
            continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = Trim(line.substr(0, eq));
        if (key.empty())
            continue;
        // Only the key's offset is stored; its end, the '=' and the value are found again in the
        // text when asked for.
        m_entries.push_back(static_cast<std::uint32_t>(key.data() - c.data()));
    }
}

std::string_view IniDocument::Name(std::uint32_t section) const
{
    const Section& s = m_sections[section];
    return std::string_view(m_content).substr(s.nameOffset, s.nameLength & ~kRepeated);
}

std::uint32_t IniDocument::EntryEnd(std::uint32_t section) const
{
    // Entries are pushed in file order and each header records the entry count at that point, so a
    // section's entries end where the next section's begin.
    return section + 1 < m_sections.size() ? m_sections[section + 1].firstEntry
                                           : static_cast<std::uint32_t>(m_entries.size());
}

std::string_view IniDocument::Key(std::uint32_t entry) const
{
    // The key holds no '=' and its line has one after it.
    std::size_t begin = m_entries[entry];
    // The key holds no '=', so the first '=' after its start is the one on its own line.
    std::size_t eq = m_content.find('=', begin);
    std::size_t end = eq;
    while (end > begin && IsBlank(m_content[end - 1]))
        --end;
    return std::string_view(m_content).substr(begin, end - begin);
}

std::string_view IniDocument::ValueAfter(std::size_t eq) const
{
    std::size_t end = TextEnd(eq);
    // The value runs from just after '=' to the line's text end, with the CR excluded: "k = 'a b'
    // \r\n" gives a b.
    return Unquote(Trim(std::string_view(m_content).substr(eq + 1, end - eq - 1)));
}

bool IniDocument::Register(std::uint32_t section)
{
    // Grows before the table would pass half full, so a free slot always remains for probes to
    // stop at. The first call sees size 0 and grows to 16; sizes stay powers of two, so & mask
    // stands in for modulo.
    if ((m_distinct + 1) * 2 > m_table.size())
        Grow();
    std::string_view name = Name(section);
    const std::size_t mask = m_table.size() - 1;
    // Linear probing. A slot holds section index + 1, so 0 marks it free; a name that NamesEqual
    // matches is already known, and nothing is inserted.
    for (std::size_t i = HashName(name) & mask;; i = (i + 1) & mask) {
        if (m_table[i] == 0) {
            m_table[i] = section + 1;
            ++m_distinct;
            return true;
        }
        if (NamesEqual(Name(m_table[i] - 1), name))
            return false;
    }
}

void IniDocument::Grow()
{
    std::vector<std::uint32_t> old;
    old.swap(m_table);
    // Doubles the table and reinserts every occupied slot by rehashing its name; the stored values
    // stay the same, only their slots change.
    m_table.assign(std::max<std::size_t>(16, old.size() * 2), 0);
    const std::size_t mask = m_table.size() - 1;
    for (std::uint32_t slot : old) {
        if (slot == 0)
            continue;
        std::size_t i = HashName(Name(slot - 1)) & mask;
        while (m_table[i] != 0)
            i = (i + 1) & mask;
        m_table[i] = slot;
    }
}

long IniDocument::FindSection(std::string_view name) const
{
    // An empty table means no header was parsed; the mask below needs a nonzero size.
    if (m_table.empty())
        return -1;
    name = Trim(name);
    const std::size_t mask = m_table.size() - 1;
    for (std::size_t i = HashName(name) & mask; m_table[i] != 0; i = (i + 1) & mask)
        if (NamesEqual(Name(m_table[i] - 1), name))
            return static_cast<long>(m_table[i] - 1);
    return -1;
}

long IniDocument::FindEntry(std::uint32_t section, std::string_view key, std::size_t* equals) const
{
    key = Trim(key);
    // A key of the file holds neither; nor does it run into the next line.
    if (key.empty() || key.find_first_of("=\n") != std::string_view::npos)
        return -1;
    const std::string_view text(m_content);
    // A cheap first-letter check runs before the full NamesEqual comparison.
    const char first = LowerAscii(key.front());
    for (std::uint32_t e = m_sections[section].firstEntry, end = EntryEnd(section); e < end; ++e) {
        // Compared where it stands: the key matches when the text starts with it and only
        // blanks lie between it and the '='.
        const std::size_t at = m_entries[e];
        // The size check keeps substr inside the text. The blank-then-'=' test below stops "Font"
        // from matching the entry "FontSize=9".
        if (LowerAscii(text[at]) != first || text.size() - at < key.size()
            || !NamesEqual(text.substr(at, key.size()), key))
            continue;
        std::size_t i = at + key.size();
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i < text.size() && text[i] == '=') {
            if (equals)
                *equals = i;
            return static_cast<long>(e);
        }
    }
    return -1;
}

long IniDocument::SectionIndex(std::string_view section) const
{
    return FindSection(section);
}

std::optional<std::string_view> IniDocument::FindIn(long sectionIndex, std::string_view key) const
{
    // The -1 that SectionIndex returns for an absent section gives nullopt here.
    if (sectionIndex < 0 || static_cast<std::size_t>(sectionIndex) >= m_sections.size())
        return std::nullopt;
    std::size_t eq = 0;
    if (FindEntry(static_cast<std::uint32_t>(sectionIndex), key, &eq) < 0)
        return std::nullopt;
    return ValueAfter(eq);
}

bool IniDocument::HasSection(std::string_view section) const
{
    return FindSection(section) >= 0;
}

std::vector<std::string_view> IniDocument::SectionNames() const
{
    std::vector<std::string_view> names;
    names.reserve(m_sections.size());
    for (std::uint32_t s = 0; s < m_sections.size(); ++s)
        names.push_back(Name(s));
    return names;
}

std::vector<std::string_view> IniDocument::DistinctSectionNames() const
{
    std::vector<std::string_view> names;
    // m_distinct counts exactly the unflagged sections, because Register returns true once per new
    // name.
    names.reserve(m_distinct);
    for (std::uint32_t s = 0; s < m_sections.size(); ++s)
        if (!(m_sections[s].nameLength & kRepeated))
            names.push_back(Name(s));
    return names;
}

std::vector<long> IniDocument::DistinctSections() const
{
    std::vector<long> indices;
    indices.reserve(m_distinct);
    for (std::uint32_t s = 0; s < m_sections.size(); ++s)
        if (!(m_sections[s].nameLength & kRepeated))
            indices.push_back(static_cast<long>(s));
    return indices;
}

std::string_view IniDocument::SectionName(long sectionIndex) const
{
    if (sectionIndex < 0 || static_cast<std::size_t>(sectionIndex) >= m_sections.size())
        return {};
    return Name(static_cast<std::uint32_t>(sectionIndex));
}

void IniDocument::ReadKeys(long sectionIndex, const std::string_view* keys, std::size_t count,
                           std::optional<std::string_view>* values) const
{
    // All outputs are reset first, so a slot left empty means absent, even when the index is
    // invalid.
    for (std::size_t k = 0; k < count; ++k)
        values[k].reset();
    if (sectionIndex < 0 || static_cast<std::size_t>(sectionIndex) >= m_sections.size())
        return;
    const auto section = static_cast<std::uint32_t>(sectionIndex);
    const std::string_view text(m_content);
    std::size_t missing = count;
    // The scan stops once every key is filled. Entries are visited in file order and a filled slot
    // is never replaced, so the first matching entry wins, as it does in FindIn.
    for (std::uint32_t e = m_sections[section].firstEntry, end = EntryEnd(section); e < end && missing > 0; ++e) {
        // The entry's key runs to its line's first '=', blanks before it left out: FindEntry's
        // match (the key, then only blanks, then '=') is equality with it.
        const std::size_t at = m_entries[e];
        const std::size_t eq = m_content.find('=', at);
        std::size_t keyEnd = eq;
        while (keyEnd > at && IsBlank(text[keyEnd - 1]))
            --keyEnd;
        const std::string_view key = text.substr(at, keyEnd - at);
        const char first = LowerAscii(key.front());
        for (std::size_t k = 0; k < count; ++k) {
            // Size and first-letter checks discard most candidates before NamesEqual runs.
            if (values[k] || keys[k].size() != key.size() || LowerAscii(keys[k].front()) != first
                || !NamesEqual(key, keys[k]))
                continue;
            values[k] = ValueAfter(eq);
            --missing;
            break;
        }
    }
}

std::vector<std::string_view> IniDocument::KeyNames(std::string_view section) const
{
    std::vector<std::string_view> names;
    long s = FindSection(section);
    if (s >= 0)
        for (std::uint32_t e = m_sections[static_cast<std::size_t>(s)].firstEntry,
                           end = EntryEnd(static_cast<std::uint32_t>(s));
             e < end; ++e)
            names.push_back(Key(e));
    return names;
}

std::size_t IniDocument::LineBegin(std::size_t pos) const
{
    // Scans back to the previous LF; on the first line this gives 0.
    while (pos > 0 && m_content[pos - 1] != '\n')
        --pos;
    return pos;
}

std::size_t IniDocument::TextEnd(std::size_t lineBegin) const
{
    std::size_t end = m_content.find('\n', lineBegin);
    if (end == std::string::npos)
        end = m_content.size();
    // A CR before the LF, or a CR at the very end of the content, is left out of the line's text.
    if (end > lineBegin && m_content[end - 1] == '\r')
        --end;
    return end;
}

std::size_t IniDocument::NextLine(std::size_t lineBegin) const
{
    std::size_t lf = m_content.find('\n', lineBegin);
    // For a last line without LF, this gives the content size, which ends the loops that walk
    // lines.
    return lf == std::string::npos ? m_content.size() : lf + 1;
}

std::size_t IniDocument::SectionEnd(std::uint32_t section) const
{
    // Uses the start of the next header's line, not its name offset, so that header's '[' and
    // leading blanks belong to the next section.
    return section + 1 < m_sections.size() ? LineBegin(m_sections[section + 1].nameOffset) : m_content.size();
}

std::string IniDocument::Splice(std::size_t from, std::size_t to, std::string_view insert) const
{
    std::string out;
    // The extra 2 leave room for a line end that may be added below.
    out.reserve(m_content.size() + insert.size() + 2);
    out.append(m_content, 0, from);
    // A last line without a line end gets one before anything is placed after it; a lone CR,
    // which ends the line for the reader, is completed to CR LF so that it stays a line end.
    if (!insert.empty() && from == m_content.size() && from > 0 && m_content.back() != '\n')
        out.append(m_content.back() == '\r' ? std::string_view("\n") : LineEnd());
    out.append(insert);
    out.append(m_content, to, std::string::npos);
    return out;
}

std::optional<std::string> IniDocument::WithValue(std::string_view section, std::string_view key,
                                                  std::string_view value) const
{
    section = Trim(section);
    key = Trim(key);
    long s = FindSection(section);
    if (s < 0) {
        std::string add;
        // With Splice adding any missing final line end first, the new header follows one blank
        // line.
        if (!m_content.empty())
            add.append(LineEnd());
        add.append("[").append(section).append("]").append(LineEnd());
        add.append(key).append("=").append(value).append(LineEnd());
        return Splice(m_content.size(), m_content.size(), add);
    }
    const auto index = static_cast<std::uint32_t>(s);
    if (long e = FindEntry(index, key); e >= 0) {
        std::size_t begin = LineBegin(m_entries[static_cast<std::size_t>(e)]);
        std::size_t end = TextEnd(begin);
        std::string_view raw = std::string_view(m_content).substr(begin, end - begin);
        // Keep the key as the file spells it; only the value changes.
        std::size_t eq = raw.find('=');
        // The line is cut right after its first '=', so the key's spelling and the blanks around
        // it stay, and everything after it is replaced: "Key = old" with "new" becomes "Key =new".
        // An unchanged line gives nullopt.
        std::string line(raw.substr(0, eq + 1));
        line.append(value);
        if (std::string_view(line) == raw)
            return std::nullopt;
        std::string out;
        out.reserve(m_content.size() + value.size());
        out.append(m_content, 0, begin);
        out.append(line);
        // The text from `end` onward keeps the line's own CR LF or LF.
        out.append(m_content, end, std::string::npos);
        return out;
    }
    // Append after the section's last non-blank line, so blank lines before the next
    // section stay where they are.
    const std::size_t sectionEnd = SectionEnd(index);
    // Starts just after the header line, so a section holding only blank lines gets the key
    // directly under its header.
    std::size_t after = NextLine(LineBegin(m_sections[index].nameOffset));
    for (std::size_t line = after; line < sectionEnd; line = NextLine(line))
        if (!Trim(std::string_view(m_content).substr(line, TextEnd(line) - line)).empty())
            after = NextLine(line);
    std::string add;
    add.append(key).append("=").append(value).append(LineEnd());
    return Splice(after, after, add);
}

std::optional<std::string> IniDocument::WithoutKey(std::string_view section, std::string_view key) const
{
    long s = FindSection(section);
    long e = s >= 0 ? FindEntry(static_cast<std::uint32_t>(s), key) : -1;
    if (e < 0)
        return std::nullopt;
    std::size_t begin = LineBegin(m_entries[static_cast<std::size_t>(e)]);
    // Removes the whole line together with its line end.
    return Splice(begin, NextLine(begin), {});
}

std::optional<std::string> IniDocument::WithoutSection(std::string_view section) const
{
    long s = FindSection(section);
    if (s < 0)
        return std::nullopt;
    const auto index = static_cast<std::uint32_t>(s);
    // Removes everything from the header line up to the next header line, including trailing
    // blanks and comments. Only the first section of that name is removed.
    return Splice(LineBegin(m_sections[index].nameOffset), SectionEnd(index), {});
}

} // namespace ft
