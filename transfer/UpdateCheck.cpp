#include "transfer/UpdateCheck.h"

#include "catalogue/ProductFile.h"
#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "config/RegisteredApp.h"
#include "transfer/ErrorText.h"
#include "transfer/UpdateInfoSource.h"

#include <memory>
#include <utility>

namespace ft {

std::uint32_t CheckApplication(CFreshtrackApp& app, const std::string& key, UpdateItemList* list,
                               std::string* message, std::vector<SectionVerdict>* verdicts, CheckOutcome* outcome)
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
    CheckOutcome fetched;
    if (app.IsUseLocal()) {
        fetched.source = info->GetSourceName();
    } else {
        app.GetSourceBase(fetched.source);
        fetched.source += info->GetSourceName();
    }
    std::uint32_t count = CollectUpdates(*info, products, list, &mandatory, message, verdicts, &fetched);
    if (fetched.failed && fetched.failure.empty())
        FormatLastError(fetched.failure);
    RemoveAlternatives(list);
    if (!record.SetUpdateCounts(count, mandatory) && !fetched.failed) {
        std::string cause;
        FormatLastError(cause);
        fetched.failed = true;
        fetched.failure = "cannot record the counts in " + record.GetFile() + ": " + cause;
    }
    if (outcome)
        *outcome = std::move(fetched);
    return count;
}

std::uint32_t CheckNow(CFreshtrackApp& app, const std::atomic<bool>* stop)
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
    for (const std::string& key : apps->GetSectionNames()) {
        if (stop && *stop)
            break;
        total += CheckApplication(app, key, nullptr, nullptr);
    }
    return total;
}

} // namespace ft
