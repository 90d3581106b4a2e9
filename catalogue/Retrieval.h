#pragma once
#include "catalogue/Applicability.h"
#include "catalogue/UpdateItem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ft {

class CAppListFile;
class CProductFile;
class CUpdateInfoFile;
struct PolicyGate;

// What happened to one section of an update-information file, for those who ask why.
struct SectionVerdict {
    std::string section;
    bool hasVersion = false; // false: the section is no update item
    std::string itemVersion;
    std::string alternativeUpdater;
    ItemDecision decision;
    // An item the rules would offer that the policy holds back: why, with the value and file.
    std::string policyHold;
};

// Whether a check could do its work, apart from what it found or the message it shows: a fetch
// or a record that failed, with a text for the user, and where the information came from.
struct CheckOutcome {
    std::string source; // URL or path of the update information, when known
    bool failed = false;
    std::string failure;
    bool cancelled = false; // the failure is the user's cancel of the download
    // The file was read and decided: its counts stand, even when something beside them failed
    // (a CurrentRefTime that could not be written).
    bool decided = false;
};

// Fetches the information file and keeps the items that apply, last section first; a section
// name that comes again is taken once, at its first section, whose values it reads. Offered
// items go to `list` (which owns them) with their install folder set; the mandatory count,
// the message (fetch error or lines for products not installed) and each section's verdict are
// given where asked for. A fetch that failed is also marked in `outcome`, with its text. A file
// with content but no update item that is markup, binary, has sections none of which has
// a Version, or has lines but no section header fails the same way ("LOCATION is not an
// update-information file: ...", also in the message); a file of blank lines and comments only
// is no updates. A failed write of CurrentRefTime is
// marked in `outcome` while the items still count. Items of a signed file are marked as such
// (IsFromSignedFile). With a `policy`, an item it holds back (PolicyHoldsBack) is neither
// offered nor counted, and its verdict says why.
std::uint32_t CollectUpdates(CUpdateInfoFile& info, const CProductFile& products, UpdateItemList* list,
                             std::uint32_t* mandatory, std::string* message,
                             std::vector<SectionVerdict>* verdicts = nullptr, CheckOutcome* outcome = nullptr,
                             const PolicyGate* policy = nullptr);

// The counts the last check recorded, for one application or (key null) for all, each
// registration counted once however often its name heads a section.
std::uint32_t CountAvailableUpdates(const CAppListFile* apps, const std::string* key, std::uint32_t* available,
                                    std::uint32_t* mandatory);

} // namespace ft
