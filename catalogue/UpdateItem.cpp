#include "catalogue/UpdateItem.h"

#include "config/SourceConfig.h"
#include "platform/FileSystem.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"

#include <array>
#include <climits>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

namespace ft {

namespace {
// More earlier releases than a maker would publish patches from.
constexpr unsigned kMaxDeltas = 16;
} // namespace

CUpdateItem::~CUpdateItem() = default;

namespace {

using Value = std::optional<std::string_view>;

void Text(Value value, std::string& out)
{
    profile::ValueTextInto(value, out);
}

} // namespace

struct CUpdateItem::Key {
    std::string_view name;
    void (*store)(CUpdateItem& item, Value value);
};

// One line per key: its name in the file (first entry wins, letter case aside) and what the item
// keeps of it, as ReadString and ReadInt would give it; an absent key is stored as nullopt.
const CUpdateItem::Key CUpdateItem::s_keys[] = {
    {"Version", [](CUpdateItem& i, Value v) { Text(v, i.m_strVersion); }},
    {"Default", [](CUpdateItem& i, Value v) { i.m_nDefault = static_cast<std::int32_t>(profile::ValueInt(v, 1)); }},
    {"CRC", [](CUpdateItem& i, Value v) { i.m_nCrc = profile::ValueInt(v, 0); }},
    {"Desc", [](CUpdateItem& i, Value v) { Text(v, i.m_strDescription); }},
    {"DescJapanese", [](CUpdateItem& i, Value v) { Text(v, i.m_strDescriptionJapanese); }},
    {"File", [](CUpdateItem& i, Value v) { Text(v, i.m_strFile); }},
    {"Name", [](CUpdateItem& i, Value v) { Text(v, i.m_strName); }},
    {"Params", [](CUpdateItem& i, Value v) { Text(v, i.m_strParams); }},
    {"Readme", [](CUpdateItem& i, Value v) { Text(v, i.m_strReadme); }},
    {"ReadmeUrlJapanese", [](CUpdateItem& i, Value v) { Text(v, i.m_strReadmeUrlJapanese); }},
    {"ReadmeUrlEnglish", [](CUpdateItem& i, Value v) { Text(v, i.m_strReadmeUrlEnglish); }},
    {"Size", [](CUpdateItem& i, Value v) { Text(v, i.m_strSize); }},
    {"RequiredApp", [](CUpdateItem& i, Value v) { Text(v, i.m_strRequiredApp); }},
    {"SuppressOS", [](CUpdateItem& i, Value v) { Text(v, i.m_strSuppressOS); }},
    {"AlternativeUpdater", [](CUpdateItem& i, Value v) { Text(v, i.m_strAlternativeUpdater); }},
    {"SHA256", [](CUpdateItem& i, Value v) { Text(v, i.m_strSha256); }},
    {"Bytes", [](CUpdateItem& i, Value v) { i.m_bHasBytes = ParseExactBytes(profile::ValueText(v), i.m_nBytes); }},
    {"Rollout", [](CUpdateItem& i, Value v) { Text(v, i.m_strRollout); }},
    {"Channel", [](CUpdateItem& i, Value v) { Text(v, i.m_strChannel); }},
    // Only whether there are patches at all: their keys are read in a second pass when there are.
    {"Delta1From", [](CUpdateItem& i, Value v) { i.m_bHasDeltas = v && !v->empty(); }},
};

bool CUpdateItem::LoadItem(const std::string& section, const std::string& file)
{
    // An item's keys come from one copy of the file.
    const std::shared_ptr<const IniDocument> doc = profile::Snapshot(file);
    return LoadItem(doc.get(), doc ? profile::SectionIndexOf(*doc, section) : -1, section, file);
}

bool CUpdateItem::LoadItem(const IniDocument* doc, long sectionIndex, const std::string& section,
                           const std::string& file)
{
    m_strSection = section;
    m_strFile = file;
    // An item may be loaded again with another section: nothing of the last one stays.
    m_strLocalPath.clear();
    m_strInstallFolder.clear();
    m_strVerifiedSha256.clear();
    m_nVerifiedBytes = 0;

    constexpr std::size_t kKeyCount = std::size(s_keys);
    static const std::array<std::string_view, kKeyCount> names = [] {
        std::array<std::string_view, kKeyCount> n;
        for (std::size_t k = 0; k < kKeyCount; ++k)
            n[k] = s_keys[k].name;
        return n;
    }();
    std::array<Value, kKeyCount> values;
    if (doc)
        doc->ReadKeys(sectionIndex, names.data(), kKeyCount, values.data());
    for (std::size_t k = 0; k < kKeyCount; ++k)
        s_keys[k].store(*this, values[k]);
    LoadDeltas(doc, sectionIndex);

    auto bar = section.find('|');
    m_bIsSupplement = bar != std::string::npos;
    m_strProductKey.assign(section, 0, bar);
    if (m_bIsSupplement)
        m_strSupplementName.assign(section, bar + 1);
    else
        m_strSupplementName.clear();

    auto comma = m_strRequiredApp.find(',');
    m_bHasRequiredVersion = comma != std::string::npos;
    if (m_bHasRequiredVersion) {
        m_strRequiredProduct.assign(m_strRequiredApp, 0, comma);
        m_strRequiredVersion.assign(m_strRequiredApp, comma + 1);
    } else {
        m_strRequiredProduct.clear();
        m_strRequiredVersion.clear();
    }
    return !m_strVersion.empty();
}

void CUpdateItem::LoadDeltas(const IniDocument* doc, long sectionIndex)
{
    m_deltas.clear();
    if (!doc || !m_bHasDeltas)
        return;
    // DeltaNFrom, DeltaNFile, DeltaNBytes, DeltaNSHA256 for N = 1..kMaxDeltas, in one pass.
    constexpr std::size_t kPerDelta = 4;
    constexpr std::size_t kCount = kMaxDeltas * kPerDelta;
    static const std::array<std::string, kCount> storage = [] {
        std::array<std::string, kCount> n;
        static const char* const kinds[kPerDelta] = {"From", "File", "Bytes", "SHA256"};
        for (unsigned d = 0; d < kMaxDeltas; ++d)
            for (std::size_t k = 0; k < kPerDelta; ++k)
                n[d * kPerDelta + k] = "Delta" + std::to_string(d + 1) + kinds[k];
        return n;
    }();
    static const std::array<std::string_view, kCount> names = [] {
        std::array<std::string_view, kCount> n;
        for (std::size_t k = 0; k < kCount; ++k)
            n[k] = storage[k];
        return n;
    }();
    std::array<Value, kCount> values;
    doc->ReadKeys(sectionIndex, names.data(), kCount, values.data());
    for (unsigned d = 0; d < kMaxDeltas; ++d) {
        const Value* v = &values[d * kPerDelta];
        DeltaSource delta;
        delta.index = d + 1;
        Text(v[0], delta.from);
        if (delta.from.empty())
            break;
        Text(v[1], delta.file);
        delta.hasBytes = ParseExactBytes(profile::ValueText(v[2]), delta.bytes);
        Text(v[3], delta.sha256);
        m_deltas.push_back(std::move(delta));
    }
}

bool CUpdateItem::ParseExactBytes(const std::string& text, std::uint64_t& bytes)
{
    bytes = 0;
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos)
        return false;
    std::uint64_t n = 0;
    for (std::size_t i = begin; i <= end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // An exact size that does not fit is no size: it bounds nothing.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    bytes = n;
    return true;
}

bool CUpdateItem::HasSha256() const
{
    if (m_strSha256.size() != 64)
        return false;
    for (char c : m_strSha256)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::uint64_t CUpdateItem::ParseSizeBytes(const std::string& size)
{
    std::string text;
    for (char c : size)
        if (c != ',')
            text += c;

    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    }
    // A negative size means nothing; treat it like a size without digits.
    if (negative)
        return 0;

    unsigned shift = 0;
    for (char c : text) {
        if (c == 'K' || c == 'k') {
            shift = 10;
            break;
        }
        if (c == 'M' || c == 'm') {
            shift = 20;
            break;
        }
    }
    return n > (kMax >> shift) ? kMax : n << shift;
}

std::uint64_t CUpdateItem::GetSizeBytes() const
{
    return ParseSizeBytes(m_strSize);
}

bool CUpdateItem::InstallerPath(const std::string& file, std::string& relative)
{
    // A NUL would end the name early wherever it is handed to the system: another file.
    if (file.find('\0') != std::string::npos || !NormaliseRelativePath(file, relative))
        return false;
    // The last part names the file itself: not a folder, not nothing.
    const std::string name = FileNameOf(relative);
    if (name.empty() || name == "." || name == "..")
        return false;
    for (std::size_t start = 0; start < relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (end - start > NAME_MAX)
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

// The value as it stands in the file, with control bytes (a NUL above all) made visible.
std::string Shown(const std::string& value)
{
    std::string out;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

bool CUpdateItem::CheckFile(std::string& errorText) const
{
    std::string relative;
    if (InstallerPath(m_strFile, relative))
        return true;
    // Refuse such names, so that a published file name can neither write nor run anything
    // but a file of its own inside the update source.
    const std::string& source = m_strRplId.empty() ? CProfileSection::GetFile() : m_strRplId;
    errorText = "The installer \"" + Shown(m_strFile) + "\" of the update \"" + m_strName + "\" (section ["
        + GetSection() + "] of the update information of " + source
        + ") does not name a file inside the update source; it is neither downloaded nor run.";
    return false;
}

const std::string& CUpdateItem::GetLocalPath(const ISourceConfig& config)
{
    if (m_strLocalPath.empty()) {
        std::string relative;
        if (!InstallerPath(m_strFile, relative))
            return m_strLocalPath;
        std::string folder;
        if (config.IsUseLocal())
            config.GetSourceBase(folder);
        else
            folder = config.GetWorkDir();
        m_strLocalPath = folder + relative;
    }
    return m_strLocalPath;
}

bool CUpdateItem::IsAvailable(const ISourceConfig& config)
{
    const std::string& path = GetLocalPath(config);
    if (path.empty())
        return false;
    if (config.IsUseLocal())
        return true;
    return FileStatReadable(path);
}

} // namespace ft
