// Reads every key of a large update-information file the way a check does (one read per key
// through the profile layer) and compares that with one plain parse of the same file. Then
// the heap's peak while the profile layer reads and parses a large file, against its size.
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every allocation of the process goes through these, so the peak is exact.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* Allocate(std::size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    std::size_t live = g_live += malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Release(void* p)
{
    if (!p)
        return;
    g_live -= malloc_usable_size(p);
    std::free(p);
}

} // namespace

void* operator new(std::size_t n)
{
    return Allocate(n);
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Release(p);
}

namespace {

// The keys an update item reads.
const char* const kItemKeys[] = {"Name",        "Version",     "File",         "CRC",     "Size",
                                 "SuppressOS",  "Description", "DescJapanese", "Readme",  "ReadmeUrlJapanese",
                                 "RequiredApp", "Alternative", "Mandatory",    "Default", "InstallDir",
                                 "Params",      "Product"};

// Sections Update<first> .. Update<first + sections - 1>.
std::string MakeFile(int sections, int first = 0)
{
    std::string s;
    s.reserve(static_cast<std::size_t>(sections) * 600);
    for (int i = first; i < first + sections; ++i) {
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

    // Peak heap while the profile layer reads and parses a large file: the file's bytes plus
    // the parser's index. Two shapes: update information, and short lines (more index per byte).
    const std::size_t megabytes = argc > 3 ? static_cast<std::size_t>(std::atoll(argv[3])) : 30;
    for (int shape = 0; shape < 2; ++shape) {
        std::string big;
        big.reserve(megabytes << 20);
        for (int i = 0; big.size() < (megabytes << 20); ++i) {
            if (shape == 0) {
                big += MakeFile(1, i);
            } else {
                big += "[S" + std::to_string(i) + "]\r\n";
                for (int k = 0; k < 20; ++k)
                    big += "k" + std::to_string(k) + "=" + std::to_string(k) + "\r\n";
            }
        }
        std::ofstream(path, std::ios::binary) << big;
        const std::size_t bytes = big.size();
        std::string().swap(big);
        ft::profile::ClearCache();
        const std::size_t before = g_live.load();
        g_peak = before;
        std::size_t held = 0;
        {
            auto doc = ft::profile::Snapshot(path);
            if (!doc)
                return 1;
            sink += doc->SectionNames().empty() ? 0 : 1;
            ft::profile::ClearCache();
            held = g_live.load() - before;
        }
        const std::size_t peak = g_peak.load() - before;
        std::printf("%s file of %zu bytes: peak heap while reading and parsing %zu bytes (%.2f x the file), "
                    "kept %zu bytes (%.2f x)  (target: at most about 2 x)\n",
                    shape == 0 ? "update-information" : "short-line", bytes, peak,
                    static_cast<double>(peak) / static_cast<double>(bytes), held,
                    static_cast<double>(held) / static_cast<double>(bytes));
        unlink(path.c_str());
    }
    rmdir(dir.c_str());
    return sink == 0 ? 1 : 0;
}
