#pragma once
#include "catalogue/Minisign.h"
#include "config/DataFolders.h"
#include "config/ProfileFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ft {

class IniDocument;

// An application's update-information file <RPL_ID>.DAT, made readable by Fetch.
class CUpdateInfoFile : public CProfileFile {
public:
    CUpdateInfoFile(DataFolders folders, std::string rplId);
    ~CUpdateInfoFile() override;

    // Makes the file readable at GetPath(); false with a text for the user otherwise.
    virtual bool Fetch(std::string& errorText) = 0;
    virtual bool IsCurrent() = 0;

    const std::string& GetRplId() const { return m_strRplId; }
    const DataFolders& GetFolders() const { return m_folders; }
    const std::string& GetSourceName() const { return m_strSourceName; }
    bool IsFetched() const { return m_bFetched; }
    // Where Fetch took the file from, for messages: the path, or the URL without user
    // information; empty before a Fetch.
    const std::string& GetLocation() const { return m_strLocation; }
    // The last Fetch failed because the user cancelled the download.
    bool WasCancelled() const { return m_bCancelled; }
    // A successful Fetch whose bookkeeping failed (CurrentRefTime could not be written): the
    // text naming the file and the cause; the file itself is sound and is read all the same.
    const std::string& GetRecordFailure() const { return m_strRecordFailure; }

    // The keys the file must be signed with; without any, it is taken unsigned as it always
    // was. A signed file is fetched with its ".minisig" beside it and used only when
    // CheckSignedInfo accepts the very bytes fetched; Fetch fails otherwise ("The update
    // information at LOCATION is not signed by a trusted key: reason").
    void RequireSignature(std::vector<MinisignPublicKey> keys) { m_keys = std::move(keys); }
    bool IsSigned() const { return !m_keys.empty(); }
    // The serial of the signature the last successful Fetch accepted.
    std::uint64_t GetAcceptedSerial() const { return m_acceptedSerial; }
    // For a signed file, the bytes whose signature the last successful Fetch accepted, parsed:
    // its items are read from these, never from GetPath() again, where another check may have
    // put other bytes since. Null for a file taken unsigned.
    const std::shared_ptr<const IniDocument>& GetVerifiedCopy() const { return m_verified; }

protected:
    // For a signed file: whether `data`, fetched from GetLocation(), may be used with the text
    // of its signature; false with the refusal's text. Once accepted, `data` is the verified
    // copy the items are read from.
    bool AcceptSigned(const std::string& data, const std::string& signatureText, std::string& errorText);
    // The refusal of a signed file fetched from GetLocation(), for `reason`.
    std::string NotTrustedText(const std::string& reason) const;

    // RPL_ID + ".DAT", refused with a text when it could name a file outside its folder.
    bool CheckFileName(std::string& errorText) const;
    // The profile that holds CurrentRefTime: the user copy from Vista on.
    const std::string& StateProfile() const;

    const DataFolders m_folders;
    std::string m_strRplId;
    std::string m_strSourceName;
    bool m_bFetched = false;
    std::string m_strLocation;
    bool m_bCancelled = false;
    std::string m_strRecordFailure;
    std::vector<MinisignPublicKey> m_keys;
    std::uint64_t m_acceptedSerial = 0;
    std::shared_ptr<const IniDocument> m_verified;
};

// Where a check of update information stands, for tests that put another check's doing into
// the gap between two steps: a signature is about to be checked, or the information has been
// made readable and its items are about to be read.
enum class CheckStage { SignatureChecking, ItemsReading };
using CheckStageHook = std::function<void(CheckStage, const CUpdateInfoFile&)>;
// Tests only: `hook` is called on the checking thread at each stage; an empty one removes it.
void SetCheckStageHookForTesting(CheckStageHook hook);
// Calls the hook, when one is set.
void ReachCheckStage(CheckStage stage, const CUpdateInfoFile& info);

// Why a file that the profile reader found no update item in is not an update-information file
// although it has content: "it holds HTML markup", "it holds NUL bytes ...", or, when it has
// sections, "no section has a Version", or, with lines but no section header, "it has no section
// header". Empty for a file of blank lines and comments only (makers may publish an empty file:
// no updates), and when it cannot be read.
std::string NotUpdateInfoReason(const std::string& path);
// The same for bytes already read.
std::string NotUpdateInfoReasonIn(std::string_view bytes);

} // namespace ft
