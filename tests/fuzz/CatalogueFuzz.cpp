// An update-information file of arbitrary bytes, checked against a fixed registration and
// product file: collecting must not fail, and every count must agree with the items found.
#include "catalogue/Applicability.h"
#include "catalogue/ProductFile.h"
#include "catalogue/Retrieval.h"
#include "catalogue/UpdateInfoFile.h"
#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "config/ProfileFile.h"
#include "config/RegisteredApp.h"
#include "platform/ProfileStore.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace ft;

namespace {

// The information file is already in place: fetching only points at it.
class PlacedInfoFile : public CUpdateInfoFile {
public:
    PlacedInfoFile(const CFreshtrackApp& app, std::string path) : CUpdateInfoFile(app.Folders(), "ONE")
    {
        m_strPath = std::move(path);
    }
    bool Fetch(std::string&) override
    {
        m_bFetched = true;
        return true;
    }
    bool IsCurrent() override { return true; }
};

struct World {
    std::string root = fuzz::PrivateDir();
    std::string appKey = root + "apps/one";
    std::string infoPath = root + "site/ONE.DAT";
    std::unique_ptr<CFreshtrackApp> app;
    std::string appList;

    World()
    {
        setenv("FRESHTRACK_COMMON_APPDATA", (root + "common").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "user").c_str(), 1);
        setenv("TMPDIR", root.c_str(), 1);
        setenv("FRESHTRACK_WINVER", "6.0", 1);
        std::filesystem::create_directories(appKey);
        std::filesystem::create_directories(root + "site");
        fuzz::PutFile(appKey + "/FRM.DAT",
                      "[Core]\r\nVersion=1.9\r\nMaindir=/opt/one/core\r\nSupplements=SP1,SP3\r\n"
                      "[Docs]\r\nVersion=R2\r\nMaindir=/opt/one/docs\r\n"
                      "[Tool]\r\nVersion=3.00a\r\nMaindir=/opt/one/tool\r\n"
                      "[Empty]\r\nVersion=\r\n");
        app = std::make_unique<CFreshtrackApp>();
        app->InitAppState();
        appList = app->GetWorkDir() + CFreshtrackApp::kAppListName;
        CFreshtrackApp::CreateDirectories(app->GetWorkDir());
        fuzz::PutFile(appList, "[" + appKey + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n");
        profile::ClearCache();
        FT_FUZZ_CHECK(app->GetAppList(true) != nullptr);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    // The machine's class decides SuppressOS: the last byte picks one.
    static const char* const kVersions[] = {"4.0", "5.0", "5.1", "6.0", "10.0"};
    setenv("FRESHTRACK_WINVER", kVersions[size ? data[size - 1] % 5 : 0], 1);

    fuzz::PutFile(world.infoPath, std::string_view(reinterpret_cast<const char*>(data), size));
    profile::ClearCache();

    PlacedInfoFile info(*world.app, world.infoPath);
    CProductFile products(CProductFile::PathFor(world.appKey));
    UpdateItemList items;
    std::uint32_t mandatory = 99;
    std::string message;
    std::vector<SectionVerdict> verdicts;
    const std::uint32_t count = CollectUpdates(info, products, &items, &mandatory, &message, &verdicts);

    // The same check without a list counts the same.
    std::uint32_t mandatoryAgain = 99;
    FT_FUZZ_CHECK(CollectUpdates(info, products, nullptr, &mandatoryAgain, nullptr) == count);
    FT_FUZZ_CHECK(mandatoryAgain == mandatory);

    // One verdict per section name (a repeated name is its first section), last first; the
    // offered ones are the list, in that order.
    const std::vector<std::string> sections = profile::DistinctSectionNames(world.infoPath);
    FT_FUZZ_CHECK(verdicts.size() == sections.size());
    FT_FUZZ_CHECK(items.size() == count);
    std::size_t next = 0;
    std::uint32_t defaults2 = 0;
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const SectionVerdict& v = verdicts[i];
        FT_FUZZ_CHECK(v.section == sections[sections.size() - 1 - i]);
        FT_FUZZ_CHECK(v.hasVersion == !v.itemVersion.empty());
        if (!v.hasVersion || !v.decision.Offered())
            continue;
        FT_FUZZ_CHECK(next < items.size());
        CUpdateItem& item = *items[next++];
        FT_FUZZ_CHECK(item.GetSection() == v.section && item.GetVersion() == v.itemVersion);
        if (item.GetDefault() == 2)
            ++defaults2;
        // Files that could leave the update source are never given a place.
        std::string why;
        const bool inside = item.CheckFile(why);
        const std::string& local = item.GetLocalPath(*world.app);
        FT_FUZZ_CHECK(inside == !local.empty());
        FT_FUZZ_CHECK(inside == why.empty());
        if (inside) {
            FT_FUZZ_CHECK(local.rfind(world.app->GetWorkDir(), 0) == 0);
            FT_FUZZ_CHECK(("/" + local + "/").find("/../") == std::string::npos);
        }
        (void)item.GetSizeBytes();
    }
    FT_FUZZ_CHECK(next == items.size());
    FT_FUZZ_CHECK(defaults2 == mandatory && mandatory <= count);

    // An alternative goes when the item it names is in the list; nothing else goes.
    std::set<std::string> names;
    for (const auto& item : items)
        names.insert(item->GetSection());
    std::size_t keep = 0;
    for (const auto& item : items)
        keep += item->GetAlternativeUpdater().empty() || !names.count(item->GetAlternativeUpdater());
    RemoveAlternatives(&items);
    FT_FUZZ_CHECK(items.size() == keep);
    for (const auto& item : items)
        FT_FUZZ_CHECK(item->GetAlternativeUpdater().empty() || !names.count(item->GetAlternativeUpdater()));

    // Recorded, the counts read back the same, for the application and for all.
    CRegisteredApp record;
    FT_FUZZ_CHECK(record.LoadApp(world.appKey, world.appList));
    FT_FUZZ_CHECK(record.SetUpdateCounts(count, mandatory));
    std::uint32_t available = 99, recordedMandatory = 99;
    FT_FUZZ_CHECK(
        CountAvailableUpdates(world.app->GetAppList(false).get(), &world.appKey, &available, &recordedMandatory)
        == count);
    FT_FUZZ_CHECK(available == count && recordedMandatory == mandatory);
    available = recordedMandatory = 99;
    FT_FUZZ_CHECK(CountAvailableUpdates(world.app->GetAppList(false).get(), nullptr, &available, &recordedMandatory)
                  == count);
    FT_FUZZ_CHECK(available == count && recordedMandatory == mandatory);
    return 0;
}
