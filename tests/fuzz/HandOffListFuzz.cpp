// The helper's list, "ExecUpdater.dat", of arbitrary bytes. The working folder holds no program
// that may run, so every listed entry is refused; the helper must still go through the whole
// list in order, report each entry and record the progress. The same bytes also serve as a
// progress file, whose first line the agent reads.
#include "install/HandOffFiles.h"
#include "install/UpdaterHelper.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace ft;

namespace {

// The helper's own limit on the length of a list.
constexpr std::uint32_t kMaxEntries = 10000;
constexpr std::uint32_t kLongestRun = 300;

struct World {
    HelperContext context;
    std::string list;
    std::string progress;
    std::string cancel;
    std::string agentProgress;

    World()
    {
        const std::string root = fuzz::PrivateDir();
        context.uid = getuid();
        context.gid = getgid();
        context.home = root;
        context.workDir = root + "work/";
        context.rplPath = root + "site/";
        std::filesystem::create_directories(context.workDir + "sub");
        std::filesystem::create_directories(context.rplPath);
        // Regular files that are not executable, and a folder, where lists may point.
        fuzz::PutFile(context.workDir + "setup.bin", "#!/bin/sh\nexit 0\n");
        fuzz::PutFile(context.workDir + "sub/a.bin", "#!/bin/sh\nexit 0\n");
        fuzz::PutFile(context.rplPath + "site.bin", "#!/bin/sh\nexit 0\n");
        list = context.workDir + kExecUpdaterFileName;
        progress = context.workDir + kUpdateProgressFileName;
        cancel = context.workDir + kCancelUpdateFileName;
        agentProgress = root + "progress.dat";
    }
};

void CheckProgressFile(const World& w, std::string_view bytes)
{
    fuzz::PutFile(w.agentProgress, bytes);
    std::string first(bytes.substr(0, bytes.find('\n')));
    if (first.size() > 4096)
        return; // longer first lines are cut by the reader
    std::uint32_t parsed = 12345;
    const bool has = ParseProgressLine(first, parsed);
    std::string_view line = first;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    FT_FUZZ_CHECK(has == (eq != std::string_view::npos && eq + 1 < line.size()));
    FT_FUZZ_CHECK(has || parsed == 12345);
    std::uint32_t read = 12345;
    ReadUpdateProgress(w.agentProgress, read);
    FT_FUZZ_CHECK(read == parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World w;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckProgressFile(w, bytes);

    // "$W/" stands for the working folder, whose name changes from process to process.
    std::string content(bytes);
    for (std::size_t at = 0; (at = content.find("$W/", at)) != std::string::npos; at += w.context.workDir.size())
        content.replace(at, 3, w.context.workDir);
    fuzz::PutFile(w.list, content);
    unlink(w.progress.c_str());
    unlink(w.cancel.c_str());
    profile::ClearCache();

    // The entries as the file defines them: section UpdaterInfo, Count, File<nnn>.
    const IniDocument doc{content};
    const long section = doc.SectionIndex(kUpdaterInfoSection);
    const auto countText = doc.FindIn(section, "Count");
    const std::uint32_t count =
        countText && !countText->empty() ? profile::ParseProfileInt(std::string(*countText)) : 0;

    // Each entry costs a durable progress write and longer lists only repeat what a short one
    // does; inputs stay fast.
    if (count > kLongestRun && count <= kMaxEntries)
        return 0;
    std::ostringstream err;
    const int rc = RunUpdaterList(w.context, w.list, err);
    const std::string report = err.str();
    struct stat st {};
    const bool progressWritten = stat(w.progress.c_str(), &st) == 0;
    if (count > kMaxEntries) {
        FT_FUZZ_CHECK(rc == kHelperRefused);
        FT_FUZZ_CHECK(!progressWritten);
        return 0;
    }
    FT_FUZZ_CHECK(rc == kHelperOk);
    FT_FUZZ_CHECK(progressWritten == (count > 0));
    if (count > 0) {
        std::uint32_t finished = 0;
        ReadUpdateProgress(w.progress, finished);
        FT_FUZZ_CHECK(finished == count);
    }
    // Every listed entry is reported, once and in order (none may run here); no other index is.
    std::vector<std::uint32_t> expected, reported;
    for (std::uint32_t i = 0; i < count; ++i)
        if (doc.FindIn(section, IndexedKey("File", i)))
            expected.push_back(i);
    std::istringstream lines(report);
    const std::string prefix = "freshtrack-elv: entry ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::size_t colon = line.find(':', prefix.size());
        FT_FUZZ_CHECK(colon != std::string::npos && colon > prefix.size());
        reported.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size(), colon - prefix.size()))));
    }
    FT_FUZZ_CHECK(reported == expected);
    // The progress file says how each listed entry ended, and nothing of any other index.
    if (count > 0) {
        const std::vector<InstallerOutcome> outcomes = ReadInstallerOutcomes(w.progress, count);
        FT_FUZZ_CHECK(outcomes.size() == count);
        for (std::uint32_t i = 0; i < count; ++i)
            FT_FUZZ_CHECK((outcomes[i].result != InstallerResult::Unknown)
                          == (std::find(expected.begin(), expected.end(), i) != expected.end()));
    }
    return 0;
}
