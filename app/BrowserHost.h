#pragma once
#include "app/WizardBrowser.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace ft {

class IPageDocument;

// The page browser in its place on the wizard window: made when the window shows, released
// while it rests hidden (the engine is the heavy part of the program), and showing the page
// last navigated to. It writes the load log: view-created, view-released, loaded URL.
class CBrowserHost {
public:
    CBrowserHost(BrowserFactory factory, QWidget* place);
    ~CBrowserHost();
    CBrowserHost(const CBrowserHost&) = delete;
    CBrowserHost& operator=(const CBrowserHost&) = delete;

    // Makes the browser, whose pages may load files only inside `folders`, unless there is one,
    // and shows the current page in it.
    void Create(const std::vector<std::string>& folders);
    // Lets the browser go, unless a document is being read from it.
    void Release();
    // Shows the page at `url` ("file://" followed by the page file's path); without a browser,
    // the one made next shows it. On the window's thread only.
    void Navigate(const std::string& url);
    // Shows the page at `url`, whose file could not be written, from `html`; its references
    // resolve in `baseFolder`. A browser made later shows it likewise.
    void ShowHtml(const std::string& url, const std::string& html, const std::string& baseFolder);
    // Fits the browser to its place.
    void Fit();
    // Runs `read` on the document on screen (null without a browser), keeping the browser
    // meanwhile: reading check boxes waits for the page's scripts.
    bool ReadDocument(const std::function<bool(IPageDocument* document)>& read);

    // The browser while there is one.
    IWizardBrowser* Browser() const { return m_pView.get(); }
    // The page last navigated to.
    const std::string& CurrentUrl() const { return m_strUrl; }
    // Whether that page is shown from memory, its file not written.
    bool ShowsUnwrittenPage() const { return !m_strHtml.empty(); }

    // A page finished loading; a link the user followed that may open outside the program
    // (see MayOpenLink), with what to open.
    std::function<void(const std::string& url)> onLoaded;
    std::function<void(const std::string& url)> onExternalLink;
    // The folder updates come from when they are used in place, else empty: readme files
    // there may be opened. Asked at each followed link, since the settings can change.
    std::function<std::string()> localUpdateFolder;

private:
    void OpenLink(const std::string& url);
    // Asks the browser for the current page, from its file or from memory.
    void LoadCurrent();
    // The URL the browser reports once the current page has loaded.
    std::string ExpectedUrl() const;

    BrowserFactory m_factory;
    QWidget* m_place;
    std::unique_ptr<IWizardBrowser> m_pView;
    std::vector<std::unique_ptr<IWizardBrowser>> m_retired; // released, deleted from the event loop
    QObject m_retiring;                                     // the deletion's context: it goes with this host
    std::string m_strUrl;
    std::string m_strHtml; // the current page's text when its file could not be written
    std::string m_strBase;
    std::vector<std::string> m_dataFolders; // no followed link opens a file inside them
    int m_nReading = 0;
    // Asks again for the page last navigated to when its load has not finished in time: the
    // engine now and then drops a navigation that follows another closely, and the window
    // would go on showing the page before.
    QTimer m_loadWatch;
    int m_nLoadRetries = 0;
};

} // namespace ft
