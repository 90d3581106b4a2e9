#pragma once
#include "resources/ResourceIds.h"
#include "wizard/ElevatedProcess.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ft {

class IMessageBox;

// The document on screen, from which pages read back what the user ticked.
class IPageDocument {
public:
    virtual ~IPageDocument() = default;
    // (index, checked) for each check box the page wrote with `mark` (see CheckboxMark) that
    // is shown, in document order; the index is the element's name read as a decimal number
    // (0 when it has no digits). Inputs without the mark are not the page's own and not read.
    virtual std::vector<std::pair<int, bool>> ReadCheckboxes(const std::string& mark) = 0;
};

// What the wizard needs of the dialog that shows it. Workers call these from their own
// threads; the dialog carries the calls to its thread in the order they were made.
class IDialogServices {
public:
    virtual ~IDialogServices() = default;
    // Sets the button's label (a string id), enabled state and visibility.
    virtual void SetButton(int controlId, unsigned labelId, bool enable, bool show) = 0;
    // Shows the page at `url` ("file://" followed by the page file's path).
    virtual void Navigate(const std::string& url) = 0;
    // Shows the page at `url`, whose file could not be written, from `html` instead; its
    // relative references resolve in `baseFolder`. A dialog that cannot show text without a
    // file navigates to `url` as before.
    virtual void ShowHtml(const std::string& url, const std::string& html, const std::string& baseFolder)
    {
        (void)html;
        (void)baseFolder;
        Navigate(url);
    }
    virtual void SetTrayState(std::uint32_t count) = 0;
    // Starts the elevated helper with `parameters`; without waiting, `process` (when given)
    // identifies it afterwards. False with the thread's last error set when it cannot start.
    virtual bool LaunchElevated(const std::string& parameters, bool wait, ElevatedProcess* process) = 0;
    virtual IMessageBox& MessageBox() = 0;
};

// The page's own boxes of a document; none when there is no document.
inline std::vector<std::pair<int, bool>> ReadCheckboxes(IPageDocument* document, const std::string& mark)
{
    return document ? document->ReadCheckboxes(mark) : std::vector<std::pair<int, bool>>{};
}

} // namespace ft
