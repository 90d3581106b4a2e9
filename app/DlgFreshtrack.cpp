#include "app/DlgFreshtrack.h"

#include "app/CommandLineInfo.h"
#include "gui/CredentialDialog.h"
#include "gui/OpenDialogs.h"
#include "gui/QueuedCall.h"
#include "app/EventLog.h"
#include "gui/QtMessageBox.h"
#include "app/QtTrayHost.h"
#include "app/ScheduledCheck.h"
#include "transfer/UpdateCheck.h"
#include "config/FreshtrackApp.h"
#include "install/ElevatedLaunch.h"
#include "install/StagePages.h"
#include "resources/Menus.h"
#include "resources/StringTable.h"
#include "wizard/Wizard.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QDesktopServices>
#include <QMenu>
#include <QThread>
#include <QUrl>

namespace ft {

namespace {

constexpr int kBrowserId = 1001;
constexpr int kTimerPeriodMs = 3600000;
// The size the browser is laid out to, in pixels.
constexpr int kBrowserWidth = 621;
constexpr int kBrowserHeight = 406;

// Keeps the records when there is no notification area.
class NoTray : public ITrayHost {
public:
    bool Add(const TrayIconRecord&) override { return true; }
    bool Modify(const TrayIconRecord&) override { return true; }
    bool Delete(const TrayIconRecord&) override { return true; }
};

ITrayHost& HostOrOwn(ITrayHost* given, std::unique_ptr<ITrayHost>& own)
{
    if (given)
        return *given;
    own = std::make_unique<NoTray>();
    return *own;
}

QString Text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

CDlgFreshtrack::CDlgFreshtrack(CFreshtrackApp& app, const CFreshtrackCommandLineInfo& commandLine,
                               MainDialogParts parts)
    : CDialogBase(10002),
      m_app(app),
      m_parts(std::move(parts)),
      m_strFolder(commandLine.m_strFolder),
      m_bQuiet(commandLine.m_bRunEmbedded || commandLine.m_bRunAutomated || !commandLine.m_strFolder.empty()),
      m_bFolderGiven(!commandLine.m_strFolder.empty()),
      m_bNoAutorun(!commandLine.m_bAutorun),
      m_bConfigAtStart(commandLine.m_bConfig && commandLine.m_strFolder.empty()),
      m_bAutomation(commandLine.m_bRunEmbedded || commandLine.m_bRunAutomated),
      m_tray(HostOrOwn(m_parts.tray, m_ownHost))
{
    if (!m_parts.createBrowser)
        m_parts.createBrowser = BrowserModuleFactory(DefaultBrowserModulePath());
    onExternalLink = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    if (!m_parts.launchElevated)
        m_parts.launchElevated = [](const std::string& parameters, bool wait, ElevatedProcess* process) {
            return LaunchElevatedHelper(parameters, wait, process);
        };
    m_pWizard = std::make_unique<CWizard>(m_app, *this, &MakeStagePage);
    m_pPrompt = std::make_unique<QtCredentialPrompt>(this);
    m_app.SetCredentialPrompt(m_pPrompt.get());
    m_app.SetMessageBox(this);
    m_timer.setInterval(kTimerPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    // The dialog is never deleted by closing it; start-up owns it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

CDlgFreshtrack::~CDlgFreshtrack()
{
    m_timer.stop();
    // Workers that wait for a prompt must not wait for this thread, which waits for them.
    m_pPrompt->Abandon(true);
    m_pWizard.reset();
    if (m_app.GetCredentialPrompt() == m_pPrompt.get())
        m_app.SetCredentialPrompt(nullptr);
    if (m_app.GetMessageBox() == this)
        m_app.SetMessageBox(nullptr);
    m_pView.reset();
    for (std::uint32_t id : {kIconNoUpdates, kIconUpdates})
        m_tray.Remove(id);
}

void CDlgFreshtrack::OnInitDialog()
{
    setWindowIcon(ResourceIcon(128));
    m_tray.Register(134, kIconNoUpdates, 110);
    m_tray.Register(135, kIconUpdates, 109);
    SetTrayState(CountAvailableUpdates(m_app, nullptr, nullptr, nullptr));
    m_timer.start();
    ShowPage();
    if (!m_bNoAutorun || m_bAutomation)
        HideToTray();
    if (m_bConfigAtStart)
        OnConfigure();
    LayOut();
}

void CDlgFreshtrack::LayOut()
{
    QWidget* browser = Control(kBrowserId);
    const int dx = kBrowserWidth - browser->width();
    const int dy = kBrowserHeight - browser->height();
    if (dx == 0 && dy == 0)
        return;
    browser->resize(browser->width() + dx, browser->height() + dy);
    setFixedSize(width() + dx, height() + dy);
    for (int id : {kButtonConfigure, kButtonBack, kButtonNext, kButtonCancel, kButtonShowAll, kButtonSelectAll,
                   kButtonSelectNothing})
        if (QWidget* w = Control(id))
            w->move(w->x() + dx, w->y() + dy);
    if (m_pView)
        m_pView->Widget()->resize(browser->size());
}

void CDlgFreshtrack::OnUiThread(std::function<void()> call)
{
    if (QThread::currentThread() == thread())
        call();
    else
        QueueCall(this, std::move(call));
}

void CDlgFreshtrack::SetButton(int controlId, unsigned labelId, bool enable, bool show)
{
    OnUiThread([this, controlId, labelId, enable, show] {
        QWidget* w = Control(controlId);
        if (!w)
            return;
        SetControlText(controlId, LoadString(labelId));
        w->setEnabled(enable);
        w->setVisible(show);
    });
}

void CDlgFreshtrack::Navigate(const std::string& url)
{
    OnUiThread([this, url] {
        m_strUrl = url;
        if (m_pView)
            m_pView->Load(url.rfind("file://", 0) == 0 ? url.substr(7) : url);
    });
}

void CDlgFreshtrack::SetTrayState(std::uint32_t count)
{
    OnUiThread([this, count] { ft::SetTrayState(m_tray, m_trayState, m_bQuiet, count); });
}

bool CDlgFreshtrack::LaunchElevated(const std::string& parameters, bool wait, ElevatedProcess* process)
{
    return m_parts.launchElevated(parameters, wait, process);
}

void CDlgFreshtrack::Show(const std::string& text, const std::string& caption, unsigned style)
{
    // A worker does not wait for the user to read it.
    OnUiThread([this, text, caption, style] { QtMessageBox(this).Show(text, caption, style); });
}

void CDlgFreshtrack::CreateBrowser()
{
    if (m_pView)
        return;
    QWidget* place = Control(kBrowserId);
    m_pView = m_parts.createBrowser({m_app.GetWorkDir(), m_app.GetCommonDir()}, place);
    if (!m_pView)
        return;
    m_pView->Widget()->setGeometry(0, 0, place->width(), place->height());
    m_pView->onLoaded = [this](const std::string& url) {
        LogEvent("loaded", url);
        if (onPageLoaded)
            onPageLoaded(url);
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

void CDlgFreshtrack::ReleaseBrowser()
{
    if (!m_pView || m_nReading > 0)
        return;
    // Deleted from the event loop, not from inside one of its own callbacks.
    m_pView->Widget()->hide();
    m_retired.push_back(std::move(m_pView));
    QTimer::singleShot(0, this, [this] { m_retired.clear(); });
    LogEvent("view-released");
}

void CDlgFreshtrack::showEvent(QShowEvent* event)
{
    CDialogBase::showEvent(event);
    CreateBrowser();
    LogEvent("shown");
}

void CDlgFreshtrack::hideEvent(QHideEvent* event)
{
    CDialogBase::hideEvent(event);
    // The engine is the heavy part of the program: it goes while nobody looks at the pages.
    ReleaseBrowser();
    LogEvent("hidden");
}

void CDlgFreshtrack::OnCommand(int id)
{
    switch (id) {
    case 1:
        OnOK();
        break;
    case kButtonCancel:
        OnCancel();
        break;
    case kButtonBack:
        OnBack();
        break;
    case kButtonNext:
        OnNext();
        break;
    case 32772:
        OnAbout();
        break;
    case kButtonConfigure:
        OnConfigure();
        break;
    case 32774:
        OnUpdate();
        break;
    case kButtonShowAll:
    case kButtonSelectAll:
    case kButtonSelectNothing: {
        bool& flag = id == kButtonShowAll ? m_pWizard->m_bShowAll
                     : id == kButtonSelectAll ? m_pWizard->m_bSelectAll
                                              : m_pWizard->m_bSelectNothing;
        flag = true;
        m_pWizard->ShowCurrent();
        flag = false;
        break;
    }
    default:
        break;
    }
}

void CDlgFreshtrack::reject()
{
    // Escape is Cancel, which hides rather than ends.
    OnCancel();
}

void CDlgFreshtrack::closeEvent(QCloseEvent* event)
{
    event->ignore();
    OnCancel();
}

void CDlgFreshtrack::ShowPage()
{
    if (!m_pWizard)
        return;
    if (m_strFolder.empty()) {
        m_pWizard->ShowCurrent();
    } else {
        const std::string folder = std::move(m_strFolder);
        m_strFolder.clear();
        m_pWizard->StartFolder(folder);
    }
}

void CDlgFreshtrack::OnNext()
{
    if (!m_pWizard)
        return;
    bool more;
    {
        ++m_nReading;
        IPageDocument* document = m_pView ? m_pView->Document() : nullptr;
        more = m_pWizard->Next(document);
        --m_nReading;
    }
    if (m_bHidden)
        ReleaseBrowser();
    if (more) {
        ShowPage();
        return;
    }
    OnCancel();
    SetTrayState(CheckNow(m_app));
}

void CDlgFreshtrack::OnBack()
{
    if (!m_pWizard)
        return;
    m_pWizard->Back();
    ShowPage();
}

void CDlgFreshtrack::OnUpdate()
{
    RestoreFromTray();
    ShowPage();
}

// Brings the open dialog of a kind, as start-up's record has it, to the front.
static bool BringForward(const COpenDialogs* open, COpenDialogs::Kind kind)
{
    return open && open->BringForward(kind);
}

void CDlgFreshtrack::OnConfigure()
{
    if (!BringForward(m_parts.openDialogs, COpenDialogs::kSettings) && m_parts.runSettings)
        m_parts.runSettings(this);
}

void CDlgFreshtrack::OnAbout()
{
    if (!BringForward(m_parts.openDialogs, COpenDialogs::kAbout) && m_parts.runAbout)
        m_parts.runAbout(this);
}

void CDlgFreshtrack::OnOK()
{
    if (m_app.GetTransferState() != 0)
        return;
    if (m_bClientHeld) {
        // A client still holds the program: it stays, out of sight, until the client lets go.
        m_tray.Hide(kIconNoUpdates);
        m_tray.Hide(kIconUpdates);
        m_bExitPending = true;
        HideToTray();
        return;
    }
    EndDialog(QDialog::Accepted);
}

void CDlgFreshtrack::EndDialog(int result)
{
    m_timer.stop();
    done(result);
}

void CDlgFreshtrack::WaitOneSecond()
{
    // The dialog's thread waits, but pages that workers write meanwhile still reach it.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000 && m_app.GetTransferState() != 0) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

void CDlgFreshtrack::OnCancel()
{
    if (m_bInCountdown)
        return;
    if (m_app.GetTransferState() != 0) {
        m_bInCountdown = true;
        EnableControl(kButtonCancel, false);
        std::uint32_t n = m_app.GetCommonInt("Config", "CancelDelay", 60);
        while (m_app.GetTransferState() != 0 && n != 0) {
            m_app.RequestCancel();
            SetControlText(kButtonCancel, std::to_string(n));
            WaitOneSecond();
            --n;
        }
        m_bInCountdown = false;
    }
    if (m_bFolderGiven) {
        m_pPrompt->Abandon(true);
        EndDialog(QDialog::Rejected);
        return;
    }
    HideToTray();
    m_pPrompt->Abandon(true);
    m_pWizard->Reset();
    m_pPrompt->Abandon(false);
    // A process started for a client that has let go has nothing left to do once hidden.
    if (m_bAutomation && !m_bClientHeld)
        EndDialog(QDialog::Accepted);
    if (m_bTimerPending) {
        m_bTimerPending = false;
        OnTimer();
    }
}

void CDlgFreshtrack::OnTimer()
{
    if (m_bInCountdown) {
        m_bTimerPending = true;
        return;
    }
    SetTrayState(RunScheduledCheck(m_app));
}

void CDlgFreshtrack::HideToTray()
{
    m_bHidden = true;
    hide();
}

void CDlgFreshtrack::RestoreFromTray()
{
    m_bHidden = false;
    m_bExitPending = false;
    show();
    raise();
    activateWindow();
}

void CDlgFreshtrack::TrackTrayMenu(const QPoint& at)
{
    QMenu menu;
    for (const MenuItemTemplate& item : FindMenuTemplate(128)) {
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        const int id = item.id;
        connect(menu.addAction(Text(item.text)), &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    menu.exec(at);
}

void CDlgFreshtrack::PostCommand(int id)
{
    QMetaObject::invokeMethod(this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
}

int CDlgFreshtrack::UpdateCount(const std::string* key, int& available, int& mandatory)
{
    std::uint32_t a = static_cast<std::uint32_t>(available);
    std::uint32_t m = static_cast<std::uint32_t>(mandatory);
    const std::uint32_t count = CountAvailableUpdates(m_app, key, &a, &m);
    available = static_cast<int>(a);
    mandatory = static_cast<int>(m);
    SetTrayState(count);
    return static_cast<int>(count);
}

void CDlgFreshtrack::Configure(std::function<void()> done)
{
    OnConfigure();
    done();
}

void CDlgFreshtrack::UpdateForApplication(const std::string* key)
{
    if (!key) {
        OnUpdate();
        return;
    }
    if (m_pWizard) {
        RestoreFromTray();
        m_pWizard->StartFolder(*key);
    }
}

void CDlgFreshtrack::SetClientHeld(bool held)
{
    m_bClientHeld = held;
    if (held)
        return;
    // The last client has gone: an exit asked for meanwhile, or a process that only served
    // clients and is out of sight, ends now.
    if (m_bExitPending || (m_bAutomation && m_bHidden)) {
        if (m_app.GetTransferState() == 0)
            EndDialog(QDialog::Accepted);
    }
}

} // namespace ft
