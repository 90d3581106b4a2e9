#pragma once
// Help files for the reader's and the dialogs' tests, written by tests/tools/make_chm.py, and
// the pop-up texts they hold.
#include "platform/Spawn.h"
#include "platform/TextCodec.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/wait.h>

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
    return Cp932(".topic 0xA71103EA\r\n" + kPortText + "\r\n\r\n"
                 ".topic 2802975729\r\nNext page.\r\n"
                 ".topic IDH_PROXY_TYPE\r\nHow the site is reached.\r\n");
}

} // namespace ft::test
