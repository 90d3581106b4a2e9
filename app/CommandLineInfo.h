#pragma once
#include <string>
#include <vector>

namespace ft {

// The parsed command line: switches "autorun" and "config", the standard "Embedding" and
// "Automation" switches, and a folder argument naming a registered application.
class CFreshtrackCommandLineInfo {
public:
    CFreshtrackCommandLineInfo() = default;
    virtual ~CFreshtrackCommandLineInfo();

    // One argument, with its switch character already removed.
    virtual void ParseParam(const std::string& param, bool isSwitch, bool isLast);
    // Splits switches from plain arguments and calls ParseParam for each, in order.
    void Parse(const std::vector<std::string>& args);
    void Parse(int argc, const char* const* argv);

    bool m_bRunEmbedded = false;
    bool m_bRunAutomated = false;
    bool m_bAutorun = false;
    std::string m_strFolder;
    bool m_bConfig = false;

protected:
    // The standard handler: recognises the embedding and automation switches.
    void ParseStandardSwitch(const std::string& param);
};

// Whether `arg` is a switch and, if so, its name. '-' always starts a switch; '/' starts one
// only when the rest holds no further '/' and the argument does not name an existing
// directory, because on this system plain folder arguments begin with '/' too.
bool SplitSwitch(const std::string& arg, std::string& name);

} // namespace ft
