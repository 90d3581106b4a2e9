#pragma once
#include "catalogue/OfferDecision.h"
#include "catalogue/UpdateItem.h"
#include "platform/OsVersion.h"

#include <string>
#include <vector>

namespace ft {

class CProductFile;

// The operating-system class word for a version record: "Win9X_NT", "Win2000", "WinXP",
// "WinVista" or "OTHER".
const char* OsClassFor(const OsVersionInfo& version);
// The class of this machine, from the version record read afresh.
std::string GetOsClass();

// True when the item's SuppressOS does not name the class.
bool IsOsAllowed(const CUpdateItem& item, const std::string& osClass);

// Why an item is or is not offered.
enum class ItemVerdict {
    Offered,
    OsSuppressed,           // SuppressOS names this machine's class
    ProductMissing,         // the product is not installed (no FRM.DAT section or no Version)
    SupplementInstalled,    // the supplement is already listed in Supplements
    SupplementOtherVersion, // the supplement belongs to another product version
    NotNewer,               // the installed version is not older than the item
    HashMissing,            // an item of a signed file without a sound SHA256 and Bytes
    HeldBack,               // it applies, but DecideOffer holds it back on this machine (offer says why)
};

struct ItemDecision {
    ItemVerdict verdict = ItemVerdict::Offered;
    std::string installedVersion; // empty when the product is missing
    OfferVerdict offer;           // for HeldBack: the rule and its reason
    bool Offered() const { return verdict == ItemVerdict::Offered; }
};

// Decides one item of an application against its product file. For a missing product the
// line of string 167 with the item's name is appended to `message` (when given). An item of a
// signed file that would be offered is not when it lacks a sound SHA256 or Bytes.
ItemDecision DecideItem(const CUpdateItem& item, const CProductFile& products, const std::string& osClass,
                        std::string* message);

// Withdraws every item whose AlternativeUpdater names the section of an item in the list:
// the alternative gives way to the item it names. All names are compared before anything is
// removed, and each item goes at most once.
void RemoveAlternatives(UpdateItemList* list);

// Whether the item's required product is installed in a new enough version, looked up in the
// chosen applications (installation folders) in order; the first application that has the
// product decides, and an item about to install that version counts too.
bool RequiredAppSatisfied(const CUpdateItem& item, const std::vector<std::string>& chosenApps,
                          const UpdateItemList& foundItems);

} // namespace ft
