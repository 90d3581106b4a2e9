#pragma once
#include "gui/DialogBase.h"

#include <string>

namespace ft {

class CFreshtrackApp;
class COpenDialogs;

// The about box: the program's name, version and copyright from the version record of the
// program's own file, and the folder of the user's log. While it exists it is recorded in `openDialogs`, if given.
class CDlgAbout : public CDialogBase {
public:
    explicit CDlgAbout(CFreshtrackApp& app, COpenDialogs* openDialogs = nullptr, QWidget* parent = nullptr);
    ~CDlgAbout() override;

    enum Id { kText = 1012, kLogFolder = 1013 };

    const std::string& Text() const { return m_strText; }

    // The about text for the executable a help file belongs to.
    static std::string VersionText(const std::string& helpFilePath);
    // The folder of the user's log as the box shows it: the home folder written as "~".
    static std::string LogFolderText();

private:
    void OnInitDialog();

    CFreshtrackApp& m_app;
    COpenDialogs* m_pOpenDialogs;
    std::string m_strText;
};

} // namespace ft
