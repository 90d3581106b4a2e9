#pragma once
#include <cstdint>
#include <string>
#include <utility>

class QWidget;

namespace ft {

// Pop-up help for the controls listed in the data: (control id, topic) pairs ended by 0.
inline constexpr unsigned HH_TP_HELP_WM_HELP = 0x11;

// The widget property that carries a control's id from its dialog template (-1: none).
inline constexpr const char* kControlIdProperty = "ftControlId";

// A request that reached the help presenter, and what it showed.
struct HelpRequest {
    std::string file;
    int controlId = -1;
    std::uint32_t topic = 0; // 0: the control is not in the list
    std::string text;        // the text shown, in UTF-8
    bool shown = false;
};

// Shows the pop-up texts of the help file settled at start-up at the controls that ask for
// them. Used on the GUI thread.
class CHelpPresenter {
public:
    // With the help file beside the running executable.
    CHelpPresenter();
    // With that help file; an empty path means no help.
    explicit CHelpPresenter(std::string helpFilePath);

    const std::string& GetHelpFilePath() const { return m_helpFilePath; }
    void SetHelpFilePath(std::string path) { m_helpFilePath = std::move(path); }

    // Shows help from a compiled help file. For HH_TP_HELP_WM_HELP `file` is "path::/TEXT.TXT"
    // and the topic of the caller's control is shown as a pop-up at the control. Answers the
    // pop-up's owner, or null when nothing was shown. A help file that exists but cannot be
    // used switches this presenter off: later calls answer null at once.
    QWidget* HtmlHelp(QWidget* caller, const std::string& file, unsigned command, const std::uint32_t* data);

    // True once a help file could not be used.
    bool EngineFailed() const { return m_engineFailed; }
    // The last request that reached the help file, and what it showed.
    const HelpRequest& LastRequest() const { return m_lastRequest; }
    void ClearLastRequest() { m_lastRequest = HelpRequest{}; }

private:
    std::string m_helpFilePath;
    bool m_engineFailed = false;
    HelpRequest m_lastRequest;
};

} // namespace ft
