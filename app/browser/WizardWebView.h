#pragma once
#include "app/WizardBrowser.h"

#include <QByteArray>
#include <QUrl>
#include <deque>
#include <memory>

class QWebEngineProfile;
class QWebEngineView;

namespace ft {

class CWebPageDocument;

// The wizard's browser on Qt WebEngine. Pages are local files written by the program and may
// show text from update-information files, so: no page scripts, no network, no local files
// outside the given folders, no navigation but the program's own Load, and links go to
// onExternalLink instead of being followed.
class CWizardWebView : public IWizardBrowser {
public:
    CWizardWebView(std::vector<std::string> folders, QWidget* parent);
    ~CWizardWebView() override;

    QWidget* Widget() override;
    void Load(const std::string& path) override;
    void LoadHtml(const std::string& html, const std::string& baseFolder) override;
    std::string Url() const override;
    QString Title() const override;
    IPageDocument* Document() override;
    QVariant RunScript(const QString& script) override;

    void FollowedLink(const std::string& url);
    // True once for each Load of `url` still to start: the navigation is the program's own.
    bool TakeLoad(const QUrl& url);

private:
    QWebEngineView* m_view;
    QWebEngineProfile* m_profile;
    std::unique_ptr<CWebPageDocument> m_document;
    // Asked for, not yet started: a file's URL, or the text of a page shown without one.
    struct PendingLoad {
        QUrl url;
        QByteArray html;
    };
    std::deque<PendingLoad> m_loads;
};

} // namespace ft
