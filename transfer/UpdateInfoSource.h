#pragma once
#include "catalogue/UpdateInfoFile.h"

#include <cstdint>

namespace ft {

class KeptCopy;
struct FetchResult;
struct TransferSnapshot;
enum class FetchPurpose;

// Taken in place from the update folder RPL_Path.
class CLocalUpdateInfo : public CUpdateInfoFile {
public:
    CLocalUpdateInfo(CFreshtrackApp& app, std::string rplId);
    ~CLocalUpdateInfo() override;
    bool Fetch(std::string& errorText) override;
    // CurrentRefTime equals the file's modification time.
    bool IsCurrent() override;

private:
    // Reads the file and PATH.minisig, and once the signature is accepted reads on from a copy
    // of those bytes in the working data folder.
    bool TakeSigned(std::uint64_t limit, std::string& errorText);
};

// Downloaded relative to RPL_URL into the working data folder. The copy (and a signed file's
// ".minisig") is kept there with the server's validator (KeptCopy), so that the next check asks
// only for a changed file; a copy the server says is unchanged is read and decided again as if
// it had just arrived, and a signed one verified again in full.
class CWebUpdateInfo : public CUpdateInfoFile {
public:
    CWebUpdateInfo(CFreshtrackApp& app, std::string rplId);
    ~CWebUpdateInfo() override;
    // Downloads (or keeps the unchanged copy), then records the copy's modification time as
    // CurrentRefTime.
    bool Fetch(std::string& errorText) override;
    bool IsCurrent() override { return false; }
    // The last successful Fetch found the file (and its signature) unchanged on the server and
    // read the kept copy.
    bool WasUnchanged() const { return m_bUnchanged; }

private:
    // Brings `relative` into `copy`, conditionally when the kept copy is whole; `unchanged` when
    // the server confirmed the copy. The copy's record is removed first; the caller writes it
    // again (Keep) once the copy has been accepted.
    bool Bring(const TransferSnapshot& settings, KeptCopy& copy, const std::string& relative, FetchPurpose purpose,
               FetchResult& result, bool& unchanged, std::string& errorText);
    // Records the validator of an accepted copy; a failure goes to the record failures.
    void Keep(KeptCopy& copy, const FetchResult& result, bool unchanged);
    // Brings URL.minisig and checks the file just brought against it; `signatureUnchanged` when
    // the kept signature was confirmed.
    bool TakeSigned(const TransferSnapshot& settings, bool& signatureUnchanged, std::string& errorText);

    bool m_bUnchanged = false;
};

} // namespace ft
