#include "app/BrowserHost.h"

#include "app/EventLog.h"
#include "platform/Folders.h"
#include "wizard/LinkPolicy.h"

#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace ft {

namespace {
constexpr int kLoadWatchMs = 10000;
constexpr int kMaxLoadRetries = 3;

// The loaded page's URL as the engine reports it, and the one asked for, name the same file.
bool SamePage(const std::string& loaded, const std::string& asked)
{
    return loaded == asked || QUrl(QString::fromStdString(loaded)) == QUrl(QString::fromStdString(asked));
}
} // namespace

CBrowserHost::CBrowserHost(BrowserFactory factory, QWidget* place) : m_factory(std::move(factory)), m_place(place)
{
    m_loadWatch.setSingleShot(true);
    m_loadWatch.setInterval(kLoadWatchMs);
    QObject::connect(&m_loadWatch, &QTimer::timeout, &m_retiring, [this] {
        if (!m_pView || m_strUrl.empty() || m_nLoadRetries >= kMaxLoadRetries)
            return;
        ++m_nLoadRetries;
        LogEvent("load-retry", m_strUrl);
        LoadCurrent();
    });
}

CBrowserHost::~CBrowserHost() = default;

void CBrowserHost::Create(const std::vector<std::string>& folders)
{
    if (m_pView)
        return;
    m_pView = m_factory(folders, m_place);
    if (!m_pView)
        return;
    m_pView->Widget()->setGeometry(0, 0, m_place->width(), m_place->height());
    m_pView->onLoaded = [this](const std::string& url) {
        if (SamePage(url, ExpectedUrl()))
            m_loadWatch.stop();
        LogEvent("loaded", url);
        if (onLoaded)
            onLoaded(url);
    };
    // The pages' folders are the program's data folders, and so are both data roots whatever
    // the folders in use.
    m_dataFolders = folders;
    for (const std::string& root : {UserAppDataRoot(), CommonAppDataRoot()})
        if (!root.empty())
            m_dataFolders.push_back(root + kVendorSubPath);
    m_pView->onExternalLink = [this](const std::string& url) { OpenLink(url); };
    m_pView->Widget()->show();
    LogEvent("view-created");
    if (!m_strUrl.empty()) {
        m_nLoadRetries = 0;
        LoadCurrent();
    }
}

void CBrowserHost::OpenLink(const std::string& url)
{
    LinkFolders folders;
    folders.localUpdateFolder = localUpdateFolder ? localUpdateFolder() : std::string();
    folders.dataFolders = m_dataFolders;
    std::string target;
    std::string error;
    if (!MayOpenLink(url, folders, target, error)) {
        // Nothing to tell the user: the link does nothing, as on a page without it.
        LogEvent("link-refused", url);
        return;
    }
    if (onExternalLink)
        onExternalLink(target);
}

void CBrowserHost::Release()
{
    if (!m_pView || m_nReading > 0)
        return;
    // Deleted from the event loop, not from inside one of its own callbacks.
    m_pView->Widget()->hide();
    m_loadWatch.stop();
    m_retired.push_back(std::move(m_pView));
    QTimer::singleShot(0, &m_retiring, [this] { m_retired.clear(); });
    LogEvent("view-released");
}

void CBrowserHost::Navigate(const std::string& url)
{
    ShowHtml(url, {}, {});
}

void CBrowserHost::ShowHtml(const std::string& url, const std::string& html, const std::string& baseFolder)
{
    m_strUrl = url;
    m_strHtml = html;
    m_strBase = baseFolder;
    m_nLoadRetries = 0;
    LoadCurrent();
}

void CBrowserHost::LoadCurrent()
{
    if (!m_pView)
        return;
    if (!m_strHtml.empty()) {
        LogEvent("unwritten", m_strUrl);
        m_pView->LoadHtml(m_strHtml, m_strBase);
    } else {
        m_pView->Load(m_strUrl.rfind("file://", 0) == 0 ? m_strUrl.substr(7) : m_strUrl);
    }
    m_loadWatch.start();
}

std::string CBrowserHost::ExpectedUrl() const
{
    // A page from memory takes the address of the folder its references resolve in.
    return m_strHtml.empty() ? m_strUrl
                             : QUrl::fromLocalFile(QString::fromStdString(m_strBase)).toString().toStdString();
}

void CBrowserHost::Fit()
{
    if (m_pView)
        m_pView->Widget()->resize(m_place->size());
}

bool CBrowserHost::ReadDocument(const std::function<bool(IPageDocument* document)>& read)
{
    ++m_nReading;
    const bool result = read(m_pView ? m_pView->Document() : nullptr);
    --m_nReading;
    return result;
}

} // namespace ft
