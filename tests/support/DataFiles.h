#pragma once
// Builders of the data files tests share: a registered tool, a published two-product site, and
// the log its installers keep.
#include "tests/support/TestSupport.h"
#include "transfer/Crc32.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ft::test {

// CRC-32 of `content` as update information writes it: a decimal number.
inline std::string CrcText(const std::string& content)
{
    return std::to_string(Crc32(content.data(), content.size()));
}

// The lines of a text file, such as the log the installers below append to; none when it is
// missing.
inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A tool `key` registered in the registration list `list` with Version 1.0: its section is
// written after what the list holds.
inline void RegisterTool(const std::string& list, const std::string& key, const std::string& name,
                         const std::string& rplId)
{
    WriteFile(list, ReadFile(list) + "[" + key + "]\r\nVersion=1.0\r\nName=" + name + "\r\nRPL_ID=" + rplId + "\r\n");
}

// A tool with two products, Core and Docs at 1.0, and a site that offers Core 2.0 and Docs 1.1
// (RPL_ID ONE), each with an installer script that records how it ran.
struct TwoProductSite {
    TwoProductSite(std::string tool, std::string site, std::string registrations, std::string installersLog)
        : toolDir(std::move(tool)), siteDir(std::move(site)), list(std::move(registrations)),
          log(std::move(installersLog))
    {
    }

    std::string toolDir; // the tool's folder, its key
    std::string siteDir; // where the site's files go
    std::string list;    // the registration list the tool is registered in (as "One")
    std::string log;     // the installers' log
    std::string coreName = "Core 2.0";
    std::string coreParams; // Params of Core; none when empty
    bool badCoreCrc = false;
    bool docsOnSite = true; // the Docs installer is on the site
    std::string docsFile = "pkg/docs-setup.sh";
    bool docsRequiresCore = false; // RequiredApp=Core,2.0
    // The installers log "NAME ARGS"; with this, "NAME COUNT ARGS" and then their working folder.
    bool logCountAndFolder = false;
    // The Core installer writes the product file as version 2.0 leaves it, as a real one would.
    bool coreUpdatesProductFile = false;

    std::string Installer(const std::string& name, const std::string& then = {}) const
    {
        if (logCountAndFolder)
            return "#!/bin/sh\necho \"" + name + " $# $*\" >> '" + log + "'\npwd >> '" + log + "'\n" + then;
        return "#!/bin/sh\necho \"" + name + " $*\" >> '" + log + "'\n" + then;
    }

    void Publish() const
    {
        const std::string frm = toolDir + "/FRM.DAT";
        WriteFile(
            frm,
            "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one/core\r\n[Docs]\r\nVersion=1.0\r\nMaindir=/opt/one/docs\r\n");
        const std::string core =
            Installer("core",
                      coreUpdatesProductFile
                          ? "printf '[Core]\\r\\nVersion=2.0\\r\\n[Docs]\\r\\nVersion=1.0\\r\\n' > '" + frm + "'\n"
                          : std::string());
        const std::string docs = docsOnSite ? Installer("docs") : std::string();
        WriteFile(siteDir + "/pkg/core-setup.sh", core);
        if (docsOnSite)
            WriteFile(siteDir + "/pkg/docs-setup.sh", docs);
        WriteFile(siteDir + "/ONE.DAT",
                  "[Core]\r\nVersion=2.0\r\nName=" + coreName + "\r\nFile=pkg/core-setup.sh\r\n"
                      + (coreParams.empty() ? std::string() : "Params=" + coreParams + "\r\n")
                      + "CRC=" + (badCoreCrc ? std::string("1") : CrcText(core)) + "\r\nSize=1 KB\r\n"
                      + "[Docs]\r\nVersion=1.1\r\nName=Docs 1.1\r\nFile=" + docsFile + "\r\nCRC=" + CrcText(docs)
                      + "\r\n" + (docsRequiresCore ? "RequiredApp=Core,2.0\r\n" : ""));
        WriteFile(list, std::string());
        RegisterTool(list, toolDir, "One", "ONE");
    }
};

} // namespace ft::test
