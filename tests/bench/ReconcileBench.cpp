// A user's first start over a common FRC.DAT of many registrations: the agent's start-up, which
// copies every registration into the user's empty data folder, against one parse of the
// resulting file plus one durable write of it, in the same run.
#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "platform/FileSystem.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Binary mode keeps the CRLF line ends byte for byte; a file that cannot be opened yields an empty
// string rather than an error.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `std::ofstream` does not create folders, so the parent folders are made first; `trunc` replaces
// any earlier content.
void WriteAll(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Registrations as installers leave them, with the counts a check has stored.
std::string MakeList(int registrations)
{
    std::string s;
    s.reserve(static_cast<std::size_t>(registrations) * 200);
    for (int i = 0; i < registrations; ++i) {
        const std::string n = std::to_string(i);
        s += "[/opt/veltrax/tool-" + n + "]\r\nName=Veltrax Tool " + n + "\r\nVersion=2." + std::to_string(i % 10) + "."
            + n + "\r\nRPL_ID=TOOL" + n + "\r\nUpdatesEnable=" + (i % 7 ? "True" : "False") + "\r\nUpdatesAvailable="
            + std::to_string(i % 3) + "\r\nMandatoryUpdates=" + std::to_string(i % 2) + "\r\n";
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const int registrations = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // `mkdtemp` rewrites the trailing XXXXXX in place, which the writable buffer from `data()`
    // allows.
    std::string dir = (std::filesystem::temp_directory_path() / "ft-reconcile-XXXXXX").string();
    // Both counts must be at least 1, or the medians read below would index empty vectors.
    if (registrations < 1 || rounds < 1 || !mkdtemp(dir.data()))
        return 1;
    // The common and user data folders are pointed into the temporary folder so that the agent
    // reads the generated list and writes the user's copy there.
    setenv("FRESHTRACK_COMMON_APPDATA", (dir + "/common").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/user").c_str(), 1);
    unsetenv("FRESHTRACK_WINVER");
    const std::string common = dir + "/common/Veltrax/Freshtrack/";
    const std::string userList = dir + "/user/Veltrax/Freshtrack/FRC.DAT";
    const std::string floorPath = dir + "/floor/FRC.DAT";
    WriteAll(common + "FRC.DAT", MakeList(registrations));
    WriteAll(common + "Freshtrack.INI", "[Config]\r\nInstall=1.0.0\r\nLastCheckTime=1765500000\r\nCheckPeriod=0\r\n");
    // The floor's folder exists before timing starts, so the floor times only the parse and the
    // durable write.
    ft::CreateDirectories(dir + "/floor/");

    std::vector<double> start, floor;
    std::size_t bytes = 0;
    // Round 0 writes the page assets into the common folder once and is not counted.
    for (int r = 0; r <= rounds; ++r) {
        // Removing the user folder and clearing the profile cache makes every round a true first
        // start, with nothing served from an earlier round.
        std::filesystem::remove_all(dir + "/user");
        ft::profile::ClearCache();
        auto t0 = std::chrono::steady_clock::now();
        {
            // The app lives inside this block, so its destruction falls inside the t0..t1 start
            // time.
            ft::CFreshtrackApp app;
            app.InitAppState();
            if (app.GetAppList(false)->GetSectionNames().size() != static_cast<std::size_t>(registrations)) {
                std::fprintf(stderr, "the user's list does not hold every registration\n");
                return 1;
            }
        }
        auto t1 = std::chrono::steady_clock::now();
        {
            // Parses the user list that the start just wrote, so the floor works on exactly the
            // same bytes.
            ft::IniDocument doc(ReadAll(userList));
            bytes = doc.Content().size();
            if (doc.SectionNames().size() != static_cast<std::size_t>(registrations)
                || !ft::ReplaceFileAtomically(floorPath, doc.Content(), nullptr, true))
                return 1;
        }
        auto t2 = std::chrono::steady_clock::now();
        // Round 0 is dropped, so each vector ends up with exactly `rounds` entries.
        if (r == 0)
            continue;
        start.push_back(Seconds(t1 - t0));
        floor.push_back(Seconds(t2 - t1));
    }
    std::sort(start.begin(), start.end());
    std::sort(floor.begin(), floor.end());
    // Takes the upper middle entry; with rounds = 4 that is sorted index 2.
    const double s = start[start.size() / 2], f = floor[floor.size() / 2];
    std::printf("first start over %d registrations (user list %zu bytes), median of %d\n", registrations, bytes,
                rounds);
    std::printf("one parse + one durable write:  %9.2f ms\n", f * 1000);
    std::printf("first reconciliation (start):   %9.2f ms\n", s * 1000);
    std::printf("ratio:                          %9.2f  (target: at most 3)\n", s / f);
    std::filesystem::remove_all(dir);
    return 0;
}
