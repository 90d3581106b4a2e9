#pragma once
// Help files for the reader's and the dialogs' tests, written by tests/tools/make_chm.py, and
// the pop-up texts they hold.
#include "platform/Spawn.h"
#include "platform/TextCodec.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace ft::test {

// A help file written by the generator from (path inside, content) pairs; empty when the
// generator failed.
inline std::string MakeHelpFile(const TempDir& dir, const std::string& name,
                                const std::map<std::string, std::string>& files)
{
    SpawnRequest run;
    run.program = "/usr/bin/python3";
    run.argv = {run.program, FT_MAKE_CHM, dir / name};
    int n = 0;
    for (const auto& [inside, content] : files) {
        const std::string source = dir / ("source" + std::to_string(n++));
        WriteFile(source, content);
        run.argv.push_back(inside + "=" + source);
    }
    pid_t pid = -1;
    int status = -1;
    if (Spawn(run, pid) != 0 || !WaitForChild(pid, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return dir / name;
}

// The layout the generator writes: the header, the directory header at 0x78, its one listing
// chunk of 0x1000 bytes at 0xCC, then content section 0 from the offset at 0x58. Section 0 holds
// the compressed section's control data, reset table and LZX stream besides the files stored
// uncompressed.
inline constexpr std::size_t kListingChunk = 0xCC;
inline constexpr std::size_t kChunkSize = 0x1000;
inline const std::string kStorage = "::DataSpace/Storage/MSCompressed/";
inline const std::string kControlData = kStorage + "ControlData";
inline const std::string kContent = kStorage + "Content";
inline const std::string kResetTable =
    kStorage + "Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";

struct HelpEntry {
    std::uint64_t section = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

inline std::string Le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

inline std::string Le64(std::uint64_t v)
{
    return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

inline std::uint64_t ReadLe(const std::string& file, std::size_t at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(file.at(at + i));
    return v;
}

inline std::string Patched(std::string file, std::size_t at, const std::string& bytes)
{
    file.replace(at, bytes.size(), bytes);
    return file;
}

inline std::string EncInt(std::uint64_t v)
{
    std::string s(1, static_cast<char>(v & 0x7F));
    for (v >>= 7; v; v >>= 7)
        s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
}

// The entries of the listing chunk, in their order.
inline std::vector<std::pair<std::string, HelpEntry>> HelpEntries(const std::string& file)
{
    std::vector<std::pair<std::string, HelpEntry>> entries;
    std::size_t p = kListingChunk + 0x14;
    auto encint = [&] {
        std::uint64_t v = 0;
        unsigned char b = 0;
        do {
            b = static_cast<unsigned char>(file.at(p++));
            v = v << 7 | (b & 0x7F);
        } while (b & 0x80);
        return v;
    };
    const std::uint64_t count = ReadLe(file, kListingChunk + kChunkSize - 2, 2);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t n = encint();
        std::string name = file.substr(p, n);
        p += n;
        HelpEntry e;
        e.section = encint();
        e.offset = encint();
        e.length = encint();
        entries.emplace_back(std::move(name), e);
    }
    return entries;
}

inline HelpEntry FindHelpEntry(const std::string& file, const std::string& name)
{
    for (const auto& [n, e] : HelpEntries(file))
        if (n == name)
            return e;
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// Where an object of section 0 starts in the file.
inline std::size_t HelpObjectAt(const std::string& file, const std::string& name)
{
    return static_cast<std::size_t>(ReadLe(file, 0x58, 8) + FindHelpEntry(file, name).offset);
}

// The file with the entry `name` rewritten; the listing chunk's free space follows.
inline std::string WithHelpEntry(const std::string& file, const std::string& name, HelpEntry entry)
{
    std::string body;
    for (auto [n, e] : HelpEntries(file)) {
        if (n == name)
            e = entry;
        body += EncInt(n.size()) + n + EncInt(e.section) + EncInt(e.offset) + EncInt(e.length);
    }
    std::string chunk = file.substr(kListingChunk, kChunkSize);
    const std::string count = chunk.substr(kChunkSize - 2);
    chunk = chunk.substr(0, 0x14) + body + std::string(kChunkSize - 0x14 - body.size(), '\0');
    chunk.replace(4, 4, Le32(static_cast<std::uint32_t>(kChunkSize - 0x14 - body.size())));
    chunk.replace(kChunkSize - 2, 2, count);
    return Patched(file, kListingChunk, chunk);
}

inline std::string Cp932(const std::string& utf8)
{
    std::string bytes;
    EXPECT_TRUE(Utf8ToCp932(utf8, bytes));
    return bytes;
}

inline const std::string kPortText = "プロキシサーバーのポート番号です。\n空欄のときは 80 を使います。";

// A pop-up file: the proxy dialog's port edit by number, the main dialog's Next in decimal and
// the proxy type by a symbol that a header file of the help file defines.
inline std::string Popups()
{
    return Cp932(".topic 0xA71103EA\r\n" + kPortText
                 + "\r\n\r\n"
                   ".topic 2802975729\r\nNext page.\r\n"
                   ".topic IDH_PROXY_TYPE\r\nHow the site is reached.\r\n");
}

} // namespace ft::test
