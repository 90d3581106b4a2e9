#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QWidget;
struct chmFile;

namespace ft {

// A compiled help file, read through chmlib. Its directory is checked before chmlib walks it,
// because chmlib follows the offsets and lengths it finds there without checking them.
class CHelpFile {
public:
    explicit CHelpFile(const std::string& path);
    ~CHelpFile();
    CHelpFile(const CHelpFile&) = delete;
    CHelpFile& operator=(const CHelpFile&) = delete;

    bool IsOpen() const { return m_h != nullptr; }
    // The content of an object such as "/CONTEXT.TXT"; false when it is absent or too large.
    bool ReadObject(const std::string& name, std::string& bytes) const;
    // The paths of the ordinary files in the help file (no folders, no internal objects).
    std::vector<std::string> FileNames() const;

private:
    chmFile* m_h = nullptr;
};

// Symbol values from "#define NAME VALUE" lines of the header files kept in a help file.
using HelpSymbols = std::map<std::string, std::uint32_t>;
void ReadHelpSymbols(std::string_view header, HelpSymbols& symbols);

// A topic id as written after ".topic": decimal, 0x hexadecimal, or a symbol.
bool ParseTopicId(std::string_view token, const HelpSymbols& symbols, std::uint32_t& id);

// The text of `topic` in a text pop-up file (CP932): the lines after its ".topic" line up to the
// next one, without leading and trailing blank lines, in UTF-8. False when the topic is absent.
bool FindPopupText(std::string_view popups, std::uint32_t topic, const HelpSymbols& symbols, std::string& text);

// Pop-up help for the controls listed in the data: (control id, topic) pairs ended by 0.
inline constexpr unsigned HH_TP_HELP_WM_HELP = 0x11;

// Shows help from a compiled help file. For HH_TP_HELP_WM_HELP `file` is "path::/TEXT.TXT" and
// the topic of the caller's control is shown as a pop-up at the control. Answers the pop-up's
// owner, or null when nothing was shown. A help file that exists but cannot be used switches
// help off for the rest of the process: later calls answer null at once.
QWidget* HtmlHelp(QWidget* caller, const std::string& file, unsigned command, const std::uint32_t* data);

// True once a help file could not be used.
bool HelpEngineFailed();

// The last request that reached the help engine, and what it showed.
struct HelpRequest {
    std::string file;
    int controlId = -1;
    std::uint32_t topic = 0; // 0: the control is not in the list
    std::string text;        // the text shown, in UTF-8
    bool shown = false;
};
HelpRequest LastHelpRequest();
void ClearLastHelpRequest();

// The widget property that carries a control's id from its dialog template (-1: none).
inline constexpr const char* kControlIdProperty = "ftControlId";

} // namespace ft
