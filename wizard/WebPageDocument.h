#pragma once
#include "wizard/DialogServices.h"

class QString;
class QVariant;
class QWebEnginePage;

namespace ft {

// The document a Qt WebEngine page shows. The check boxes are read by a script that runs in
// the application's own world, so it works while the page's own scripts are switched off.
class CWebPageDocument : public IPageDocument {
public:
    explicit CWebPageDocument(QWebEnginePage& page) : m_page(page) {}
    // Waits on the calling (UI) thread until the script has answered.
    std::vector<std::pair<int, bool>> ReadCheckboxes(const std::string& mark) override;

private:
    QWebEnginePage& m_page;
};

// Runs a script in the application's own world of `page` and waits on the calling (UI) thread
// for its answer; false when none came within the time limit.
bool RunApplicationScript(QWebEnginePage& page, const QString& script, QVariant& answer);

} // namespace ft
