#pragma once
#include "catalogue/UpdateInfoFile.h"

#include <cstdint>

namespace ft {

class KeptCopy;
class TransferContext;
struct FetchResult;
struct TransferSnapshot;
enum class FetchPurpose;

// Taken in place from the update folder RPL_Path.
class CLocalUpdateInfo : public CUpdateInfoFile {
public:
    CLocalUpdateInfo(TransferContext& transfers, std::string rplId);
    ~CLocalUpdateInfo() override;
    bool Fetch(std::string& errorText) override;
    // CurrentRefTime equals the file's modification time.
    bool IsCurrent() override;

private:
    // Reads the file and PATH.minisig once; the items are read from the bytes whose signature
    // was accepted, and a copy of them is put in the working data folder.
    bool TakeSigned(std::uint64_t limit, std::string& errorText);

    TransferContext& m_transfers;
};

// Downloaded relative to RPL_URL into the working data folder. The copy (and a signed file's
// ".minisig") is kept there with the server's validator (KeptCopy), so that the next check asks
// only for a changed file; a copy the server says is unchanged is read and decided again as if
// it had just arrived, and a signed one verified again in full. A signed file and its signature
// are brought into a private folder first and read from there once: the items come from the
// bytes whose signature was accepted, and only those bytes are put in place of the kept copies,
// so no reader of the shared path ever finds a file that was not verified.
class CWebUpdateInfo : public CUpdateInfoFile {
public:
    CWebUpdateInfo(TransferContext& transfers, std::string rplId);
    ~CWebUpdateInfo() override;
    // Downloads (or keeps the unchanged copy), then records the copy's modification time as
    // CurrentRefTime.
    bool Fetch(std::string& errorText) override;
    bool IsCurrent() override { return false; }
    // The last successful Fetch found the file (and its signature) unchanged on the server and
    // read the kept copy.
    bool WasUnchanged() const { return m_bUnchanged; }

private:
    // What a signed fetch brought of one file: its bytes, read once, and where they came from.
    struct Brought;

    // Brings `relative` into the working data folder of `into`, conditionally when `copy` (the
    // kept copy) is whole; `unchanged` when the server confirmed the copy. With `forgetFirst`
    // the copy's record is removed before the download, which may replace the copy; the
    // caller writes it again (Keep) once the copy has been accepted.
    bool Bring(const TransferSnapshot& into, KeptCopy& copy, const std::string& relative, FetchPurpose purpose,
               bool forgetFirst, FetchResult& result, bool& unchanged, std::string& errorText);
    // Records the validator of an accepted copy; a failure goes to the record failures.
    void Keep(KeptCopy& copy, const FetchResult& result, bool unchanged);
    // The file and URL.minisig, brought into a private folder and read from there (or from the
    // kept copies the server confirmed), verified in memory, then put in place.
    bool FetchSigned(const TransferSnapshot& settings, KeptCopy& copy, std::string& errorText);
    bool BringPrivately(const TransferSnapshot& into, KeptCopy& copy, const std::string& relative, FetchPurpose purpose,
                        std::uint64_t limit, Brought& brought, std::string& errorText);
    // Puts a verified file in place of its kept copy and records its validator; a failure goes
    // to the record failures (the bytes were verified and are read all the same).
    void Place(KeptCopy& copy, const Brought& brought);

    TransferContext& m_transfers;
    bool m_bUnchanged = false;
};

} // namespace ft
