#pragma once
// Every resource and command id the program uses, by name. The numbers are fixed: the string
// table, the dialog templates, the menu and the help file's topics are keyed by them.

namespace ft::ids {

// Strings.
inline constexpr unsigned kDisplayFailed = 100;  // the user interface cannot start
inline constexpr unsigned kLabelConfigure = 102; // "設定(&C)..."
inline constexpr unsigned kLabelBack = 103;      // "< 戻る(&B)"
inline constexpr unsigned kLabelNext = 104;      // "次へ(&N) >"
inline constexpr unsigned kLabelCancel = 105;    // "キャンセル"
inline constexpr unsigned kLabelFinish = 106;    // "完了(&n)"
inline constexpr unsigned kLabelClose = 107;     // "閉じる"
inline constexpr unsigned kAppTitle = 108;       // "Veltrax Freshtrack"
inline constexpr unsigned kTipUpdates = 109;     // tray tip: new updates
inline constexpr unsigned kTipNoUpdates = 110;   // tray tip: no new updates
inline constexpr unsigned kPageHead = 111;       // common head of every page
inline constexpr unsigned kPageTail = 112;       // common tail of every page
inline constexpr unsigned kWelcomeIntro = 113;
inline constexpr unsigned kWelcomeNote = 114;
inline constexpr unsigned kWelcomeHint = 115;
inline constexpr unsigned kWelcomeTitle = 116;
inline constexpr unsigned kBadPageBody = 118;
inline constexpr unsigned kBadPageHint = 119;
inline constexpr unsigned kBadPageTitle = 121;
inline constexpr unsigned kSelectAppsTitle = 122;
inline constexpr unsigned kSelectAppsHead = 124;
inline constexpr unsigned kSelectAppsTail = 125;
inline constexpr unsigned kSelectAppsRow = 126;
inline constexpr unsigned kBlankHint = 127;
inline constexpr unsigned kCompletionTitle = 128;
inline constexpr unsigned kCompletedOk = 129;
inline constexpr unsigned kNoAppsRegistered = 130;
inline constexpr unsigned kAllUpToDate = 131;
inline constexpr unsigned kNoUpdatesChosen = 132;
inline constexpr unsigned kCompletionHint = 134;
inline constexpr unsigned kNoAppsChosen = 135;
inline constexpr unsigned kRetrievalTitle = 137;
inline constexpr unsigned kRetrievalRunning = 138;
inline constexpr unsigned kRetrievalCell = 139;
inline constexpr unsigned kRetrievalTail = 140;
inline constexpr unsigned kRetrievalDone = 141;
inline constexpr unsigned kDownloadTitle = 142;
inline constexpr unsigned kDownloadRunning = 143;
inline constexpr unsigned kDownloadCell = 144;
inline constexpr unsigned kDownloadTail = 145;
inline constexpr unsigned kDownloadDone = 146;
inline constexpr unsigned kInstallTitle = 147;
inline constexpr unsigned kInstallRunning = 148;
inline constexpr unsigned kInstallCell = 149;
inline constexpr unsigned kInstallTail = 150;
inline constexpr unsigned kInstallDone = 151;
inline constexpr unsigned kChooseUpdatesTitle = 152;
inline constexpr unsigned kChooseUpdatesHead = 154;
inline constexpr unsigned kChooseUpdatesTail = 155;
inline constexpr unsigned kChooseUpdatesItem = 156;
inline constexpr unsigned kReadmeLink = 157;
inline constexpr unsigned kInstallFailed = 158;
inline constexpr unsigned kDownloadFailed = 159;
inline constexpr unsigned kUnknownError = 160;
inline constexpr unsigned kCompletedWithErrors = 161;
inline constexpr unsigned kStyleSheet = 162; // "update.css"
inline constexpr unsigned kNoServerName = 163;
inline constexpr unsigned kInfoUnreadable = 164;
inline constexpr unsigned kVersionText = 165; // the about box's text
inline constexpr unsigned kBadUpdateFolder = 166;
inline constexpr unsigned kInfoUncheckable = 167;
inline constexpr unsigned kConnectFailed = 169;
inline constexpr unsigned kCrcMismatch = 170;
inline constexpr unsigned kDownloadProgress = 171;
inline constexpr unsigned kLabelShowAll = 172;
inline constexpr unsigned kLabelSelectAll = 173;
inline constexpr unsigned kLabelSelectNothing = 174;
inline constexpr unsigned kLanguage = 175; // "Japanese" selects the Japanese texts
inline constexpr unsigned kRetrievalDoneWithFailures = 176;
inline constexpr unsigned kDownloadCancelled = 177;
inline constexpr unsigned kDownloadFinishedBeforeCancel = 178; // the names of those finished
inline constexpr unsigned kNothingFinishedBeforeCancel = 179;
inline constexpr unsigned kSizeOneByte = 180; // a download size of one byte
inline constexpr unsigned kSizeBytes = 181;   // a download size under 1 KB, in bytes
inline constexpr unsigned kSizeKilobytes = 182;
inline constexpr unsigned kSizeMegabytes = 183;
inline constexpr unsigned kSizeGigabytes = 184;
inline constexpr unsigned kSizeTerabytes = 185;
inline constexpr unsigned kBrowseFolderName = 186;        // the accessible name of a "..." folder button
inline constexpr unsigned kInstallDoneWithFailures = 187; // page 6 once through, when not every update was installed
inline constexpr unsigned kOutcomeInstalledList = 188;    // the updates installed, one per line
inline constexpr unsigned kOutcomeFailedList = 189;       // the updates that failed, with the cause
inline constexpr unsigned kOutcomeNotRunList = 190;       // the updates not run, with the reason
inline constexpr unsigned kOutcomeItem = 191;             // an update: its name and version
inline constexpr unsigned kOutcomeItemWithReason = 192;   // an update: its name, version and what happened
inline constexpr unsigned kOutcomeRequiredNotInstalled = 193; // the update it requires, by name
inline constexpr unsigned kOutcomeNotDownloaded = 194;        // the cause of the failed download
inline constexpr unsigned kElevationNoSystemBus = 195;        // administrator rights: no system bus
inline constexpr unsigned kElevationDismissed = 196;          // administrator rights: the prompt was cancelled
inline constexpr unsigned kElevationNotGranted = 197;         // administrator rights: no agent, or not allowed
inline constexpr unsigned kElevationHelperMissing = 198;      // the helper or pkexec cannot be started, with the cause
inline constexpr unsigned kElevationOther = 199;              // administrator rights: another cause
inline constexpr unsigned kOutcomeHelperEnded = 200;          // the helper ended before the update, with how
inline constexpr unsigned kOutcomeHelperNotStarted = 201;     // the helper was not started
inline constexpr unsigned kOutcomeCancelled = 202;            // the installation was cancelled before the update
inline constexpr unsigned kDownloadDoneWithFailures = 203;    // page 5 once through, when a download failed
inline constexpr unsigned kDataFolderUnusable = 204;          // the registrations cannot be read, with the failures
inline constexpr unsigned kCannotOpenDisplay = 240;           // the agent cannot open the display, with the cause
inline constexpr unsigned kDisplayNotSet = 241;               // that cause when DISPLAY is not set
inline constexpr unsigned kCheckFailedHead = 242;             // completion page: checks that failed follow
inline constexpr unsigned kLastSuccessfulCheck = 243;         // a tool's last successful check: name, time
inline constexpr unsigned kNeverCheckedOk = 244;              // no check of the tool has succeeded: name
inline constexpr unsigned kTipCheckFailed = 245;              // tray tip: the last check failed
inline constexpr unsigned kOnlyRootChangesKeys = 290;         // settings dialog: a file with trusted keys, %s its path
inline constexpr unsigned kChannelFixed = 320;  // settings dialog: tip of the beta box the administrator fixed
inline constexpr unsigned kDeltaTransfer = 370; // page 5: a patch is fetched, %s its size, %s the installer's
inline constexpr unsigned kDeltaFallback = 371; // page 5: the patch could not be used, the whole installer comes
inline constexpr unsigned kDeltaDone = 372; // page 5 at its end: %s the update, %s the patch's size, %s the installer's
inline constexpr unsigned kDownloadOfUrlCancelled =
    400; // page 5 after a cancel: the URL or path whose download it stopped
inline constexpr unsigned kBadPublishedFileName = 401; // a published file name that leaves the update source: the name
inline constexpr unsigned kNotTriedAfterConnectFailure =
    402;                                         // after the system's sentence: the URL, the seconds of FTP_Timeout
inline constexpr unsigned kServerWaitLeft = 403; // a server asked to wait (Retry-After): the URL, the seconds left
inline constexpr unsigned kCannotCreateTempFile = 404;       // the folder, the cause
inline constexpr unsigned kUnknownProxyType = 405;           // the settings file, the Proxy Type value
inline constexpr unsigned kPartialRemovedDiskFull = 406;     // appended to a disk-full failure of a resumable download
inline constexpr unsigned kCannotCreateFolder = 407;         // the folder, the cause
inline constexpr unsigned kInfoTooLarge = 408;               // the URL or path, the limit in bytes, its key
inline constexpr unsigned kTransferCancelled = 409;          // the URL or path
inline constexpr unsigned kFileAccessError = 410;            // the path, the cause
inline constexpr unsigned kCannotReadFile = 411;             // the path, the cause
inline constexpr unsigned kInstallerWrongSize = 412;         // the installer, its size, the signed size
inline constexpr unsigned kInstallerWrongHash = 413;         // the installer, its SHA-256, the signed one
inline constexpr unsigned kDownloadBrokeOff = 414;           // appended: how many times the download broke off
inline constexpr unsigned kSignedItemWithoutHash = 415;      // the update, its section, the RPL_ID
inline constexpr unsigned kDownloadTooLarge = 416;           // the URL, the bound in bytes, why it is the bound
inline constexpr unsigned kBoundExpected = 417;              // why a size is the bound: nothing given
inline constexpr unsigned kBoundAllowed = 418;               // why a size is the bound: the setting or field
inline constexpr unsigned kServerAnnouncedSize = 419;        // appended: the size the server announced
inline constexpr unsigned kUnreadableSize = 420;             // the URL, the server's size reply
inline constexpr unsigned kDownloadTooSlow = 421;            // the URL, bytes per second, seconds, the key
inline constexpr unsigned kProxyUnreachable = 422;           // the proxy, the URL, the cause
inline constexpr unsigned kProxyRefused = 423;               // the proxy, the URL, its status, the cause
inline constexpr unsigned kCannotFetch = 424;                // the URL, the cause
inline constexpr unsigned kPartDoesNotContinue = 425;        // the URL, the bytes here, the Content-Range
inline constexpr unsigned kPartWithoutRange = 426;           // the URL
inline constexpr unsigned kInfoTimedOut = 427;               // the URL, the seconds, the key
inline constexpr unsigned kProxyRejectedStored = 428;        // the proxy
inline constexpr unsigned kProxyWantsCredentials = 429;      // the proxy
inline constexpr unsigned kServerAskedToWait = 430;          // the URL, the seconds, the status
inline constexpr unsigned kServerRefused = 431;              // the status, the URL
inline constexpr unsigned kNotRegularFileCause = 432;        // a cause: the file is no regular file
inline constexpr unsigned kLargerThanLimitCause = 433;       // a cause: the limit in bytes
inline constexpr unsigned kCannotCreatePrivateFolder = 434;  // the folder, the cause
inline constexpr unsigned kInfoNotRegularFile = 435;         // the path
inline constexpr unsigned kFileHasBytes = 436;               // appended: the file's size
inline constexpr unsigned kCannotRemove = 437;               // the path, the cause
inline constexpr unsigned kCannotWriteVerifiedCopy = 438;    // the source, the copy, the cause
inline constexpr unsigned kCannotWriteRefTime = 439;         // the settings file, the cause
inline constexpr unsigned kNotModifiedWithoutCopy = 440;     // the URL
inline constexpr unsigned kCannotPutVerified = 441;          // the file, the copy it replaces, the cause
inline constexpr unsigned kCannotWriteFile = 442;            // the path, the cause
inline constexpr unsigned kCannotReadForValidator = 443;     // the path, the cause
inline constexpr unsigned kCannotWritePartialRecord = 444;   // the record, the cause
inline constexpr unsigned kCannotPlaceDownloaded = 445;      // the partial file, the destination, the cause
inline constexpr unsigned kCheckCancelledWhileWaiting = 446; // a check cancelled while it waited for its turn
inline constexpr unsigned kStartFailureHead = 447;           // the start-up box: its first line
inline constexpr unsigned kStartFailureWorkDir = 448; // the start-up box: the working folder is among the failures
inline constexpr unsigned kFailuresRecordedIn = 449;  // the start-up box: the user's log
inline constexpr unsigned kAlreadyRunning = 450;      // a second start at login
inline constexpr unsigned kAlreadyRunningSettingsAsked = 451; // a second start with -config
inline constexpr unsigned kAlreadyRunningWindowAsked = 452;   // a second start
inline constexpr unsigned kAlreadyRunningNoAnswerTray = 453;  // a second start the agent did not answer, with a tray
inline constexpr unsigned kAlreadyRunningNoAnswer = 454;      // a second start the agent did not answer
inline constexpr unsigned kCannotCreateDataFolder = 455;      // start-up: the folder, the cause
inline constexpr unsigned kCannotWriteDataFolder = 456;       // start-up: the folder, the cause

// Dialog templates.
inline constexpr int kDialogAbout = 10000;
inline constexpr int kDialogProxy = 10001;
inline constexpr int kDialogWizard = 10002;
inline constexpr int kDialogSettings = 10003;

// Menu, icons and bitmaps.
inline constexpr int kTrayMenu = 128;
inline constexpr unsigned kIconApp = 128;
inline constexpr unsigned kIconNoUpdates = 134;
inline constexpr unsigned kIconUpdates = 135;
inline constexpr unsigned kIconCheckFailed = 246; // the last check failed and found nothing
inline constexpr unsigned kBitmapIcon = 136;      // "icon.bmp"
inline constexpr unsigned kBitmapLogo = 137;      // "logo.bmp"

// Commands of the tray menu that are not buttons of the wizard window.
inline constexpr int kCommandExit = 1; // "終了(&X)": the dialog's OK
inline constexpr int kCommandAbout = 32772;
inline constexpr int kCommandUpdate = 32774; // also the tray icon's double click

} // namespace ft::ids

namespace ft {

// The wizard window's buttons, by control id; Configure is also the tray menu's entry.
enum WizardButton : int {
    kButtonCancel = 2,
    kButtonBack = 1003,
    kButtonNext = 1009,
    kButtonConfigure = 32773,
    kButtonShowAll = 32775,
    kButtonSelectNothing = 32776,
    kButtonSelectAll = 32777,
};

} // namespace ft
