#include "settings/DlgSettings.h"
#include "resources/ResourceIds.h"

#include "catalogue/OfferDecision.h"
#include "catalogue/SignedInfo.h"
#include "config/CheckPeriod.h"
#include "config/FreshtrackApp.h"
#include "gui/OpenDialogs.h"
#include "install/ElevatedLaunch.h"
#include "install/ElevationFailure.h"
#include "platform/FileSystem.h"
#include "platform/GroupMembership.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/ProfileStore.h"
#include "platform/TextCompare.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "settings/DlgProxy.h"
#include "settings/FolderChooser.h"
#include "transfer/ErrorText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QRadioButton>

#include <unistd.h>

namespace ft {

namespace {

constexpr const char* kSection = "Config";
constexpr const char* kCaption = "Freshtrack";
constexpr unsigned kCloseText = ids::kLabelClose;
constexpr unsigned kBadFolderText = ids::kBadUpdateFolder;

// Hides a window without going through QDialog's own hide, which would end the modal loop
// the window may be running in; the loop must survive until the helper has ended.
void HideKeepingModalLoop(QWidget* window)
{
    window->QWidget::setVisible(false);
}

void Restore(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

std::string WithFolderSeparator(const std::string& text)
{
    if (text.empty() || text.back() == '/')
        return text;
    return text + '/';
}

std::string FolderOfFile(const std::string& path)
{
    return FolderOf(path);
}

bool IsUsableSourceFolder(const std::string& text)
{
    return !text.empty() && text.front() == '/' && IsDirectory(text);
}

std::string ChooseSourceFile(QWidget* parent, const std::string& startFolder)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("ini"));
    if (IsUsableSourceFolder(startFolder))
        dialog.setDirectory(QString::fromStdString(startFolder));
    dialog.selectFile(QStringLiteral("VeltraxTools.ini"));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

SettingsDialogServices SettingsDialogServices::Default()
{
    SettingsDialogServices s;
    s.isGroupMember = [](std::uint32_t rid) { return IsGroupMember(rid); };
    s.launchElevated = [](const std::string& parameters, bool wait) {
        return LaunchElevatedHelper(parameters, wait, nullptr);
    };
    s.chooseFile = ChooseSourceFile;
    s.hasRootRights = [] { return geteuid() == 0; };
    s.chooseFolder = ChooseFolderReadOnly;
    return s;
}

CDlgSettings::CDlgSettings(CFreshtrackApp& app, IMessageBox& messages, COpenDialogs* openDialogs, QWidget* parent)
    : CDlgSettings(app, messages, SettingsDialogServices::Default(), openDialogs, parent)
{
}

CDlgSettings::CDlgSettings(CFreshtrackApp& app, IMessageBox& messages, SettingsDialogServices services,
                           COpenDialogs* openDialogs, QWidget* parent)
    : CDialogBase(ids::kDialogSettings, parent), m_app(app), m_messages(messages), m_services(std::move(services)),
      m_pOpenDialogs(openDialogs)
{
    SettingsDialogServices defaults = SettingsDialogServices::Default();
    if (!m_services.isGroupMember)
        m_services.isGroupMember = std::move(defaults.isGroupMember);
    if (!m_services.launchElevated)
        m_services.launchElevated = std::move(defaults.launchElevated);
    if (!m_services.chooseFile)
        m_services.chooseFile = std::move(defaults.chooseFile);
    if (!m_services.hasRootRights)
        m_services.hasRootRights = std::move(defaults.hasRootRights);
    if (!m_services.chooseFolder)
        m_services.chooseFolder = std::move(defaults.chooseFolder);
    // The browse button shows only dots and the folder field has no label: both get names a
    // screen reader can say.
    const std::string browse = LoadString(ids::kBrowseFolderName);
    Control(kBrowse)->setAccessibleName(QString::fromUtf8(browse.data(), static_cast<qsizetype>(browse.size())));
    Control(kPath)->setAccessibleName(WithoutMnemonic(ControlAs<QRadioButton>(kFolder)->text()));
    OnInitDialog();
}

CDlgSettings::~CDlgSettings()
{
    if (m_pOpenDialogs)
        m_pOpenDialogs->Closed(COpenDialogs::kSettings, this);
}

// RPL_Path, CheckPeriod and UseLocal into the members; without a web site the folder is the
// only source. Answers whether a web site is configured.
bool CDlgSettings::ReadSettings()
{
    const std::string& ini = m_app.GetCommonIni();
    m_strPath = profile::GetString(ini, kSection, "RPL_Path");
    // No key: the agent never checks on its own (CFreshtrackApp::GetCheckPeriodDays), so the
    // dialog says "manually" and OK keeps it so.
    m_nCheckPeriod = static_cast<int>(
        profile::GetInt(ini, kSection, "CheckPeriod", static_cast<std::uint32_t>(CheckPeriod::Manually)));
    m_nUseLocal = static_cast<int>(profile::GetInt(ini, kSection, "UseLocal", 0));
    const bool webSite = !profile::GetString(ini, kSection, "RPL_URL").empty();
    if (!webSite)
        m_nUseLocal = 1;
    return webSite;
}

void CDlgSettings::OnInitDialog()
{
    if (m_pOpenDialogs)
        m_pOpenDialogs->Opened(COpenDialogs::kSettings, this);
    const bool webSite = ReadSettings();
    SetControlText(kPath, m_strPath);
    if (!webSite)
        EnableControl(kWebSite, false);
    ApplySourceLayout(m_nUseLocal != 0);
    MoveValuesToControls();
    ReadUserChoices();

    m_bMayChangeCommon = m_services.isGroupMember(kAdministratorsRid) || m_services.isGroupMember(kPowerUsersRid);
    if (!m_bMayChangeCommon) {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setEnabled(false);
        EnableControl(2, true);
        // The user's own choices stay theirs to make, and OK saves only those.
        EnableControl(1, true);
        EnableControl(kEarlyUpdates, true);
        ReadUserChoices();
        if (m_app.GetOsVersion().major >= 6) {
            SetControlText(2, LoadString(kCloseText));
            EnableControl(kChange, true);
        }
        return;
    }
    // Members change the settings here; the cancel button takes the change button's place
    // and keeps its own size.
    Control(2)->move(Control(kChange)->pos());
    ShowControl(kChange, false);
}

void CDlgSettings::ReadUserChoices()
{
    m_bEarlyUpdates = profile::GetInt(m_app.GetUserIni(), kSection, "EarlyUpdates", 0) == 1;
    const MachineChannel channel = ReadMachineChannel(m_app.Folders());
    m_bBeta = EqualsIgnoreCaseMb(channel.name, "beta");
    ControlAs<QCheckBox>(kEarlyUpdates)->setChecked(m_bEarlyUpdates);
    auto* beta = ControlAs<QCheckBox>(kBeta);
    beta->setChecked(m_bBeta);
    // The administrator's channel is this machine's: shown, not changed here.
    const bool fixed = channel.source == ChannelSource::Administrator;
    beta->setEnabled(!fixed);
    const std::string tip = fixed ? LoadString(ids::kChannelFixed) : std::string();
    beta->setToolTip(QString::fromUtf8(tip.data(), static_cast<qsizetype>(tip.size())));
}

void CDlgSettings::HideUserChoices()
{
    m_bUserChoices = false;
    ShowControl(kEarlyUpdates, false);
    ShowControl(kBeta, false);
}

bool CDlgSettings::SaveUserChoices()
{
    if (!m_bUserChoices)
        return true;
    const std::string& ini = m_app.GetUserIni();
    const bool early = ControlAs<QCheckBox>(kEarlyUpdates)->isChecked();
    if (early != m_bEarlyUpdates && !profile::WriteString(ini, kSection, "EarlyUpdates", early ? "1" : "0"))
        return false;
    // Only a change is written: a channel the user set by hand (not beta) stays while the box
    // is left alone.
    auto* betaBox = ControlAs<QCheckBox>(kBeta);
    const bool beta = betaBox->isChecked();
    if (betaBox->isEnabled() && beta != m_bBeta
        && !(beta ? profile::WriteString(ini, kSection, "Channel", "beta")
                  : profile::DeleteKey(ini, kSection, "Channel")))
        return false;
    m_bEarlyUpdates = early;
    m_bBeta = beta;
    return true;
}

void CDlgSettings::ApplySourceLayout(bool folder)
{
    EnableControl(kPath, folder);
    EnableControl(kBrowse, folder);
    EnableControl(kProxy, !folder);
}

void CDlgSettings::MoveValuesToControls()
{
    // A stored value outside the list or the radio group selects nothing, as it always has.
    ControlAs<QComboBox>(kSchedule)->setCurrentIndex(m_nCheckPeriod);
    auto* web = ControlAs<QRadioButton>(kWebSite);
    auto* folder = ControlAs<QRadioButton>(kFolder);
    QButtonGroup* group = web->group();
    group->setExclusive(false);
    web->setChecked(m_nUseLocal == 0);
    folder->setChecked(m_nUseLocal == 1);
    group->setExclusive(true);
}

void CDlgSettings::MoveControlsToValues()
{
    m_nCheckPeriod = ControlAs<QComboBox>(kSchedule)->currentIndex();
    if (ControlAs<QRadioButton>(kWebSite)->isChecked())
        m_nUseLocal = 0;
    else if (ControlAs<QRadioButton>(kFolder)->isChecked())
        m_nUseLocal = 1;
    else
        m_nUseLocal = -1;
}

void CDlgSettings::OnOK()
{
    if (!m_bMayChangeCommon) {
        if (!SaveUserChoices()) {
            std::string error;
            FormatLastError(error);
            m_messages.Show("The settings could not be saved.\n" + error, kCaption, kMbIconExclamation);
            return;
        }
        accept();
        return;
    }
    MoveControlsToValues();
    QWidget* edit = Control(kPath);
    std::string text = ControlText(kPath);
    if (edit->isEnabledTo(this) && !IsUsableSourceFolder(text)) {
        m_messages.Show(LoadString(kBadFolderText), kCaption, kMbIconExclamation);
        edit->setFocus();
        return;
    }
    text = WithFolderSeparator(text);
    const std::string& ini = m_app.GetCommonIni();
    // Saved by another user than root, a file with trusted keys would become theirs and its
    // keys refused: the group may change settings, but not in the file that holds the keys.
    if (!m_services.isGroupMember(kAdministratorsRid) && HoldsTrustedKeys(ini)) {
        m_messages.Show(FormatString(ids::kOnlyRootChangesKeys, ini.c_str()), kCaption, kMbIconExclamation);
        return;
    }
    // A folder name the settings file cannot hold, or a profile that cannot be written, must
    // not close the dialog as if the settings were saved.
    if (!profile::WriteString(ini, kSection, "RPL_Path", text)
        || !profile::WriteInt(ini, kSection, "CheckPeriod", static_cast<std::uint32_t>(m_nCheckPeriod))
        || !profile::WriteInt(ini, kSection, "UseLocal", static_cast<std::uint32_t>(m_nUseLocal))
        || !SaveUserChoices()) {
        std::string error;
        FormatLastError(error);
        m_messages.Show("The settings could not be saved.\n" + error, kCaption, kMbIconExclamation);
        edit->setFocus();
        return;
    }
    accept();
}

void CDlgSettings::OnBrowse()
{
    // With root's rights (the elevated helper, or the agent run as root) the toolkit's file
    // dialog could create, rename and delete anywhere; the folder chooser offered then cannot.
    // Users without them keep the file chooser: it acts with their own rights only.
    const std::string start = ControlText(kPath);
    const std::string folder = m_services.hasRootRights() ? m_services.chooseFolder(this, start)
                                                          : FolderOfFile(m_services.chooseFile(this, start));
    if (folder.empty())
        return;
    if (!IsUsableSourceFolder(folder)) {
        m_messages.Show(LoadString(kBadFolderText), kCaption, kMbIconExclamation);
        Control(kPath)->setFocus();
        return;
    }
    SetControlText(kPath, WithFolderSeparator(folder));
}

void CDlgSettings::OnProxy()
{
    // Owned by this dialog so that it stays in front of it; it saves to the file by itself,
    // and the downloads use what it saved from their next transfer on.
    CDlgProxy proxy(m_app.GetProxySettings(), m_app.GetCommonIni(), m_messages, this);
    if (proxy.exec() == QDialog::Accepted)
        m_app.SetProxySettings(proxy.Record());
}

void CDlgSettings::OnChange()
{
    QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    const bool hideMain = main && main->isVisible();
    const bool wasVisible = isVisible();
    HideKeepingModalLoop(this);
    if (hideMain)
        HideKeepingModalLoop(main);
    // Let the windows go before this thread blocks for as long as the helper runs.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // Whatever the helper did or did not do is read back below; rights that could not be had
    // are said, with what to do, once the windows are back.
    std::string refusal;
    if (!m_services.launchElevated("-config", true)) {
        const int err = GetLastErrorRecord().code;
        std::string cause;
        FormatLastError(cause);
        refusal = ElevationFailureText(ElevationFailureOfLaunchError(err), cause);
    }

    if (hideMain)
        Restore(main);
    if (wasVisible)
        Restore(this);
    if (!refusal.empty())
        m_messages.Show(refusal, kCaption, kMbIconExclamation);
    ReadSettings();
    SetControlText(kPath, m_strPath);
    MoveValuesToControls();
}

void CDlgSettings::OnCommand(int id)
{
    switch (id) {
    case 1:
        OnOK();
        break;
    case kWebSite:
        ApplySourceLayout(false);
        break;
    case kFolder:
        ApplySourceLayout(true);
        break;
    case kBrowse:
        OnBrowse();
        break;
    case kProxy:
        OnProxy();
        break;
    case kChange:
        OnChange();
        break;
    default:
        CDialogBase::OnCommand(id);
        break;
    }
}

} // namespace ft
