// A profile file of arbitrary bytes, optionally followed by changes for one transaction (one a
// line: "w<section>\t<key>\t<value>", "k<section>\t<key>" deletes a key, "s<section>" a
// section) and by one single write:
//   <file bytes>[\n###\n<changes>][\n@@@\n<section>\n<key>\n<value>]
// The readers must agree with each other, a transaction must leave the bytes the document's own
// edits give, and the single write must change only what it was asked to.
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "platform/TextCodec.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace ft;

namespace {

constexpr std::string_view kSeparator = "\n@@@\n";
constexpr std::string_view kChanges = "\n###\n";

std::vector<std::string_view> SplitLines(std::string_view s)
{
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t lf = s.find('\n', pos);
        std::size_t next = lf == std::string_view::npos ? s.size() : lf + 1;
        lines.push_back(s.substr(pos, next - pos));
        pos = next;
    }
    return lines;
}

// The transaction's reader and the free readers parse the file separately; they must agree.
void CheckReadersAgree(const std::string& path)
{
    profile::Transaction tx(path);
    FT_FUZZ_CHECK(tx.IsOpen());
    const std::vector<std::string> sections = profile::SectionNames(path);
    FT_FUZZ_CHECK(tx.SectionNames() == sections);
    for (const std::string& s : sections) {
        const std::vector<std::string> keys = profile::KeyNames(path, s);
        FT_FUZZ_CHECK(tx.KeyNames(s) == keys);
        for (const std::string& k : keys) {
            std::string value = profile::GetString(path, s, k,
                                                   "\x01"
                                                   "absent");
            FT_FUZZ_CHECK(tx.GetString(s, k,
                                       "\x01"
                                       "absent")
                          == value);
            FT_FUZZ_CHECK(value.size() <= 3 * profile::kMaxValueBytes);
            FT_FUZZ_CHECK(IsValidUtf8(value));
        }
    }
}

// The parsed names are what the line rules allow, and every value lies inside the content.
void CheckParse(const IniDocument& doc)
{
    const std::string& c = doc.Content();
    for (std::string_view s : doc.SectionNames()) {
        FT_FUZZ_CHECK(IniDocument::Trim(s) == s);
        FT_FUZZ_CHECK(s.find('\n') == std::string_view::npos);
        long index = doc.SectionIndex(s);
        FT_FUZZ_CHECK(index >= 0);
        FT_FUZZ_CHECK(IniDocument::NamesEqual(doc.SectionNames()[static_cast<std::size_t>(index)], s));
        for (std::string_view k : doc.KeyNames(s)) {
            FT_FUZZ_CHECK(!k.empty() && IniDocument::Trim(k) == k);
            FT_FUZZ_CHECK(k.find('=') == std::string_view::npos && k.find('\n') == std::string_view::npos);
            auto v = doc.FindIn(index, k);
            FT_FUZZ_CHECK(v.has_value());
            FT_FUZZ_CHECK(v->data() >= c.data() && v->data() + v->size() <= c.data() + c.size());
            FT_FUZZ_CHECK(v->find('\n') == std::string_view::npos);
        }
    }
}

bool Storable(const std::string& section, const std::string& key, const std::string& value)
{
    auto noBreak = [](const std::string& t) { return t.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; };
    std::string scratch;
    std::string_view k = IniDocument::Trim(key);
    return noBreak(section) && noBreak(key) && noBreak(value) && !IniDocument::Trim(section).empty()
        && section.find(']') == std::string::npos && !k.empty() && key.find('=') == std::string::npos
        && k.front() != ';' && k.front() != '[' && Utf8ToCp932(section, scratch) && Utf8ToCp932(key, scratch)
        && Utf8ToCp932(value, scratch);
}

void CheckWrite(const std::string& path, const std::string& before, const std::string& section, const std::string& key,
                const std::string& value)
{
    const bool ok = profile::WriteString(path, section, key, value);
    const std::string after = fuzz::GetFile(path);
    if (!ok) {
        FT_FUZZ_CHECK(after == before);
        // Only text the file cannot hold as written is refused.
        FT_FUZZ_CHECK(!Storable(section, key, value));
        return;
    }
    std::string sb, kb, vb;
    FT_FUZZ_CHECK(Utf8ToCp932(section, sb) && Utf8ToCp932(key, kb) && Utf8ToCp932(value, vb));
    sb = std::string(IniDocument::Trim(sb));
    kb = std::string(IniDocument::Trim(kb));

    const IniDocument old(before);
    // The write's own editor and the document's edit make the same bytes.
    FT_FUZZ_CHECK(after == old.WithValue(sb, kb, vb).value_or(before));

    // Outside one window the lines are the same: at most one old line goes (the one whose
    // value changes, or a last line that gets its line end) and at most four come in (that
    // line, a blank line, a section header and the entry).
    const auto a = SplitLines(before);
    const auto b = SplitLines(after);
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    FT_FUZZ_CHECK(a.size() - head - tail <= 1);
    FT_FUZZ_CHECK(b.size() - head - tail <= 4);

    // Every other name reads as before; the written one reads the value.
    const IniDocument now(after);
    const std::string target = IniDocument::FoldName(sb);
    const auto oldSections = old.SectionNames();
    auto newSections = now.SectionNames();
    if (newSections.size() == oldSections.size() + 1) {
        FT_FUZZ_CHECK(!old.HasSection(sb) && IniDocument::NamesEqual(newSections.back(), sb));
        newSections.pop_back();
    }
    FT_FUZZ_CHECK(newSections == oldSections);
    for (std::string_view s : oldSections) {
        const bool isTarget = IniDocument::FoldName(s) == target;
        const long oi = old.SectionIndex(s);
        const long ni = now.SectionIndex(s);
        auto keys = now.KeyNames(s);
        const auto oldKeys = old.KeyNames(s);
        if (isTarget && keys.size() == oldKeys.size() + 1) {
            FT_FUZZ_CHECK(!old.FindIn(oi, kb) && IniDocument::NamesEqual(keys.back(), kb));
            keys.pop_back();
        }
        FT_FUZZ_CHECK(keys == oldKeys);
        for (std::string_view k : oldKeys)
            if (!isTarget || !IniDocument::NamesEqual(k, kb))
                FT_FUZZ_CHECK(now.FindIn(ni, k) == old.FindIn(oi, k));
    }
    auto written = now.FindIn(now.SectionIndex(sb), kb);
    FT_FUZZ_CHECK(written && *written == Unquote(IniDocument::Trim(vb)));
    if (IniDocument::Trim(vb) == vb && Unquote(vb) == vb && vb.size() <= profile::kMaxValueBytes)
        FT_FUZZ_CHECK(profile::GetString(path, section, key,
                                         "\x01"
                                         "absent")
                      == value);
}

std::vector<std::string> Fields(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        std::size_t tab = line.find('\t', pos);
        fields.emplace_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
        if (tab == std::string_view::npos)
            return fields;
        pos = tab + 1;
    }
}

// The transaction keeps its own line model; after every change its readers and, once
// committed, the file must match the document edited the same way.
void CheckTransaction(const std::string& path, const std::string& before, std::string_view changes)
{
    std::string expected = before;
    profile::Transaction tx(path);
    FT_FUZZ_CHECK(tx.IsOpen());
    for (std::string_view line : SplitLines(changes)) {
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::vector<std::string> f = Fields(line.substr(1));
        const IniDocument doc(expected);
        std::string sb, kb, vb;
        // A name CP932 cannot hold names nothing in the file.
        const bool named = Utf8ToCp932(f[0], sb) && (f.size() < 2 || Utf8ToCp932(f[1], kb));
        std::optional<std::string> edited;
        if (line.front() == 'w' && f.size() == 3) {
            const bool ok = tx.WriteString(f[0], f[1], f[2]);
            FT_FUZZ_CHECK(ok == Storable(f[0], f[1], f[2]));
            if (ok && Utf8ToCp932(f[2], vb))
                edited = doc.WithValue(sb, kb, vb);
        } else if (line.front() == 'k' && f.size() == 2) {
            FT_FUZZ_CHECK(tx.DeleteKey(f[0], f[1]));
            if (named)
                edited = doc.WithoutKey(sb, kb);
        } else if (line.front() == 's' && f.size() == 1) {
            FT_FUZZ_CHECK(tx.DeleteSection(f[0]));
            if (named)
                edited = doc.WithoutSection(sb);
        } else {
            continue;
        }
        if (edited)
            expected = std::move(*edited);
        const IniDocument now(expected);
        std::vector<std::string> names;
        for (std::string_view n : now.SectionNames())
            names.push_back(Cp932ToUtf8(n));
        FT_FUZZ_CHECK(tx.SectionNames() == names);
        if (named && f.size() >= 2) {
            std::string_view v = now.FindIn(now.SectionIndex(sb), kb)
                                     .value_or("\x01"
                                               "absent");
            v = v.substr(0, Cp932PrefixLength(v, profile::kMaxValueBytes));
            FT_FUZZ_CHECK(tx.GetString(f[0], f[1],
                                       "\x01"
                                       "absent")
                          == Cp932ToUtf8(v));
        }
    }
    FT_FUZZ_CHECK(tx.CommitSkippingFailed());
    FT_FUZZ_CHECK(fuzz::GetFile(path) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::PrivateDir() + "profile.ini";
    std::string content = input;
    std::string section, key, value;
    const std::size_t sep = input.find(kSeparator);
    const bool write = sep != std::string::npos;
    if (write) {
        content = input.substr(0, sep);
        std::string rest = input.substr(sep + kSeparator.size());
        std::size_t nl1 = rest.find('\n');
        std::size_t nl2 = nl1 == std::string::npos ? std::string::npos : rest.find('\n', nl1 + 1);
        if (nl2 == std::string::npos)
            return 0;
        section = rest.substr(0, nl1);
        key = rest.substr(nl1 + 1, nl2 - nl1 - 1);
        value = rest.substr(nl2 + 1);
    }
    std::string changes;
    const std::size_t ops = content.find(kChanges);
    if (ops != std::string::npos) {
        changes = content.substr(ops + kChanges.size());
        content.resize(ops);
    }
    // Same size and time as the last run's file must not leave its parsed copy in use.
    fuzz::PutFile(path, content);
    profile::ClearCache();

    CheckParse(IniDocument(content));
    CheckReadersAgree(path);
    if (!changes.empty()) {
        CheckTransaction(path, content, changes);
        fuzz::PutFile(path, content);
        profile::ClearCache();
    }
    if (write)
        CheckWrite(path, content, section, key, value);
    return 0;
}
