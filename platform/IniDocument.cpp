#include "platform/IniDocument.h"

#include "platform/TextCodec.h"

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
        if (IsCp932LeadByte(static_cast<unsigned char>(out[i])) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        out[i] = LowerAscii(out[i]);
    }
    return out;
}

void IniDocument::Parse()
{
    const std::string& c = m_content;
    std::size_t firstLf = c.find('\n');
    m_crlf = firstLf == std::string::npos || (firstLf > 0 && c[firstLf - 1] == '\r');

    std::size_t pos = 0;
    while (pos < c.size()) {
        std::size_t lf = c.find('\n', pos);
        std::size_t end = lf == std::string::npos ? c.size() : lf;
        std::size_t next = lf == std::string::npos ? c.size() : lf + 1;
        std::size_t len = end - pos;
        if (len > 0 && c[end - 1] == '\r')
            --len;
        m_lines.push_back({static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(len),
                           static_cast<std::uint32_t>(next)});
        pos = next;
    }

    for (std::uint32_t i = 0; i < m_lines.size(); ++i) {
        std::string_view line = Trim(std::string_view(c).substr(m_lines[i].offset, m_lines[i].length));
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            std::string_view inner = line.substr(1);
            std::size_t close = FindClosingBracket(inner);
            std::string_view name = Trim(close == std::string_view::npos ? inner : inner.substr(0, close));
            if (!m_sections.empty())
                m_sections.back().lineEnd = i;
            auto index = static_cast<std::uint32_t>(m_sections.size());
            auto entries = static_cast<std::uint32_t>(m_entries.size());
            m_sections.push_back({name, i, static_cast<std::uint32_t>(m_lines.size()), entries, entries});
            m_sectionIndex.try_emplace(FoldName(name), index);
            continue;
        }
        if (m_sections.empty())
            continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = Trim(line.substr(0, eq));
        if (key.empty())
            continue;
        m_entries.push_back({key, Unquote(Trim(line.substr(eq + 1))), i});
        m_sections.back().entryEnd = static_cast<std::uint32_t>(m_entries.size());
    }
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const
{
    name = Trim(name);
    auto it = m_sectionIndex.find(FoldName(name));
    return it == m_sectionIndex.end() ? nullptr : &m_sections[it->second];
}

const IniDocument::Entry* IniDocument::FindEntry(const Section& s, std::string_view key) const
{
    key = Trim(key);
    for (std::uint32_t e = s.entryBegin; e < s.entryEnd; ++e)
        if (NamesEqual(m_entries[e].key, key))
            return &m_entries[e];
    return nullptr;
}

long IniDocument::SectionIndex(std::string_view section) const
{
    const Section* s = FindSection(section);
    return s ? static_cast<long>(s - m_sections.data()) : -1;
}

std::optional<std::string_view> IniDocument::FindIn(long sectionIndex, std::string_view key) const
{
    if (sectionIndex < 0 || static_cast<std::size_t>(sectionIndex) >= m_sections.size())
        return std::nullopt;
    const Entry* e = FindEntry(m_sections[static_cast<std::size_t>(sectionIndex)], key);
    if (!e)
        return std::nullopt;
    return e->value;
}

bool IniDocument::HasSection(std::string_view section) const
{
    return FindSection(section) != nullptr;
}

std::vector<std::string_view> IniDocument::SectionNames() const
{
    std::vector<std::string_view> names;
    names.reserve(m_sections.size());
    for (const Section& s : m_sections)
        names.push_back(s.name);
    return names;
}

std::vector<std::string_view> IniDocument::KeyNames(std::string_view section) const
{
    std::vector<std::string_view> names;
    if (const Section* s = FindSection(section))
        for (std::uint32_t e = s->entryBegin; e < s->entryEnd; ++e)
            names.push_back(m_entries[e].key);
    return names;
}

std::uint32_t IniDocument::LineStart(std::uint32_t line) const
{
    return line < m_lines.size() ? m_lines[line].offset : static_cast<std::uint32_t>(m_content.size());
}

std::string IniDocument::Splice(std::uint32_t fromLine, std::uint32_t toLine, std::string_view insert) const
{
    std::uint32_t from = LineStart(fromLine);
    std::uint32_t to = LineStart(toLine);
    std::string out;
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
    const Section* s = FindSection(section);
    if (!s) {
        std::string add;
        if (!m_content.empty())
            add.append(LineEnd());
        add.append("[").append(section).append("]").append(LineEnd());
        add.append(key).append("=").append(value).append(LineEnd());
        return Splice(static_cast<std::uint32_t>(m_lines.size()), static_cast<std::uint32_t>(m_lines.size()), add);
    }
    if (const Entry* e = FindEntry(*s, key)) {
        const Line& l = m_lines[e->line];
        std::string_view raw(m_content.data() + l.offset, l.length);
        // Keep the key as the file spells it; only the value changes.
        std::size_t eq = raw.find('=');
        std::string line(raw.substr(0, eq + 1));
        line.append(value);
        if (std::string_view(line) == raw)
            return std::nullopt;
        std::string out;
        out.reserve(m_content.size() + value.size());
        out.append(m_content, 0, l.offset);
        out.append(line);
        out.append(m_content, l.offset + l.length, std::string::npos);
        return out;
    }
    // Append after the section's last non-blank line, so blank lines before the next
    // section stay where they are.
    std::uint32_t after = s->headerLine;
    for (std::uint32_t i = s->headerLine + 1; i < s->lineEnd; ++i)
        if (!Trim(std::string_view(m_content).substr(m_lines[i].offset, m_lines[i].length)).empty())
            after = i;
    std::string add;
    add.append(key).append("=").append(value).append(LineEnd());
    return Splice(after + 1, after + 1, add);
}

std::optional<std::string> IniDocument::WithoutKey(std::string_view section, std::string_view key) const
{
    const Section* s = FindSection(section);
    const Entry* e = s ? FindEntry(*s, key) : nullptr;
    if (!e)
        return std::nullopt;
    return Splice(e->line, e->line + 1, {});
}

std::optional<std::string> IniDocument::WithoutSection(std::string_view section) const
{
    const Section* s = FindSection(section);
    if (!s)
        return std::nullopt;
    return Splice(s->headerLine, s->lineEnd, {});
}

} // namespace ft
