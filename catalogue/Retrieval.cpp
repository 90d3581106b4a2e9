#include "catalogue/Retrieval.h"

#include "catalogue/AppListFile.h"
#include "catalogue/ProductFile.h"
#include "catalogue/RegisteredApp.h"
#include "catalogue/UpdateInfoFile.h"
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"

#include <memory>

namespace ft {

std::uint32_t CollectUpdates(CUpdateInfoFile& info, const CProductFile& products, UpdateItemList* list,
                             std::uint32_t* mandatory, std::string* message, std::vector<SectionVerdict>* verdicts)
{
    if (mandatory)
        *mandatory = 0;
    std::string text;
    std::uint32_t count = 0;
    if (info.Fetch(text)) {
        // One check reads one copy of each file, however many items it loads.
        profile::ReadScope infoScope(info.GetPath());
        profile::ReadScope productScope(products.GetPath());
        std::vector<std::string> sections;
        ListSections(info.GetPath(), sections);
        const std::string osClass = GetOsClass();
        for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
            auto item = std::make_unique<CUpdateItem>();
            bool loaded = item->LoadItem(*it, info.GetPath());
            SectionVerdict verdict;
            if (verdicts) {
                verdict.section = *it;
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
            if (verdicts) {
                verdict.decision = decision;
                verdicts->push_back(std::move(verdict));
            }
            if (!decision.Offered())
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
    }
    if (message)
        *message = text;
    return count;
}

std::uint32_t CheckApplication(CFreshtrackApp& app, const std::string& key, UpdateItemList* list,
                               std::string* message, std::vector<SectionVerdict>* verdicts)
{
    auto apps = app.GetAppList(false);
    CRegisteredApp record;
    if (!apps || !apps->LoadApp(key, &record))
        return 0;
    if (record.GetUpdatesEnable() == "False")
        return 0;
    std::unique_ptr<CUpdateInfoFile> info;
    if (app.IsUseLocal())
        info = std::make_unique<CLocalUpdateInfo>(app, record.GetRplId());
    else
        info = std::make_unique<CWebUpdateInfo>(app, record.GetRplId());
    CProductFile products(CProductFile::PathFor(key));
    std::uint32_t mandatory = 0;
    std::uint32_t count = CollectUpdates(*info, products, list, &mandatory, message, verdicts);
    RemoveAlternatives(list);
    record.SetUpdateCounts(count, mandatory);
    return count;
}

std::uint32_t CheckNow(CFreshtrackApp& app)
{
    app.RecordCheckTime();
    if (app.IsVistaOrLater()) {
        app.ReconcileUserFiles();
        app.GetAppList(true);
    }
    auto apps = app.GetAppList(false);
    if (!apps)
        return 0;
    std::uint32_t total = 0;
    for (const std::string& key : apps->GetSectionNames())
        total += CheckApplication(app, key, nullptr, nullptr);
    return total;
}

std::uint32_t CountAvailableUpdates(CFreshtrackApp& app, const std::string* key, std::uint32_t* available,
                                    std::uint32_t* mandatory)
{
    auto apps = app.GetAppList(false);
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
    const auto& sections = apps->GetSectionNames();
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
        std::uint32_t a = 0, m = 0;
        total += CountAvailableUpdates(app, &*it, &a, &m);
        if (available)
            *available += a;
        if (mandatory)
            *mandatory += m;
    }
    return total;
}

} // namespace ft
