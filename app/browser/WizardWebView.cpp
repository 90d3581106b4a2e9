#include "app/browser/WizardWebView.h"

#include "wizard/WebPageDocument.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace ft {

namespace {

// Whether `url` is the data URL the engine made of `html`: the same bytes, however escaped.
bool IsDataUrlOf(const QUrl& url, const QByteArray& html)
{
    if (html.isEmpty() || url.scheme() != QLatin1String("data"))
        return false;
    const QByteArray encoded = url.toEncoded();
    const qsizetype comma = encoded.indexOf(',');
    return comma >= 0 && QByteArray::fromPercentEncoding(encoded.mid(comma + 1)) == html;
}

// Lets a page load only local files inside the allowed folders.
class LocalOnly : public QWebEngineUrlRequestInterceptor {
public:
    LocalOnly(std::vector<std::string> folders, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_folders(std::move(folders))
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // A page shown without its file comes as a data URL; only the program's own loads
        // reach the main frame (see WizardPage::acceptNavigationRequest).
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
            && info.requestUrl().scheme() == QLatin1String("data"))
            return;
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

// A window a page asks for (links open in one: the pages' base target). It loads nothing:
// a followed link goes to the user's browser, anything else is refused. It stays while it is
// the newest such window, since the engine sends the next link aimed at the same window
// name to it.
class ExternalPage : public QWebEnginePage {
public:
    ExternalPage(QWebEngineProfile* profile, QObject* parent, CWizardWebView& owner)
        : QWebEnginePage(profile, parent), m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override
    {
        if (type == NavigationTypeLinkClicked)
            m_owner.FollowedLink(url.toString().toStdString());
        return false;
    }

private:
    CWizardWebView& m_owner;
};

// The page on screen goes only where the program sends it: a meta refresh, a form, a frame or
// a history step of the page is refused, and a link the user follows is handed on.
class WizardPage : public QWebEnginePage {
public:
    WizardPage(QWebEngineProfile* profile, QObject* parent, CWizardWebView& owner)
        : QWebEnginePage(profile, parent), m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (type == NavigationTypeLinkClicked) {
            if (isMainFrame)
                m_owner.FollowedLink(url.toString().toStdString());
            return false;
        }
        if (!isMainFrame || type == NavigationTypeFormSubmitted || type == NavigationTypeBackForward)
            return false;
        return m_owner.TakeLoad(url);
    }
    QWebEnginePage* createWindow(WebWindowType) override
    {
        if (m_external)
            m_external->deleteLater();
        m_external = new ExternalPage(profile(), this, m_owner);
        return m_external;
    }

private:
    CWizardWebView& m_owner;
    QPointer<QWebEnginePage> m_external;
};

} // namespace

CWizardWebView::CWizardWebView(std::vector<std::string> folders, QWidget* parent)
    : m_view(new QWebEngineView(parent)), m_profile(new QWebEngineProfile(m_view))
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
    m_view->setPage(new WizardPage(m_profile, m_view, *this));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    QObject::connect(m_view, &QWebEngineView::loadFinished, m_view, [this](bool) {
        m_document = std::make_unique<CWebPageDocument>(*m_view->page());
        if (onLoaded)
            onLoaded(Url());
    });
}

CWizardWebView::~CWizardWebView()
{
    m_document.reset();
    // The page must go before its profile, and the view with both.
    delete m_view->page();
    delete m_view;
}

QWidget* CWizardWebView::Widget()
{
    return m_view;
}

void CWizardWebView::Load(const std::string& path)
{
    const QUrl url = QUrl::fromLocalFile(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    m_loads.push_back({url, {}});
    m_view->load(url);
}

void CWizardWebView::LoadHtml(const std::string& html, const std::string& baseFolder)
{
    QByteArray text(html.data(), static_cast<qsizetype>(html.size()));
    const QUrl base =
        QUrl::fromLocalFile(QString::fromUtf8(baseFolder.data(), static_cast<qsizetype>(baseFolder.size())));
    m_loads.push_back({{}, text});
    // Declared UTF-8, which overrides the pages' own charset: their files alone are CP932.
    m_view->page()->setContent(text, QStringLiteral("text/html;charset=UTF-8"), base);
}

bool CWizardWebView::TakeLoad(const QUrl& url)
{
    for (auto it = m_loads.begin(); it != m_loads.end(); ++it) {
        const QUrl& asked = it->url;
        if ((!asked.isEmpty() && asked == url)
            || (asked.isLocalFile() && url.isLocalFile() && asked.toLocalFile() == url.toLocalFile())
            || IsDataUrlOf(url, it->html)) {
            // Loads asked for before this one were overtaken by it.
            m_loads.erase(m_loads.begin(), it + 1);
            return true;
        }
    }
    return false;
}

std::string CWizardWebView::Url() const
{
    return m_view->url().toString().toStdString();
}

QString CWizardWebView::Title() const
{
    return m_view->title();
}

IPageDocument* CWizardWebView::Document()
{
    return m_document.get();
}

QVariant CWizardWebView::RunScript(const QString& script)
{
    QVariant answer;
    RunApplicationScript(*m_view->page(), script, answer);
    return answer;
}

void CWizardWebView::FollowedLink(const std::string& url)
{
    if (onExternalLink)
        onExternalLink(url);
}

} // namespace ft

// The module's entry, looked up by name when the window is first shown.
extern "C" __attribute__((visibility("default"))) ft::IWizardBrowser*
ft_create_wizard_browser(const std::vector<std::string>* folders, QWidget* parent)
{
    return new ft::CWizardWebView(folders ? *folders : std::vector<std::string>{}, parent);
}
