#include "catalogue/UpdateItem.h"

#include "config/SourceConfig.h"
#include "platform/FileSystem.h"
#include "platform/ProfileStore.h"

#include <climits>
#include <cstdio>
#include <limits>

namespace ft {

namespace {
// More earlier releases than a maker would publish patches from.
constexpr unsigned kMaxDeltas = 16;
} // namespace

CUpdateItem::~CUpdateItem() = default;

bool CUpdateItem::LoadItem(const std::string& section, const std::string& file)
{
    // An item's keys come from one copy of the file.
    profile::ReadScope scope(file);
    bool ok = Open(section, file);

    auto bar = section.find('|');
    m_bIsSupplement = bar != std::string::npos;
    m_strProductKey = m_bIsSupplement ? section.substr(0, bar) : section;
    m_strSupplementName = m_bIsSupplement ? section.substr(bar + 1) : std::string();

    m_nDefault = static_cast<std::int32_t>(ReadInt("Default", 1));
    m_nCrc = ReadInt("CRC", 0);
    m_strDescription = ReadString("Desc");
    m_strDescriptionJapanese = ReadString("DescJapanese");
    m_strFile = ReadString("File");
    m_strName = ReadString("Name");
    m_strParams = ReadString("Params");
    m_strReadme = ReadString("Readme");
    m_strReadmeUrlJapanese = ReadString("ReadmeUrlJapanese");
    m_strReadmeUrlEnglish = ReadString("ReadmeUrlEnglish");
    m_strSize = ReadString("Size");
    m_strRequiredApp = ReadString("RequiredApp");

    auto comma = m_strRequiredApp.find(',');
    m_bHasRequiredVersion = comma != std::string::npos;
    m_strRequiredProduct = m_bHasRequiredVersion ? m_strRequiredApp.substr(0, comma) : std::string();
    m_strRequiredVersion = m_bHasRequiredVersion ? m_strRequiredApp.substr(comma + 1) : std::string();

    m_strSuppressOS = ReadString("SuppressOS");
    m_strAlternativeUpdater = ReadString("AlternativeUpdater");
    m_strSha256 = ReadString("SHA256");
    m_bHasBytes = ParseExactBytes(ReadString("Bytes"), m_nBytes);

    m_deltas.clear();
    for (unsigned n = 1; n <= kMaxDeltas; ++n) {
        const std::string key = "Delta" + std::to_string(n);
        DeltaSource delta;
        delta.index = n;
        delta.from = ReadString(key + "From");
        if (delta.from.empty())
            break;
        delta.file = ReadString(key + "File");
        delta.hasBytes = ParseExactBytes(ReadString(key + "Bytes"), delta.bytes);
        delta.sha256 = ReadString(key + "SHA256");
        m_deltas.push_back(std::move(delta));
    }
    return ok;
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
