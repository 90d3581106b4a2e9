/*
 * Decides which catalogue items apply to this machine and its installed products. GetOsClass maps
 * the running system's version to a class word, which DecideItem checks against an item's
 * SuppressOS before comparing the item with the product file's installed version and supplements.
 * RemoveAlternatives thins a found list by the AlternativeUpdater links among its items, and
 * RequiredAppSatisfied tests an item's prerequisite against the chosen applications' product files
 * and the items already found.
 */
#include "catalogue/Applicability.h"
#include "resources/ResourceIds.h"

#include "catalogue/ProductFile.h"
#include "catalogue/VersionString.h"
#include "platform/TextCompare.h"
#include "resources/StringFormat.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace ft {

// Examples: 5.1 gives "WinXP", 5.2 and 6.1 give "OTHER", and any major below 5 gives "Win9X_NT"
// whatever the minor.
const char* OsClassFor(const OsVersionInfo& v)
{
    if (v.major < 5)
        return "Win9X_NT";
    if (v.major == 5)
        return v.minor == 0 ? "Win2000" : v.minor == 1 ? "WinXP" : "OTHER";
    if (v.major == 6 && v.minor == 0)
        return "WinVista";
    return "OTHER";
}

std::string GetOsClass()
{
    OsVersionInfo version;
    version.size = 148;
    ReadOsVersion(version);
    return OsClassFor(version);
}

bool IsOsAllowed(const CUpdateItem& item, const std::string& osClass)
{
    // A plain substring test: a SuppressOS of "WinXP,WinVista" blocks both classes, and any text
    // containing the class word blocks it wherever it stands.
    return item.GetSuppressOS().find(osClass) == std::string::npos;
}

namespace {

// A signed file vouches for an installer only through its hash and size.
ItemDecision RequireHash(const CUpdateItem& item, ItemDecision d)
{
    // Only an item still Offered can change here, so an earlier verdict such as NotNewer is kept
    // even when the hash is missing.
    if (d.Offered() && item.IsFromSignedFile() && !(item.HasSha256() && item.HasBytes()))
        d.verdict = ItemVerdict::HashMissing;
    return d;
}

} // namespace

ItemDecision DecideItem(const CUpdateItem& item, const CProductFile& products, const std::string& osClass,
                        std::string* message)
{
    // The checks run in a fixed order and the first that fails decides: OS class, then installed
    // product, then version or supplement, and only an item still offered is checked for its hash.
    ItemDecision d;
    if (!IsOsAllowed(item, osClass)) {
        d.verdict = ItemVerdict::OsSuppressed;
        return d;
    }
    if (!products.GetProductVersion(item.GetProductKey(), d.installedVersion)) {
        d.verdict = ItemVerdict::ProductMissing;
        // Cleared so the field is empty for a missing product, whatever the failed lookup left in
        // it.
        d.installedVersion.clear();
        if (message)
            *message += FormatString(ids::kInfoUncheckable, item.GetName().c_str());
        return d;
    }
    // A supplement must match the installed version exactly (case aside) rather than be newer;
    // with that version it is offered only while its name is not yet recorded for the product.
    if (item.IsSupplement()) {
        if (!EqualsIgnoreCaseMb(d.installedVersion, item.GetVersion()))
            d.verdict = ItemVerdict::SupplementOtherVersion;
        else if (products.HasSupplement(item.GetProductKey(), item.GetSupplementName()))
            d.verdict = ItemVerdict::SupplementInstalled;
        return RequireHash(item, d);
    }
    if (CVersionString(d.installedVersion).IsNotOlderThan(item.GetVersion()))
        d.verdict = ItemVerdict::NotNewer;
    return RequireHash(item, d);
}

void RemoveAlternatives(UpdateItemList* list)
{
    if (!list)
        return;
    // Every name is looked up in the list as it was before anything goes.
    std::unordered_set<std::string_view> sections;
    for (const auto& item : *list)
        sections.insert(item->GetSection());
    std::vector<bool> withdraw(list->size(), false);
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string& named = (*list)[i]->GetAlternativeUpdater();
        // Example: if A names B and B names A, both are withdrawn, since each name is found in the
        // untouched set; an item naming nothing, or a section not in the list, stays.
        withdraw[i] = !named.empty() && sections.count(named) > 0;
    }
    // Kept items slide forward in their original order, then the tail of moved-from pointers is
    // cut off.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list->size(); ++i)
        if (!withdraw[i])
            (*list)[kept++] = std::move((*list)[i]);
    list->resize(kept);
}

bool RequiredAppSatisfied(const CUpdateItem& item, const std::vector<std::string>& chosenApps,
                          const UpdateItemList& foundItems)
{
    const std::string& product = item.GetRequiredProduct();
    const std::string& required = item.GetRequiredVersion();
    for (const std::string& app : chosenApps) {
        std::string installed;
        // Each folder's product file is opened afresh; folders without the product are skipped.
        if (!CProductFile(CProductFile::PathFor(app)).GetProductVersion(product, installed))
            continue;
        if (CVersionString(installed).IsNotOlderThan(required))
            return true;
        // The first folder with the product decides: an older install still suffices when a found
        // item for the same product key brings a version not older than required.
        return std::any_of(foundItems.begin(), foundItems.end(), [&](const std::unique_ptr<CUpdateItem>& found) {
            return found->GetProductKey() == product && CVersionString(found->GetVersion()).IsNotOlderThan(required);
        });
    }
    // No chosen application has the product, so nothing blocks the item.
    return true;
}

} // namespace ft
