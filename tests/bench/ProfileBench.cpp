// Reads every key of a large update-information file the way a check does (one read per key
// through the profile layer) and compares that with one plain parse of the same file.
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The keys an update item reads.
const char* const kItemKeys[] = {"Name", "Version", "File", "CRC", "Size", "SuppressOS", "Description",
                                 "DescJapanese", "Readme", "ReadmeUrlJapanese", "RequiredApp", "Alternative",
                                 "Mandatory", "Default", "InstallDir", "Params", "Product"};

std::string MakeFile(int sections)
{
    std::string s;
    s.reserve(static_cast<std::size_t>(sections) * 600);
    for (int i = 0; i < sections; ++i) {
        s += "[Update" + std::to_string(i) + "]\r\n";
        int k = 0;
        for (const char* key : kItemKeys)
            s += std::string(key) + "=value " + std::to_string(i) + "-" + std::to_string(k++) + " of the item\r\n";
        s += "\r\n";
    }
    return s;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int sections = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string dir = "/tmp/ft-bench-XXXXXX";
    if (!mkdtemp(dir.data()))
        return 1;
    const std::string path = dir + "/BENCH.DAT";
    const std::string content = MakeFile(sections);
    std::ofstream(path, std::ios::binary) << content;

    std::vector<double> parse, reads;
    std::size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        {
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ft::IniDocument doc(std::move(bytes));
            sink += doc.SectionNames().size();
        }
        auto t1 = std::chrono::steady_clock::now();
        ft::profile::ClearCache();
        auto t2 = std::chrono::steady_clock::now();
        for (const std::string& section : ft::profile::SectionNames(path)) {
            // An item reads its keys from one checked copy of the file.
            ft::profile::ReadScope scope(path);
            for (const char* key : kItemKeys)
                sink += ft::profile::GetString(path, section, key).size();
        }
        auto t3 = std::chrono::steady_clock::now();
        parse.push_back(Seconds(t1 - t0));
        reads.push_back(Seconds(t3 - t2));
    }
    std::sort(parse.begin(), parse.end());
    std::sort(reads.begin(), reads.end());
    double p = parse[parse.size() / 2], a = reads[reads.size() / 2];
    std::printf("file: %d sections, %zu bytes, %d reads per round\n", sections, content.size(),
                sections * static_cast<int>(std::size(kItemKeys)));
    std::printf("one parse (median of %d):      %8.2f ms\n", rounds, p * 1000);
    std::printf("reading every key (median):    %8.2f ms  (%.0f ns per read)\n", a * 1000,
                a * 1e9 / (sections * static_cast<double>(std::size(kItemKeys))));
    std::printf("ratio reads / parse:           %8.2f  (target: at most 2)\n", a / p);
    unlink(path.c_str());
    rmdir(dir.c_str());
    return sink == 0 ? 1 : 0;
}
