#include "app/BrowserHost.h"

#include "app/EventLog.h"

#include <QTimer>
#include <QWidget>

namespace ft {

CBrowserHost::CBrowserHost(BrowserFactory factory, QWidget* place) : m_factory(std::move(factory)), m_place(place) {}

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
        LogEvent("loaded", url);
        if (onLoaded)
            onLoaded(url);
    };
    m_pView->onExternalLink = [this](const std::string& url) {
        if (onExternalLink)
            onExternalLink(url);
    };
    m_pView->Widget()->show();
    LogEvent("view-created");
    if (!m_strUrl.empty())
        Navigate(m_strUrl);
}

void CBrowserHost::Release()
{
    if (!m_pView || m_nReading > 0)
        return;
    // Deleted from the event loop, not from inside one of its own callbacks.
    m_pView->Widget()->hide();
    m_retired.push_back(std::move(m_pView));
    QTimer::singleShot(0, &m_retiring, [this] { m_retired.clear(); });
    LogEvent("view-released");
}

void CBrowserHost::Navigate(const std::string& url)
{
    m_strUrl = url;
    if (m_pView)
        m_pView->Load(url.rfind("file://", 0) == 0 ? url.substr(7) : url);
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
