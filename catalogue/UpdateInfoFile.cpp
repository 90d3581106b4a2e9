/*
 * Holds the shared part of an update-information file: a check that its identifier names a file
 * inside the update source, acceptance or refusal of signed bytes, and a reason why some content
 * is not update information. A process-wide test hook, guarded by a mutex, is called at each check
 * stage. AcceptSigned records the accepted serial and a parsed copy of exactly the bytes that
 * passed. NotUpdateInfoReason and NotUpdateInfoReasonIn scan a path or bytes and share one rule
 * for naming the reason.
 */
#include "catalogue/UpdateInfoFile.h"

#include "catalogue/SignedInfo.h"

#include "config/ProfileContent.h"
#include "platform/FileSystem.h"
#include "platform/IniDocument.h"

#include <ctime>
#include <memory>
#include <mutex>

namespace ft {

namespace {

std::mutex g_stageHookMutex;
std::shared_ptr<const CheckStageHook> g_stageHook;

} // namespace

void SetCheckStageHookForTesting(CheckStageHook hook)
{
    std::lock_guard lock(g_stageHookMutex);
    // Wrapped in a shared_ptr so ReachCheckStage can keep its own copy; an empty function is
    // stored as null, which turns the hook off.
    g_stageHook = hook ? std::make_shared<const CheckStageHook>(std::move(hook)) : nullptr;
}

void ReachCheckStage(CheckStage stage, const CUpdateInfoFile& info)
{
    std::shared_ptr<const CheckStageHook> hook;
    {
        std::lock_guard lock(g_stageHookMutex);
        // Copied under the lock and called outside it, so a hook that calls
        // SetCheckStageHookForTesting does not lock the mutex twice, and a hook replaced meanwhile
        // stays alive until its call ends.
        hook = g_stageHook;
    }
    if (hook)
        (*hook)(stage, info);
}

CUpdateInfoFile::CUpdateInfoFile(DataFolders folders, std::string rplId)
    : CProfileFile(std::string()), m_folders(std::move(folders)), m_strRplId(std::move(rplId))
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
    return m_folders.stateIni;
}

std::string CUpdateInfoFile::NotTrustedText(const std::string& reason) const
{
    return "The update information at " + m_strLocation + " is not signed by a trusted key: " + reason;
}

bool CUpdateInfoFile::AcceptSigned(const std::string& data, const std::string& signatureText, std::string& errorText)
{
    ReachCheckStage(CheckStage::SignatureChecking, *this);
    const SignedInfoVerdict verdict =
        CheckSignedInfo(data, signatureText, m_strRplId + ".DAT", m_keys, HighestAcceptedSerial(m_folders, m_strRplId),
                        std::time(nullptr), MaxSignatureDays(m_folders));
    if (!verdict.ok) {
        errorText = NotTrustedText(verdict.reason);
        return false;
    }
    // A refusal returns before this point, so the serial and verified copy of an earlier accepted
    // fetch stay.
    m_acceptedSerial = verdict.serial;
    // Parsed from the same `data` the signature was checked on, so items read from the verified
    // copy are exactly those bytes.
    m_verified = std::make_shared<const IniDocument>(data);
    return true;
}

namespace {

std::string ReasonFor(const ProfileContent& content)
{
    // The first non-empty reason wins: a special file, then markup or binary content, then
    // sections without a Version, then lines without any header.
    std::string why = content.special ? "it is not a regular file" : MarkupOrBinaryReason(content);
    if (why.empty() && content.sectionHeader)
        why = "no section has a Version";
    // Lines but no header at all (plain text, JSON): nothing the reader could take. A file of
    // blank lines and comments only is an empty one.
    if (why.empty() && content.otherLines)
        why = "it has no section header";
    return why;
}

} // namespace

std::string NotUpdateInfoReason(const std::string& path)
{
    ProfileContent content;
    // A file that cannot be read gives an empty reason, the same as a file of blank lines and
    // comments only.
    if (!ScanProfileContent(path, content))
        return {};
    return ReasonFor(content);
}

std::string NotUpdateInfoReasonIn(std::string_view bytes)
{
    ProfileContent content;
    ScanProfileBytes(bytes, content);
    return ReasonFor(content);
}

} // namespace ft
