#include "catalogue/Retrieval.h"

#include "catalogue/Policy.h"
#include "catalogue/ProductFile.h"
#include "catalogue/UpdateInfoFile.h"
#include "config/AppListFile.h"
#include "config/RegisteredApp.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "platform/TextCodec.h"

#include <ctime>
#include <memory>
#include <optional>

namespace ft {

std::uint32_t CollectUpdates(CUpdateInfoFile& info, const CProductFile& products, UpdateItemList* list,
                             std::uint32_t* mandatory, std::string* message, std::vector<SectionVerdict>* verdicts,
                             CheckOutcome* outcome, const PolicyGate* policy)
{
    if (mandatory)
        *mandatory = 0;
    std::string text;
    std::uint32_t count = 0;
    if (info.Fetch(text)) {
        ReachCheckStage(CheckStage::ItemsReading, info);
        // One check reads one copy of each file, however many items it loads; a signed file's
        // copy is the one whose signature was accepted, whatever its path holds by now.
        const std::shared_ptr<const IniDocument>& verified = info.GetVerifiedCopy();
        std::optional<profile::ReadScope> infoScope;
        if (verified)
            infoScope.emplace(info.GetPath(), verified);
        else
            infoScope.emplace(info.GetPath());
        profile::ReadScope productScope(products.GetPath());
        // A name that heads more than one section is one item, the first section's, which
        // every lookup of that name reads: listed once, it is offered and counted once.
        const std::shared_ptr<const IniDocument> doc = profile::Snapshot(info.GetPath());
        const std::vector<long> sections = doc ? doc->DistinctSections() : std::vector<long>();
        const std::string osClass = GetOsClass();
        // Who gets what on this machine, read once for the whole file.
        // A check's policy gate carries the application's clock; without one, the system's.
        OfferContext offer = OfferContext::ForMachine(
            info.GetFolders(), policy ? policy->now : static_cast<std::int64_t>(std::time(nullptr)));
        offer.withReasons = verdicts != nullptr;
        bool anyItem = false;
        // Most sections are not offered: their item is loaded again in place for the next one.
        std::unique_ptr<CUpdateItem> item;
        for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
            const std::string_view raw = doc->SectionName(*it);
            const std::string name = Cp932ToUtf8(raw);
            // A name that is not plain ASCII is looked up as every reader of it would look it up.
            const long index = IsAscii(raw) ? *it : profile::SectionIndexOf(*doc, name);
            if (!item)
                item = std::make_unique<CUpdateItem>();
            bool loaded = item->LoadItem(doc.get(), index, name, info.GetPath());
            anyItem = anyItem || loaded;
            item->SetRplId(info.GetRplId());
            item->SetFromSignedFile(info.IsSigned());
            SectionVerdict verdict;
            if (verdicts) {
                verdict.section = name;
                verdict.hasVersion = loaded;
                verdict.itemVersion = item->GetVersion();
                verdict.alternativeUpdater = item->GetAlternativeUpdater();
            }
            if (!loaded) {
                if (verdicts)
                    verdicts->push_back(std::move(verdict));
                continue;
            }
            ItemDecision decision = DecideItem(*item, products, osClass, &text);
            // An item that applies may still be held back here (rollout, channel): the one
            // decision that the pages, the counts and check --explain all take.
            if (decision.Offered()) {
                decision.offer = DecideOffer(*item, offer);
                if (!decision.offer.Offered())
                    decision.verdict = ItemVerdict::HeldBack;
            }
            // The administrators' policy holds back what the maker offers this machine.
            std::optional<std::string> hold;
            if (decision.Offered() && policy)
                hold = PolicyHoldsBack(*policy, *item);
            if (verdicts) {
                verdict.decision = decision;
                verdict.policyHold = hold.value_or(std::string());
                verdicts->push_back(std::move(verdict));
            }
            if (!decision.Offered() || hold)
                continue;
            ++count;
            if (item->GetDefault() == 2 && mandatory)
                ++*mandatory;
            if (list) {
                CProductSection product;
                products.LoadProduct(item->GetProductKey(), &product);
                item->SetInstallFolder(product.GetMainDir());
                list->push_back(std::move(item));
            }
        }
        // A page or binary data in place of the file would otherwise read as "no updates".
        if (!anyItem) {
            if (std::string why =
                    verified ? NotUpdateInfoReasonIn(verified->Content()) : NotUpdateInfoReason(info.GetPath());
                !why.empty()) {
                const std::string& where = info.GetLocation().empty() ? info.GetPath() : info.GetLocation();
                text = where + " is not an update-information file: " + why;
                if (outcome) {
                    outcome->failed = true;
                    outcome->failure = text;
                }
            }
        }
        if (outcome)
            outcome->decided = !outcome->failed;
        if (outcome && !outcome->failed && !info.GetRecordFailure().empty()) {
            outcome->failed = true;
            outcome->failure = info.GetRecordFailure();
        }
    } else if (outcome) {
        outcome->failed = true;
        outcome->failure = text;
        outcome->cancelled = info.WasCancelled();
    }
    if (message)
        *message = text;
    return count;
}

std::uint32_t CountAvailableUpdates(const CAppListFile* apps, const std::string* key, std::uint32_t* available,
                                    std::uint32_t* mandatory)
{
    if (key) {
        CRegisteredApp record;
        if (!apps || !apps->LoadApp(*key, &record))
            return 0;
        std::uint32_t count = record.IsEnabled() ? record.GetUpdatesAvailable() : 0;
        if (available)
            *available = count;
        if (mandatory)
            *mandatory = record.GetMandatoryUpdates();
        return count;
    }
    if (available)
        *available = 0;
    if (mandatory)
        *mandatory = 0;
    std::uint32_t total = 0;
    if (!apps)
        return 0;
    // An application listed twice is one record, counted once.
    const std::vector<std::string> sections = profile::DistinctNames(apps->GetSectionNames());
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
        std::uint32_t a = 0, m = 0;
        total += CountAvailableUpdates(apps, &*it, &a, &m);
        if (available)
            *available += a;
        if (mandatory)
            *mandatory += m;
    }
    return total;
}

} // namespace ft
