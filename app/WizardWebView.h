#pragma once
#include <QUrl>
#include <QWebEngineView>
#include <functional>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace ft {

// The browser that shows the wizard's pages. Pages are local files written by the program and
// may show text from update-information files, so: no page scripts, no network, no local files
// outside the given folders, and links open in the user's own browser.
class CWizardWebView : public QWebEngineView {
public:
    // `folders`: the folders (ending with '/') whose files pages may load.
    CWizardWebView(std::vector<std::string> folders, QWidget* parent = nullptr);
    ~CWizardWebView() override;

    // Opens a link outside the program; replaceable for tests.
    static std::function<void(const QUrl&)>& ExternalOpener();

private:
    QWebEngineProfile* m_profile;
};

} // namespace ft
