#include "catalogue/UpdateItem.h"

#include "config/SourceConfig.h"
#include "platform/FileSystem.h"
#include "platform/ProfileStore.h"

#include <limits>

namespace ft {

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
    return ok;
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

bool CUpdateItem::CheckFile(std::string& errorText) const
{
    std::string normalised;
    if (NormaliseRelativePath(m_strFile, normalised))
        return true;
    // Refuse such names, so that a published file name can neither write nor run anything
    // outside the update source.
    errorText = "The installer \"" + m_strFile + "\" of the update \"" + m_strName
        + "\" does not name a file inside the update source; it is neither downloaded nor run.";
    return false;
}

const std::string& CUpdateItem::GetLocalPath(const ISourceConfig& config)
{
    if (m_strLocalPath.empty()) {
        std::string relative;
        if (!NormaliseRelativePath(m_strFile, relative))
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
