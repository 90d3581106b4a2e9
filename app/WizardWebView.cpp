#include "app/WizardWebView.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

namespace ft {

namespace {

// Lets a page load only local files inside the allowed folders.
class LocalOnly : public QWebEngineUrlRequestInterceptor {
public:
    LocalOnly(std::vector<std::string> folders, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_folders(std::move(folders))
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!Allowed(info.requestUrl()))
            info.block(true);
    }

private:
    bool Allowed(const QUrl& url) const
    {
        if (!url.isLocalFile())
            return false;
        // Resolved, so that neither ".." nor a symbolic link leads out of the folders.
        const QFileInfo file(url.toLocalFile());
        const std::string path = (file.exists() ? file.canonicalFilePath() : file.absoluteFilePath()).toStdString();
        for (const std::string& folder : m_folders) {
            const std::string root = QFileInfo(QString::fromStdString(folder)).canonicalFilePath().toStdString();
            if (!root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0
                && path[root.size()] == '/')
                return true;
        }
        return false;
    }
    std::vector<std::string> m_folders;
};

// Hands every navigation it is asked for to the user's browser; used for links that open a new
// window (the pages' base target).
class ExternalPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        CWizardWebView::ExternalOpener()(url);
        deleteLater();
        return false;
    }
};

class WizardPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (type == NavigationTypeLinkClicked) {
            CWizardWebView::ExternalOpener()(url);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return new ExternalPage(profile(), this); }
};

} // namespace

std::function<void(const QUrl&)>& CWizardWebView::ExternalOpener()
{
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

CWizardWebView::CWizardWebView(std::vector<std::string> folders, QWidget* parent)
    : QWebEngineView(parent), m_profile(new QWebEngineProfile(this))
{
    // An off-the-record profile: nothing of the pages is kept on disk.
    m_profile->setUrlRequestInterceptor(new LocalOnly(std::move(folders), m_profile));
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    QWebEngineSettings* s = m_profile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    setPage(new WizardPage(m_profile, this));
    setContextMenuPolicy(Qt::NoContextMenu);
}

CWizardWebView::~CWizardWebView()
{
    // The page must go before its profile.
    delete page();
}

} // namespace ft
