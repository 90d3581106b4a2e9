#include "catalogue/UpdateInfoFile.h"

#include "config/FreshtrackApp.h"
#include "config/ProfileContent.h"
#include "platform/FileSystem.h"

namespace ft {

CUpdateInfoFile::CUpdateInfoFile(CFreshtrackApp& app, std::string rplId)
    : CProfileFile(std::string()), m_app(app), m_strRplId(std::move(rplId))
{
}

CUpdateInfoFile::~CUpdateInfoFile() = default;

bool CUpdateInfoFile::CheckFileName(std::string& errorText) const
{
    std::string normalised;
    if (NormaliseRelativePath(m_strRplId + ".DAT", normalised))
        return true;
    // The id comes from a registration: it must not lead outside the update source.
    errorText = "The update identifier \"" + m_strRplId + "\" does not name a file inside the update source.";
    return false;
}

const std::string& CUpdateInfoFile::StateProfile() const
{
    return m_app.GetStateIni();
}

std::string NotUpdateInfoReason(const std::string& path)
{
    ProfileContent content;
    if (!ScanProfileContent(path, content))
        return {};
    std::string why = content.special ? "it is not a regular file" : MarkupOrBinaryReason(content);
    if (why.empty() && content.sectionHeader)
        why = "no section has a Version";
    return why;
}

} // namespace ft
