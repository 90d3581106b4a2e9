// A hand-off list built from arbitrary entries: what the agent writes reads back as written,
// and the helper goes through exactly the entries the agent listed.
#include "install/HandOffFiles.h"
#include "install/UpdaterHelper.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "platform/TextCodec.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fuzzer/FuzzedDataProvider.h>
#include <sstream>
#include <string>
#include <vector>

using namespace ft;

namespace {

bool Storable(const std::string& text)
{
    std::string scratch;
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos && Utf8ToCp932(text, scratch);
}

// A value the profile layer returns unchanged: no blanks around it, not wholly quoted, short.
bool ReadsBackAsIs(const std::string& text)
{
    std::string cp;
    return Utf8ToCp932(text, cp) && IniDocument::Trim(cp) == cp && Unquote(cp) == cp
        && cp.size() <= profile::kMaxValueBytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string root = fuzz::PrivateDir();
    static HelperContext context = [] {
        HelperContext c;
        c.uid = getuid();
        c.gid = getgid();
        c.home = root;
        c.workDir = root + "work/";
        std::filesystem::create_directories(c.workDir);
        fuzz::PutFile(c.workDir + "setup.bin", "#!/bin/sh\nexit 0\n");
        return c;
    }();
    const std::string list = context.workDir + kExecUpdaterFileName;
    const std::string progress = context.workDir + kUpdateProgressFileName;

    FuzzedDataProvider in(data, size);
    std::vector<HandOffEntry> entries(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    bool storable = true;
    for (HandOffEntry& e : entries) {
        e.present = in.ConsumeBool();
        e.file = in.ConsumeRandomLengthString(64);
        // "$W/" at the start stands for the working folder, whose name changes with the process.
        if (e.file.rfind("$W/", 0) == 0)
            e.file.replace(0, 3, context.workDir);
        e.params = in.ConsumeRandomLengthString(64);
        // A hash as the agent writes it, or any text; a size or none.
        e.sha256 = in.ConsumeBool() ? std::string() : in.ConsumeRandomLengthString(70);
        e.bytes = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint64_t>();
        storable = storable && (!e.present || (Storable(e.file) && Storable(e.params) && Storable(e.sha256)));
    }
    unlink(list.c_str());
    unlink(progress.c_str());
    profile::ClearCache();

    const bool written = WriteExecUpdater(list, entries);
    // Only text the file cannot hold is refused.
    FT_FUZZ_CHECK(written == storable);
    if (!written)
        return 0;
    FT_FUZZ_CHECK(profile::GetInt(list, kUpdaterInfoSection, "Count", 99999) == entries.size());
    std::vector<std::uint32_t> expected;
    const std::vector<std::string> keys = profile::KeyNames(list, kUpdaterInfoSection);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HandOffEntry& e = entries[i];
        const std::string file = profile::GetString(list, kUpdaterInfoSection, IndexedKey("File", i),
                                                    "\x01"
                                                    "absent");
        const std::string params = profile::GetString(list, kUpdaterInfoSection, IndexedKey("Params", i),
                                                      "\x01"
                                                      "absent");
        if (!e.present) {
            FT_FUZZ_CHECK(file
                              == "\x01"
                                 "absent"
                          && params
                              == "\x01"
                                 "absent");
            continue;
        }
        expected.push_back(static_cast<std::uint32_t>(i));
        if (ReadsBackAsIs(e.file))
            FT_FUZZ_CHECK(file == e.file);
        if (ReadsBackAsIs(e.params))
            FT_FUZZ_CHECK(params == e.params);
        // Present exactly when given: a key left from an earlier list would hold another
        // installer to this one's hash.
        FT_FUZZ_CHECK(std::count(keys.begin(), keys.end(), IndexedKey("SHA256", i)) == (e.sha256.empty() ? 0 : 1));
        FT_FUZZ_CHECK(std::count(keys.begin(), keys.end(), IndexedKey("Bytes", i)) == (e.bytes == 0 ? 0 : 1));
        if (!e.sha256.empty() && ReadsBackAsIs(e.sha256))
            FT_FUZZ_CHECK(profile::GetString(list, kUpdaterInfoSection, IndexedKey("SHA256", i)) == e.sha256);
        if (e.bytes != 0)
            FT_FUZZ_CHECK(profile::GetString(list, kUpdaterInfoSection, IndexedKey("Bytes", i))
                          == std::to_string(e.bytes));
    }

    // Nothing listed may run here, so the helper reports every listed entry and no other.
    std::ostringstream err;
    FT_FUZZ_CHECK(RunUpdaterList(context, list, err) == kHelperOk);
    std::uint32_t finished = 0;
    ReadUpdateProgress(progress, finished);
    FT_FUZZ_CHECK(finished == entries.size());
    std::vector<std::uint32_t> reported;
    std::istringstream lines(err.str());
    const std::string prefix = "freshtrack-elv: entry ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::size_t colon = line.find(':', prefix.size());
        FT_FUZZ_CHECK(colon != std::string::npos && colon > prefix.size());
        reported.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size(), colon - prefix.size()))));
    }
    FT_FUZZ_CHECK(reported == expected);
    return 0;
}
