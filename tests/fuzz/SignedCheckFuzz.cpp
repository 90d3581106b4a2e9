// The signed check as a whole, from arbitrary bytes: a signature file and the update
// information it is meant for,
//   <signature text>\n@@@\n<data>
// served from an update folder to a tool that must take only information signed with one fixed
// key. The real check fetches, verifies and collects; meanwhile another check's bytes replace
// the copy in the data folder just before the items are read. The check must offer something
// only when the signature is accepted, and then exactly the items of the bytes verified.
#include "catalogue/SignedInfo.h"
#include "catalogue/UpdateInfoFile.h"
#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "tests/fuzz/FuzzSupport.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace ft;

namespace {

constexpr std::string_view kSeparator = "\n@@@\n";
// The key the seeds in corpus/signed_check are signed with.
constexpr const char* kPublicKey = "RWR3fYPTsv1WJG7MlVgNNz+DxDMAM3/OTnuaFKucP+kZbxrMVZzyOk4S";
const std::string kForgedSha256(64, 'e');

struct World {
    std::string root = fuzz::PrivateDir();
    std::string appKey = root + "apps/one";
    std::string site = root + "site/";
    std::string reference = root + "reference/A.DAT";
    std::unique_ptr<CFreshtrackApp> app;
    std::unique_ptr<TransferContext> transfers;
    std::vector<MinisignPublicKey> keys;

    World()
    {
        setenv("FRESHTRACK_COMMON_APPDATA", (root + "common").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "user").c_str(), 1);
        setenv("XDG_STATE_HOME", (root + "state").c_str(), 1);
        setenv("TMPDIR", root.c_str(), 1);
        setenv("FRESHTRACK_WINVER", "6.0", 1);
        std::filesystem::create_directories(appKey);
        std::filesystem::create_directories(site);
        std::filesystem::create_directories(root + "reference");
        std::filesystem::create_directories(root + "common/Veltrax/Freshtrack");
        fuzz::PutFile(appKey + "/FRM.DAT",
                      "[Core]\r\nVersion=1.9\r\nSupplements=SP1\r\n[Docs]\r\nVersion=R2\r\n"
                      "[Tool]\r\nVersion=3.0\r\n");
        fuzz::PutFile(root + "common/Veltrax/Freshtrack/FRC.DAT",
                      "[" + appKey + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=A\r\n");
        fuzz::PutFile(root + "common/Veltrax/Freshtrack/Freshtrack.INI",
                      "[Config]\r\nUseLocal=1\r\nRPL_Path=" + site + "\r\nTrustedKeys=" + kPublicKey + "\r\n");
        app = std::make_unique<CFreshtrackApp>();
        transfers = std::make_unique<TransferContext>(*app);
        app->InitAppState();
        std::string error;
        MinisignPublicKey key;
        FT_FUZZ_CHECK(ParseMinisignPublicKey(kPublicKey, key, error));
        keys.push_back(key);
        profile::ClearCache();
    }
};

// The same sections with other items, as another check's download would put them.
std::string Forged(const std::string& data)
{
    const IniDocument document{std::string(data)};
    std::string out;
    for (std::string_view name : document.DistinctSectionNames())
        out +=
            "[" + std::string(name) + "]\r\nVersion=99.0\r\nName=Forged\r\nSHA256=" + kForgedSha256 + "\r\nBytes=1\r\n";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static World world;
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const std::size_t at = input.find(kSeparator);
    if (at == std::string_view::npos)
        return 0;
    const std::string signature(input.substr(0, at));
    const std::string data(input.substr(at + kSeparator.size()));

    fuzz::PutFile(world.site + "A.DAT", data);
    fuzz::PutFile(world.site + "A.DAT.minisig", signature);
    fuzz::PutFile(world.reference, data);
    // Every input starts from no accepted serial, so that runs do not depend on each other.
    FT_FUZZ_CHECK(profile::DeleteSection(world.app->GetStateIni(), "SignedSerials"));
    profile::ClearCache();

    const std::string copy = world.app->GetWorkDir() + "A.DAT";
    int replaced = 0;
    SetCheckStageHookForTesting([&](CheckStage stage, const CUpdateInfoFile&) {
        if (stage != CheckStage::ItemsReading)
            return;
        fuzz::PutFile(copy, Forged(data));
        ++replaced;
    });
    UpdateItemList items;
    std::string message;
    CheckOutcome outcome;
    const std::uint32_t count = CheckApplication(*world.transfers, world.appKey, &items, &message, nullptr, &outcome);
    SetCheckStageHookForTesting(nullptr);

    const SignedInfoVerdict verdict = CheckSignedInfo(data, signature, "A.DAT", world.keys, 0, std::time(nullptr));
    const std::string refused = "The update information at " + world.site + "A.DAT is not signed by a trusted key: ";
    if (!verdict.ok) {
        FT_FUZZ_CHECK(count == 0 && items.empty());
        FT_FUZZ_CHECK(replaced == 0);
        FT_FUZZ_CHECK(outcome.failed && outcome.failure.rfind(refused, 0) == 0);
        FT_FUZZ_CHECK(HighestAcceptedSerial(world.app->Folders(), "A") == 0);
        return 0;
    }
    FT_FUZZ_CHECK(replaced == 1);
    FT_FUZZ_CHECK(outcome.failure.rfind(refused, 0) != 0);
    FT_FUZZ_CHECK(items.size() <= count);
    // What is offered is what the verified bytes say, whatever the copy holds by now.
    for (const auto& item : items) {
        FT_FUZZ_CHECK(item->IsFromSignedFile());
        FT_FUZZ_CHECK(item->HasSha256() && item->HasBytes());
        const std::string& section = item->GetSection();
        FT_FUZZ_CHECK(item->GetSha256() == profile::GetString(world.reference, section, "SHA256"));
        FT_FUZZ_CHECK(item->GetName() == profile::GetString(world.reference, section, "Name"));
        FT_FUZZ_CHECK(item->GetVersion() == profile::GetString(world.reference, section, "Version"));
    }
    if (!outcome.failed)
        FT_FUZZ_CHECK(HighestAcceptedSerial(world.app->Folders(), "A") == verdict.serial);
    return 0;
}
