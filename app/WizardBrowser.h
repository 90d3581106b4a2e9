#pragma once
#include "wizard/DialogServices.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace ft {

// The browser that shows the wizard's pages. It lives in a module of its own that is loaded
// when the window is first shown, so that an agent resting in the tray never loads the
// browser engine (which alone costs several times the rest of the program).
class IWizardBrowser {
public:
    virtual ~IWizardBrowser() = default;
    virtual QWidget* Widget() = 0;
    // Shows a local file.
    virtual void Load(const std::string& path) = 0;
    // Shows `html` (UTF-8) as if it were a file of `baseFolder`: its relative references
    // resolve there. For a page whose file could not be written.
    virtual void LoadHtml(const std::string& html, const std::string& baseFolder) = 0;
    // The URL on screen.
    virtual std::string Url() const = 0;
    virtual QString Title() const = 0;
    // The document that finished loading last, or null before the first one.
    virtual IPageDocument* Document() = 0;
    // Runs a script in the application's own world (page scripts stay off) and waits for it.
    virtual QVariant RunScript(const QString& script) = 0;

    // A page finished loading (whatever it shows: even the engine's own error page).
    std::function<void(const std::string& url)> onLoaded;
    // A link the user followed; it opens outside the program.
    std::function<void(const std::string& url)> onExternalLink;
};

// Makes a browser as a child of `parent` whose pages may load files only inside `folders`.
using BrowserFactory =
    std::function<std::unique_ptr<IWizardBrowser>(const std::vector<std::string>& folders, QWidget* parent)>;

// The factory of the browser module at `modulePath`, loaded on the first call; an empty
// factory answer (null) when the module cannot be loaded, with the reason in `error`.
BrowserFactory BrowserModuleFactory(const std::string& modulePath);

// Where the agent's browser module lies: beside the executable (a build) or in the
// installation's library folder.
std::string DefaultBrowserModulePath();

// The module's entry: makes a browser (see BrowserFactory).
using CreateWizardBrowserFn = IWizardBrowser* (*)(const std::vector<std::string>* folders, QWidget* parent);
inline constexpr const char* kCreateWizardBrowserSymbol = "ft_create_wizard_browser";

} // namespace ft
