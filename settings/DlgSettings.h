#pragma once
#include "gui/DialogBase.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ft {

class CFreshtrackApp;
class COpenDialogs;
class IMessageBox;

// The folder text as it is stored: a trailing '/' added to a non-empty text without one.
std::string WithFolderSeparator(const std::string& text);
// The folder of a chosen file, ending with '/'; empty when the path names no folder.
std::string FolderOfFile(const std::string& path);
// Whether OK may store the folder text while the folder source is chosen: an existing folder,
// given as an absolute path (the agent and the helper resolve it from other working folders).
bool IsUsableSourceFolder(const std::string& text);

// Lets the user choose a file in the update folder: "VeltraxTools.ini" offered, an existing
// file required. Answers the chosen file's full path, or an empty text when cancelled.
std::string ChooseSourceFile(QWidget* parent, const std::string& startFolder);

// What the settings dialog asks of the system; tests replace single entries.
struct SettingsDialogServices {
    // Whether the process belongs to the built-in group with that relative id.
    std::function<bool(std::uint32_t rid)> isGroupMember;
    // Starts the elevated helper with the parameters; with `wait`, returns once it has ended.
    std::function<bool(const std::string& parameters, bool wait)> launchElevated;
    // The browse button's file chooser (see ChooseSourceFile).
    std::function<std::string(QWidget* parent, const std::string& startFolder)> chooseFile;
    // Whether the process has root's rights; the browse button then offers `chooseFolder`,
    // which cannot change the file system, instead of the file chooser.
    std::function<bool()> hasRootRights;
    // The folder chooser answering a folder ending with '/' (see ChooseFolderReadOnly).
    std::function<std::string(QWidget* parent, const std::string& startFolder)> chooseFolder;

    // The product's own: group membership of the process, the helper through pkexec, the
    // system's file chooser, the effective user and the read-only folder chooser.
    static SettingsDialogServices Default();
};

// The schedule and the source of update information (the maker's web site with its proxy
// settings, or a folder), kept in section Config of the common settings profile. Users who
// may not change them see those controls disabled; from Vista on they can make the change
// through the elevated helper instead. Below them, every user's own choices, kept in the user's
// profile: early updates, and the beta channel unless the administrator fixed the channel. While it exists it is recorded in `openDialogs`, if
// given.
class CDlgSettings : public CDialogBase {
public:
    CDlgSettings(CFreshtrackApp& app, IMessageBox& messages, COpenDialogs* openDialogs = nullptr,
                 QWidget* parent = nullptr);
    CDlgSettings(CFreshtrackApp& app, IMessageBox& messages, SettingsDialogServices services,
                 COpenDialogs* openDialogs = nullptr, QWidget* parent = nullptr);
    ~CDlgSettings() override;

    enum Id {
        kChange = 1014,
        kSchedule = 1004,
        kWebSite = 1005,
        kFolder = 1006,
        kBrowse = 1007,
        kPath = 1008,
        kProxy = 1010,
        kEarlyUpdates = 1015,
        kBeta = 1016
    };

    // For the elevated helper (-config): it changes the machine's settings as root, and the
    // boxes of a user's own choices would be root's, not those of the user who asked.
    void HideUserChoices();

protected:
    void OnCommand(int id) override;

private:
    void OnInitDialog();
    bool ReadSettings();
    void ApplySourceLayout(bool folder);
    void MoveValuesToControls();
    void MoveControlsToValues();
    void OnOK();
    void OnBrowse();
    void OnProxy();
    void OnChange();
    // The user's own choices (EarlyUpdates, Channel in the user's Freshtrack.INI) into the boxes,
    // and back on OK: only what the user changed is written.
    void ReadUserChoices();
    bool SaveUserChoices();

    CFreshtrackApp& m_app;
    IMessageBox& m_messages;
    SettingsDialogServices m_services;
    COpenDialogs* m_pOpenDialogs;
    std::string m_strPath;
    int m_nCheckPeriod = -1;
    int m_nUseLocal = -1;
    bool m_bMayChangeCommon = false;
    bool m_bEarlyUpdates = false;
    bool m_bBeta = false;
    bool m_bUserChoices = true;
};

} // namespace ft
