#include "app/tool/ToolCommands.h"
#include "app/ProgramManners.h"

#include "catalogue/Minisign.h"
#include "catalogue/OfferDecision.h"
#include "catalogue/Policy.h"
#include "catalogue/Rollout.h"
#include "catalogue/SignedInfo.h"
#include "catalogue/UpdateItem.h"
#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "config/RegisteredApp.h"
#include "install/UnattendedInstall.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "platform/TextCompare.h"
#include "platform/UniqueFd.h"
#include "platform/UserLog.h"
#include "transfer/Crc32.h"
#include "transfer/DeltaPatch.h"
#include "transfer/ErrorText.h"
#include "transfer/FileDigest.h"
#include "transfer/KeptInstaller.h"
#include "transfer/Mirror.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace ft {

namespace {

const char* const kUsage =
    "usage: freshtrack-tool ini get FILE SECTION KEY [DEFAULT]\n"
    "       freshtrack-tool ini getint FILE SECTION KEY DEFAULT\n"
    "       freshtrack-tool ini set FILE SECTION KEY VALUE\n"
    "       freshtrack-tool ini delete FILE SECTION [KEY]\n"
    "       freshtrack-tool ini sections FILE\n"
    "       freshtrack-tool ini keys FILE SECTION\n"
    "       freshtrack-tool crc FILE...\n"
    "       freshtrack-tool hash FILE...\n"
    "       freshtrack-tool verify INFO-FILE [--key PUBLIC-KEY-FILE]... [--installers DIR] [--require-installers]\n"
    "       freshtrack-tool rollout INFO-FILE [--at TIME] [--machines N]\n"
    "       freshtrack-tool check [--explain] [KEY...]\n"
    "       freshtrack-tool count [KEY]\n"
    "       freshtrack-tool policy [RPL_ID...]\n"
    "       freshtrack-tool install --unattended [KEY...]\n"
    "       freshtrack-tool mirror DEST [KEY...]\n"
    "       freshtrack-tool delta OLD NEW PATCH [--index N] [--level L]\n"
    "       freshtrack-tool kept [RPL_ID]\n"
    "       freshtrack-tool --help | --version | COMMAND --help\n";

// A usage error: one line saying what is wrong, and where help is.
int Usage(std::ostream& err, const std::string& why = {})
{
    return UsageError("freshtrack-tool", why.empty() ? std::string("a command is missing") : why, err);
}

// Each command's own lines of the usage.
std::string UsageOf(const std::string& command)
{
    std::string lines;
    std::string text = kUsage;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        const auto name = line.find("freshtrack-tool ");
        if (name != std::string::npos && line.compare(name + 16, command.size() + 1, command + " ") == 0)
            lines += "usage: " + line.substr(name) + "\n";
    }
    return lines;
}

// A write that just failed: a name or value the file cannot hold is bad usage, anything else
// a failure of the file, with its path and cause.
int WriteFailed(std::ostream& err, const std::string& file)
{
    const bool refused = GetLastErrorRecord().domain == ErrorDomain::System && GetLastErrorRecord().code == EINVAL;
    std::string reason;
    FormatLastError(reason);
    if (refused) {
        err << "freshtrack-tool: " << file << " cannot hold this section, key or value as written: " << reason << "\n";
        return kToolUsage;
    }
    err << "freshtrack-tool: cannot write " << file << ": " << reason << "\n";
    return kToolFailed;
}

bool IsDecimal(const std::string& s)
{
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

int RunIni(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    // a[0] is "ini", a[1] the command, a[2] the file.
    if (a.size() < 2)
        return Usage(err, "ini takes a command: get, getint, set, delete, sections or keys");
    const std::string& cmd = a[1];
    if (a.size() < 3) {
        // A known command without its file says what it takes; any other is unknown.
        const std::string usage = UsageOf("ini " + cmd);
        if (usage.empty())
            return Usage(err, "unknown ini command: " + cmd);
        const std::string head = "usage: freshtrack-tool ini " + cmd + " ";
        return Usage(err, "ini " + cmd + " takes " + usage.substr(head.size(), usage.find('\n') - head.size()));
    }
    const std::string& file = a[2];
    const std::size_t n = a.size() - 3;

    if (cmd == "get") {
        if (n != 2 && n != 3)
            return Usage(err, "ini get takes FILE SECTION KEY [DEFAULT]");
        out << profile::GetString(file, a[3], a[4], n == 3 ? a[5] : std::string()) << "\n";
        return kToolOk;
    }
    if (cmd == "getint") {
        if (n != 3)
            return Usage(err, "ini getint takes FILE SECTION KEY DEFAULT");
        if (!IsDecimal(a[5]))
            return Usage(err, "DEFAULT must be a decimal number");
        out << profile::GetInt(file, a[3], a[4], profile::ParseProfileInt(a[5])) << "\n";
        return kToolOk;
    }
    // Keys count only in a file of root's that only root can write: another user's change
    // would make the file theirs, so it is refused with the reason rather than made.
    const bool root = geteuid() == 0;
    if (cmd == "set") {
        if (n != 3)
            return Usage(err, "ini set takes FILE SECTION KEY VALUE");
        const bool settingKey = IsTrustedKeyName(a[4]) && a[5].find_first_not_of(" \t") != std::string::npos;
        if (!root && (settingKey || HoldsTrustedKeys(file))) {
            err << "freshtrack-tool: " << OnlyRootChangesKeysText(file, settingKey ? a[4] : std::string()) << "\n";
            return kToolFailed;
        }
        return profile::WriteString(file, a[3], a[4], a[5]) ? kToolOk : WriteFailed(err, file);
    }
    if (cmd == "delete") {
        if (n != 1 && n != 2)
            return Usage(err, "ini delete takes FILE SECTION [KEY]");
        if (!root && HoldsTrustedKeys(file)) {
            err << "freshtrack-tool: " << OnlyRootChangesKeysText(file) << "\n";
            return kToolFailed;
        }
        bool ok = n == 2 ? profile::DeleteKey(file, a[3], a[4]) : profile::DeleteSection(file, a[3]);
        return ok ? kToolOk : WriteFailed(err, file);
    }
    if (cmd == "sections") {
        if (n != 0)
            return Usage(err, "ini sections takes FILE");
        for (const std::string& name : profile::SectionNames(file))
            out << name << "\n";
        return kToolOk;
    }
    if (cmd == "keys") {
        if (n != 1)
            return Usage(err, "ini keys takes FILE SECTION");
        for (const std::string& name : profile::KeyNames(file, a[3]))
            out << name << "\n";
        return kToolOk;
    }
    return Usage(err, "unknown ini command: " + cmd);
}

int RunCrc(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    if (a.size() < 2)
        return Usage(err, "crc takes FILE...");
    int status = kToolOk;
    for (std::size_t i = 1; i < a.size(); ++i) {
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        if (std::uint32_t rc = FileCrc32(a[i], crc, size); rc != 0) {
            err << "freshtrack-tool: cannot read " << a[i] << ": " << std::strerror(static_cast<int>(rc)) << "\n";
            status = kToolFailed;
            continue;
        }
        char line[32];
        std::snprintf(line, sizeof line, "%08X\t%" PRIu64 "\t", crc, size);
        out << line << a[i] << "\n";
    }
    return status;
}

// Message texts are HTML fragments; the tool prints them as one plain line.
std::string PlainText(const std::string& html)
{
    std::string out;
    bool inTag = false;
    for (char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>' && inTag)
            inTag = false;
        else if (!inTag)
            out += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    }
    return out;
}

// The lines an update-information item takes for its installer, ready to paste. CRC is
// decimal, as the agent reads it.
int RunHash(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    if (a.size() < 2)
        return Usage(err, "hash takes FILE...");
    int status = kToolOk;
    bool first = true;
    for (std::size_t i = 1; i < a.size(); ++i) {
        Sha256 hash{};
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        if (const int rc = FileDigest(a[i], hash, crc, size); rc != 0) {
            err << "freshtrack-tool: cannot read " << a[i] << ": " << std::strerror(rc) << "\n";
            status = kToolFailed;
            continue;
        }
        // Several blocks each say whose they are, in a comment line the profile reader skips.
        if (a.size() > 2)
            out << (first ? "" : "\n") << "; " << a[i] << "\n";
        out << (first || a.size() > 2 ? "" : "\n") << "CRC=" << crc << "\nBytes=" << size
            << "\nSHA256=" << Sha256Text(hash) << "\n";
        first = false;
    }
    return status;
}

// A whole small file; false with a text naming it and the cause.
bool ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& content, std::string& error)
{
    content.clear();
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        content.append(buf, static_cast<std::size_t>(n));
        if (content.size() > maxBytes) {
            error = "cannot read " + path + ": larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
    }
}

std::string UtcTimeText(std::time_t when)
{
    struct tm parts {};
    char text[32] = "";
    if (gmtime_r(&when, &parts))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Checks an update-information file as the agent would before offering anything of it: its
// signature and trusted comment, and each item's installer against the item's Bytes, SHA256 and
// CRC. The installers are looked for beside the file (where a folder site keeps them) or in
// --installers DIR; one that is not there is skipped (a file published alone on a web site is
// sound without them) unless --require-installers. One line per object; 0 only when everything
// present holds.
int RunVerify(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    std::string infoPath, installerDir;
    std::vector<std::string> keyFiles;
    bool requireInstallers = false;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--key") {
            if (i + 1 == a.size())
                return Usage(err, "--key takes PUBLIC-KEY-FILE");
            keyFiles.push_back(a[++i]);
        } else if (a[i] == "--installers") {
            if (i + 1 == a.size() || !installerDir.empty())
                return Usage(err, "--installers takes one DIR");
            installerDir = a[++i];
            if (installerDir.empty())
                return Usage(err, "--installers takes one DIR");
        } else if (a[i] == "--require-installers") {
            requireInstallers = true;
        } else if (a[i].rfind("--", 0) == 0) {
            return Usage(err, "unknown option: " + a[i]);
        } else if (infoPath.empty()) {
            infoPath = a[i];
        } else {
            return Usage(err, "verify takes one INFO-FILE");
        }
    }
    if (infoPath.empty())
        return Usage(err,
                     "verify takes INFO-FILE [--key PUBLIC-KEY-FILE]... [--installers DIR] [--require-installers]");

    std::string error;
    std::vector<MinisignPublicKey> keys;
    std::uint64_t highestSerial = 0;
    std::uint32_t maxDays = kDefaultMaxSignatureDays;
    for (const std::string& keyFile : keyFiles) {
        std::string text;
        MinisignPublicKey key;
        if (!ReadSmallFile(keyFile, 64 * 1024, text, error) || !ParseMinisignPublicKey(text, key, error)) {
            err << "freshtrack-tool: " << (error.rfind("cannot read ", 0) == 0 ? error : keyFile + ": " + error)
                << "\n";
            return kToolFailed;
        }
        keys.push_back(key);
    }
    const std::string fileName = FileNameOf(infoPath);
    bool startFailed = false;
    if (keyFiles.empty()) {
        // The keys the agent of this machine would check the file with, and the serial this
        // user accepted last.
        CFreshtrackApp app;
        app.InitAppState();
        for (const CFreshtrackApp::InitFailure& f : app.GetInitFailures()) {
            err << "freshtrack-tool: " << f.text << "\n";
            startFailed = true;
        }
        if (!TrustedKeysForFile(app.Folders(), fileName, keys, error)) {
            err << "freshtrack-tool: " << error << "\n";
            return kToolFailed;
        }
        maxDays = MaxSignatureDays(app.Folders());
        // Serials are kept per RPL_ID, the file's name without ".DAT".
        if (fileName.size() > 4 && EqualsIgnoreAsciiCase(fileName.substr(fileName.size() - 4), ".DAT"))
            highestSerial = HighestAcceptedSerial(app.Folders(), fileName.substr(0, fileName.size() - 4));
    }

    std::string data;
    if (!ReadSmallFile(infoPath, 64 * 1024 * 1024, data, error)) {
        err << "freshtrack-tool: " << error << "\n";
        return kToolFailed;
    }
    int status = startFailed ? kToolFailed : kToolOk;
    const std::string signaturePath = infoPath + ".minisig";
    const std::string signatureName = fileName + ".minisig";
    std::string signatureText;
    if (!ReadSmallFile(signaturePath, 64 * 1024, signatureText, error)) {
        out << "bad " << signatureName << ": " << error << "\n";
        status = kToolFailed;
    } else if (keys.empty()) {
        out << "bad " << signatureName << ": no key to check it with: give --key PUBLIC-KEY-FILE, or install the key"
            << " (TrustedKeys, or PublicKey of a tool using " << fileName << ")\n";
        status = kToolFailed;
    } else {
        const SignedInfoVerdict verdict =
            CheckSignedInfo(data, signatureText, fileName, keys, highestSerial, std::time(nullptr), maxDays);
        MinisignSignature signature;
        TrustedComment comment;
        std::string ignored;
        if (!verdict.ok) {
            out << "bad " << signatureName << ": " << verdict.reason << "\n";
            status = kToolFailed;
        } else if (ParseMinisignSignature(signatureText, signature, ignored)
                   && ParseTrustedComment(signature.trustedComment, comment, ignored)) {
            out << "ok " << signatureName << ": key " << KeyIdText(signature.keyId) << ", file " << comment.file
                << ", serial " << verdict.serial << ", expires " << UtcTimeText(comment.expires) << "\n";
        }
    }

    // The items, read as the agent reads them; the installers are looked for where a folder
    // site keeps them, or where the user said.
    const std::string folder = installerDir.empty() ? FolderOf(infoPath)
        : installerDir.back() == '/'                ? installerDir
                                                    : installerDir + "/";
    for (const std::string& section : profile::SectionNames(infoPath)) {
        CUpdateItem item;
        if (!item.LoadItem(section, infoPath))
            continue;
        const std::string head = section + " " + item.GetFile();
        std::string relative;
        if (!item.GetSha256().empty() && !item.HasSha256()) {
            out << "bad " << head << ": SHA256 is not 64 hexadecimal digits\n";
            status = kToolFailed;
            continue;
        }
        if (!item.HasSha256() || !item.HasBytes()) {
            out << "bad " << head << ": a signed file must give SHA256 and Bytes\n";
            status = kToolFailed;
            continue;
        }
        if (!CUpdateItem::InstallerPath(item.GetFile(), relative)) {
            item.CheckFile(error);
            out << "bad " << head << ": " << PlainText(error) << "\n";
            status = kToolFailed;
            continue;
        }
        const std::string installer = folder + relative;
        Sha256 actual{}, expected{};
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::string reason;
        ParseSha256(item.GetSha256(), expected);
        const int rc = FileDigest(installer, actual, crc, size);
        if (rc == ENOENT && !requireInstallers) {
            out << "skip " << head << ": " << installer << " is not there (give --installers DIR to check it)\n";
            continue;
        }
        if (rc != 0)
            reason = "cannot read " + installer + ": " + std::strerror(rc);
        else if (size != item.GetBytes())
            reason =
                installer + " has " + std::to_string(size) + " bytes, Bytes says " + std::to_string(item.GetBytes());
        else if (actual != expected)
            reason = "SHA-256 mismatch: expected " + Sha256Text(expected) + ", actual " + Sha256Text(actual);
        else if (crc != item.GetCrc())
            reason = "CRC mismatch: expected " + std::to_string(item.GetCrc()) + ", actual " + std::to_string(crc);
        if (reason.empty()) {
            out << "ok " << head << "\n";
        } else {
            out << "bad " << head << ": " << reason << "\n";
            status = kToolFailed;
        }
    }
    return status;
}

// What a maker sees before signing: per item the share in force at a moment, the next step,
// and how many of N made-up machine ids the rollout would offer it to, decided as the agent does.
int RunRollout(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    std::string infoPath;
    std::int64_t at = std::time(nullptr);
    std::uint64_t machines = 10000;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--at") {
            if (i + 1 == a.size() || !ParseUtcTime(a[i + 1], at))
                return Usage(err, "--at takes a time in UTC written as YYYY-MM-DDTHH:MM:SSZ");
            ++i;
        } else if (a[i] == "--machines") {
            if (i + 1 == a.size() || !IsDecimal(a[i + 1]) || a[i + 1][0] == '-' || a[i + 1][0] == '+'
                || a[i + 1].size() > 8 || std::stoull(a[i + 1]) == 0)
                return Usage(err, "--machines takes a number from 1 to 99999999");
            machines = std::stoull(a[++i]);
        } else if (a[i].rfind("--", 0) == 0) {
            return Usage(err, "unknown option: " + a[i]);
        } else if (infoPath.empty()) {
            infoPath = a[i];
        } else {
            return Usage(err, "rollout takes one INFO-FILE");
        }
    }
    if (infoPath.empty())
        return Usage(err, "rollout takes INFO-FILE [--at TIME] [--machines N]");
    if (const UniqueFd fd(open(infoPath.c_str(), O_RDONLY | O_CLOEXEC)); !fd.Valid()) {
        err << "freshtrack-tool: cannot read " << infoPath << ": " << std::strerror(errno) << "\n";
        return kToolFailed;
    }
    // The file's name without ".DAT" is the RPL_ID the places are computed with.
    std::string rplId = FileNameOf(infoPath);
    if (rplId.size() > 4 && EqualsIgnoreCaseMb(rplId.substr(rplId.size() - 4), ".DAT"))
        rplId.resize(rplId.size() - 4);

    // The same made-up ids on every run, so that two drafts of a rollout compare.
    std::vector<std::string> ids(machines);
    std::mt19937_64 random(20270110);
    for (std::string& id : ids) {
        char text[40];
        std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, random(), random());
        id = text;
    }
    int status = kToolOk;
    for (const std::string& section : profile::DistinctSectionNames(infoPath)) {
        CUpdateItem item;
        if (!item.LoadItem(section, infoPath))
            continue;
        item.SetRplId(rplId);
        RolloutPlan plan;
        std::string why;
        if (item.HasRollout() && !ParseRollout(item.GetRollout(), plan, why)) {
            out << "bad " << section << ": Rollout \"" << item.GetRollout() << "\" cannot be read: " << why << "\n";
            status = kToolFailed;
            continue;
        }
        if (!item.GetChannel().empty() && !IsChannelName(item.GetChannel())) {
            out << "bad " << section << ": Channel \"" << item.GetChannel()
                << "\" is not a channel name (letters, digits and - only)\n";
            status = kToolFailed;
            continue;
        }
        std::optional<RolloutStep> next;
        const double share = item.HasRollout() ? ShareAt(plan, at, &next) : 100;
        // Every machine on the item's channel: what the rollout alone does.
        OfferContext context;
        context.channel = item.GetChannel().empty() ? "stable" : item.GetChannel();
        context.now = at;
        std::uint64_t offered = 0;
        for (const std::string& id : ids) {
            context.machineId = id;
            offered += DecideOffer(item, context).Offered() ? 1 : 0;
        }
        out << section << "\t" << item.GetVersion() << "\tshare " << ShareText(share) << " %\t"
            << (next ? "next " + ShareText(next->percent) + " % from " + UtcText(next->at)
                     : std::string("no next step"))
            << "\toffered to " << offered << " of " << machines << " machines\n";
    }
    return status;
}

std::string Reason(const SectionVerdict& v, const std::string& osClass)
{
    const ItemDecision& d = v.decision;
    if (!v.hasVersion)
        return "skipped: the section has no Version";
    auto bar = v.section.find('|');
    std::string product = v.section.substr(0, bar);
    std::string supplement = bar == std::string::npos ? std::string() : v.section.substr(bar + 1);
    switch (d.verdict) {
    case ItemVerdict::OsSuppressed:
        return "not offered: SuppressOS names this system's class " + osClass;
    case ItemVerdict::ProductMissing:
        return "not offered: product " + product + " is not installed";
    case ItemVerdict::SupplementInstalled:
        return "not offered: supplement " + supplement + " is already installed";
    case ItemVerdict::SupplementOtherVersion:
        return "not offered: supplement for version " + v.itemVersion + ", installed version is " + d.installedVersion;
    case ItemVerdict::HashMissing:
        return "not offered: a signed file must give SHA256 and Bytes";
    case ItemVerdict::HeldBack:
        return std::string(d.offer.KindName()) + ": " + d.offer.text;
    case ItemVerdict::NotNewer:
        return "not offered: installed version " + d.installedVersion + " is not older than " + v.itemVersion;
    case ItemVerdict::Offered:
        if (bar != std::string::npos)
            return "offered: supplement " + supplement + " is not installed for version " + d.installedVersion;
        return "offered: installed version " + d.installedVersion + " is older than " + v.itemVersion;
    }
    return {};
}

// What a check or count run reports besides its output: each failure on standard error and in
// the user's log, and whether there was any.
class RunReport {
public:
    explicit RunReport(std::ostream& err) : m_err(err) {}
    ~RunReport()
    {
        // The log is a help, not the work: a log that cannot be written is said once.
        if (std::string failure = m_log.TakeFailure(); !failure.empty())
            m_err << "freshtrack-tool: " << failure << "\n";
    }
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // A failure already logged (a check logs its own): said on standard error. `key` names the
    // tool checked (empty for none), `object` the URL or path, `cause` says why.
    void Said(const std::string& key, const std::string& object, const std::string& cause)
    {
        m_failed = true;
        m_err << "freshtrack-tool: " << (key.empty() ? std::string() : key + ": ")
              << (object.empty() ? std::string() : RemoveUrlCredentials(object) + ": ") << RemoveUrlCredentials(cause)
              << "\n";
    }
    void Failed(const std::string& key, const std::string& tool, const std::string& object, const std::string& cause)
    {
        Said(key, object, cause);
        m_log.Append(LogKind::Failure, tool, object, cause);
    }
    // What start-up could not prepare (a data folder, a file in it), with the path and cause.
    void StartFailed(const CFreshtrackApp::InitFailure& failure)
    {
        m_failed = true;
        m_err << "freshtrack-tool: " << failure.text << "\n";
        m_log.Append(LogKind::Failure, {}, failure.object, failure.text);
    }
    int Status() const { return m_failed ? kToolFailed : kToolOk; }
    UserLog& Log() { return m_log; }

private:
    std::ostream& m_err;
    UserLog m_log;
    bool m_failed = false;
};

// The registration lists a check or count reads; each is looked at by CheckList.
std::vector<std::string> ListsRead(const CFreshtrackApp& app)
{
    const std::string workList = app.GetWorkDir() + CFreshtrackApp::kAppListName;
    const std::string commonList = app.GetCommonDir() + CFreshtrackApp::kAppListName;
    // From Vista on the registrations come from the common list as well.
    if (app.Layout().ReconcilesUserCopies() && commonList != workList)
        return {commonList, workList};
    return {workList};
}

// Prepares the application state as the agent does. What could not be prepared would leave the
// command working on nothing (counts of 0, no registrations): said with its folder and cause,
// and the command fails. A registration list is said by CheckList, once.
void StartApp(CFreshtrackApp& app, RunReport& report)
{
    app.InitAppState();
    const std::vector<std::string> lists = ListsRead(app);
    for (const CFreshtrackApp::InitFailure& f : app.GetInitFailures())
        if (std::find(lists.begin(), lists.end(), f.object) == lists.end())
            report.StartFailed(f);
}

// A registration list that exists but cannot be read, or is no profile, would pass for an
// empty one.
bool CheckList(const std::string& path, RunReport& report)
{
    std::string text, cause;
    if (CheckAppListFile(path, text, &cause))
        return true;
    report.Failed({}, {}, path, cause);
    return false;
}

// `given`: the key was given on the command line, so one that is not registered is a failure.
std::uint32_t CheckOne(CFreshtrackApp& app, TransferContext& transfers, const std::string& key, bool explain,
                       bool given, std::ostream& out, RunReport& report)
{
    UpdateItemList items;
    std::string message;
    std::vector<SectionVerdict> verdicts;
    CheckOutcome outcome;
    std::uint32_t count =
        CheckApplication(transfers, key, &items, &message, explain ? &verdicts : nullptr, &outcome, &report.Log());

    CRegisteredApp record;
    auto apps = app.GetAppList(false);
    bool checked = apps && apps->LoadApp(key, &record) && record.IsEnabled();
    out << "app\t" << key << "\t" << count << "\t" << (checked ? record.GetMandatoryUpdates() : 0) << "\n";
    for (const auto& item : items)
        out << "item\t" << key << "\t" << item->GetSection() << "\t" << item->GetDefault() << "\t" << item->GetName()
            << "\n";
    if (explain) {
        const std::string osClass = GetOsClass();
        std::set<std::string> kept;
        for (const auto& item : items)
            kept.insert(item->GetSection());
        for (const SectionVerdict& v : verdicts) {
            std::string reason = Reason(v, osClass);
            if (!v.policyHold.empty())
                reason = "policy: " + v.policyHold;
            else if (v.hasVersion && v.decision.Offered() && !kept.count(v.section))
                reason = "withdrawn: an alternative of " + v.alternativeUpdater + ", which is offered too";
            out << "why\t" << key << "\t" << v.section << "\t" << reason << "\n";
        }
    }
    const bool registered = apps && apps->LoadApp(key, &record);
    if (!registered)
        message = "not a registered application (no section with a Version in FRC.DAT)";
    else if (!record.IsEnabled())
        message = "not checked: updates are switched off for this application (UpdatesEnable=False)";
    if (!message.empty())
        out << "message\t" << key << "\t" << PlainText(message) << "\n";
    if (!registered && given)
        report.Said(key, {}, message);

    // A text that names its URL or path already is not preceded by it again.
    if (outcome.failed) {
        const bool named = !outcome.source.empty() && outcome.failure.find(outcome.source) != std::string::npos;
        report.Said(key, named ? std::string() : outcome.source, PlainText(outcome.failure));
    }
    return count;
}

int RunCheck(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    bool explain = false;
    std::vector<std::string> keys;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--explain")
            explain = true;
        else if (a[i].rfind("--", 0) == 0)
            return Usage(err, "unknown option: " + a[i]);
        else
            keys.push_back(a[i]);
    }
    RunReport report(err);
    CFreshtrackApp app;
    TransferContext transfers(app);
    StartApp(app, report);
    // The whole run is one turn of the user's checks: it waits for the agent's or the window's
    // check, and they for it.
    const CheckLock turn(transfers, WhenChecksBusy::Wait, report.Log(), {}, nullptr, [&err] {
        err << "freshtrack-tool: waiting for another check of this user's tools to end\n" << std::flush;
    });
    std::uint32_t total = 0;
    const bool given = !keys.empty();
    if (keys.empty()) {
        // What the scheduled check does, with the items shown.
        std::vector<WriteFailure> failures;
        BeginCheckOfAll(transfers, report.Log(), &failures);
        for (const WriteFailure& f : failures)
            report.Said({}, f.path, f.cause);
        if (auto apps = app.GetAppList(false))
            keys = apps->GetSectionNames();
    }
    for (const std::string& list : ListsRead(app))
        CheckList(list, report);
    for (const std::string& key : keys)
        total += CheckOne(app, transfers, key, explain, given, out, report);
    out << "total\t" << total << "\n";
    return report.Status();
}

int RunCount(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    if (a.size() > 2)
        return Usage(err, "count takes [KEY]");
    RunReport report(err);
    CFreshtrackApp app;
    StartApp(app, report);
    for (const std::string& list : ListsRead(app))
        CheckList(list, report);
    std::uint32_t available = 0, mandatory = 0;
    if (a.size() == 2) {
        CountAvailableUpdates(app.GetAppList(false).get(), &a[1], &available, &mandatory);
        auto apps = app.GetAppList(false);
        CRegisteredApp record;
        if (!apps || !apps->LoadApp(a[1], &record))
            report.Said(a[1], {}, "not a registered application (no section with a Version in FRC.DAT)");
    } else {
        CountAvailableUpdates(app.GetAppList(false).get(), nullptr, &available, &mandatory);
    }
    out << available << "\t" << mandatory << "\n";
    return report.Status();
}

void PrintPolicy(const std::vector<PolicySetting>& settings, const std::string& onlySection, std::ostream& out)
{
    for (const PolicySetting& s : settings)
        if (onlySection.empty() || s.section == onlySection)
            out << "policy\t" << s.section << "\t" << s.key << "=" << s.value << "\t" << s.file << "\n";
}

// Every policy in effect, each with its file: the common section, then each tool's own (those
// named, or every one the profile has). A value that cannot be read is said and ignored.
int RunPolicy(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    for (std::size_t i = 1; i < a.size(); ++i)
        if (a[i].rfind("--", 0) == 0)
            return Usage(err, "unknown option: " + a[i]);
    CFreshtrackApp app;
    app.InitAppState();
    const std::string& file = app.GetCommonIni();
    std::vector<std::string> ids(a.begin() + 1, a.end());
    const bool given = !ids.empty();
    if (!given)
        ids = PolicyToolIds(file);
    const ToolPolicy common = ReadPolicy(file, {});
    std::set<std::string> problems(common.problems.begin(), common.problems.end());
    if (!given)
        PrintPolicy(common.InEffect(), {}, out);
    for (const std::string& id : ids) {
        const ToolPolicy tool = ReadPolicy(file, id);
        // A tool named on the command line gets everything that applies to it.
        PrintPolicy(tool.InEffect(), given ? std::string() : "Policy:" + id, out);
        problems.insert(tool.problems.begin(), tool.problems.end());
    }
    for (const std::string& problem : problems)
        err << "freshtrack-tool: " << problem << "\n";
    return problems.empty() ? kToolOk : kToolFailed;
}

// Installs, as root and without anyone at the keyboard, the signed updates the policy allows.
// Each line goes to standard output and to the system journal.
int RunInstall(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    bool unattended = false;
    std::vector<std::string> keys;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--unattended")
            unattended = true;
        else if (a[i].rfind("--", 0) == 0)
            return Usage(err, "unknown option: " + a[i]);
        else
            keys.push_back(a[i]);
    }
    if (!unattended)
        return Usage(err, "install takes --unattended (a user installs through the agent's wizard)");
    if (geteuid() != 0) {
        err << "freshtrack-tool: install --unattended runs installers as root and must be started by root\n";
        return kToolFailed;
    }
    openlog("freshtrack-unattended", LOG_PID, LOG_DAEMON);
    std::string cache, error;
    if (!PrepareUnattendedCache(cache, error)) {
        err << "freshtrack-tool: " << error << "\n";
        syslog(LOG_ERR, "%s", error.c_str());
        return kToolFailed;
    }
    RunReport report(err);
    CFreshtrackApp app;
    app.SetWorkFolderOverride(cache);
    StartApp(app, report);
    for (const std::string& list : ListsRead(app))
        CheckList(list, report);
    const bool ok = RunUnattendedInstall(app, keys, report.Log(), [&out](const UnattendedLine& line) {
        const std::string text = line.Format();
        out << text << "\n" << std::flush;
        const bool bad =
            line.outcome == UnattendedLine::Outcome::Failed || line.outcome == UnattendedLine::Outcome::Refused;
        syslog(bad ? LOG_WARNING : LOG_INFO, "%s", text.c_str());
    });
    return ok && report.Status() == kToolOk ? kToolOk : kToolFailed;
}

// A verified copy of the makers' sites in a folder, published in one rename.
int RunMirrorCommand(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    if (a.size() < 2)
        return Usage(err, "mirror takes DEST [KEY...]");
    for (std::size_t i = 1; i < a.size(); ++i)
        if (a[i].rfind("--", 0) == 0)
            return Usage(err, "unknown option: " + a[i]);
    MirrorFolders folders;
    std::string error;
    if (!MirrorFoldersFor(a[1], folders, error)) {
        err << "freshtrack-tool: " << error << "\n";
        return kToolFailed;
    }
    RunReport report(err);
    CFreshtrackApp app;
    // What was fetched is kept beside the mirror, so that the next run asks only for changes.
    app.SetWorkFolderOverride(folders.work);
    StartApp(app, report);
    for (const std::string& list : ListsRead(app))
        CheckList(list, report);
    const std::vector<std::string> keys(a.begin() + 2, a.end());
    TransferContext transfers(app);
    const bool ok = RunMirror(
        transfers, folders, keys, [&out](const MirrorLine& line) { out << line.Format() << "\n"
                                                                       << std::flush; },
        error);
    if (!error.empty())
        err << "freshtrack-tool: " << error << "\n";
    return ok && error.empty() && report.Status() == kToolOk ? kToolOk : kToolFailed;
}

// A maker's patch from OLD to NEW, with the item's lines for it. The patch is refused, and
// nothing written, when it would be larger than kMaxPatchSharePercent of NEW.
int RunDelta(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> files;
    unsigned long index = 1;
    int level = kDefaultPatchLevel;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--index" || a[i] == "--level") {
            char* end = nullptr;
            const char* text = i + 1 < a.size() ? a[i + 1].c_str() : "";
            errno = 0;
            const unsigned long n = std::strtoul(text, &end, 10);
            const bool isIndex = a[i] == "--index";
            if (!*text || *end || errno || !std::isdigit(static_cast<unsigned char>(*text))
                || (isIndex ? n < 1 || n > 16 : n < 1 || n > static_cast<unsigned long>(MaxPatchLevel())))
                return Usage(err,
                             isIndex ? "--index takes a number from 1 to 16"
                                     : "--level takes a number from 1 to " + std::to_string(MaxPatchLevel()));
            if (isIndex)
                index = n;
            else
                level = static_cast<int>(n);
            ++i;
            continue;
        }
        files.push_back(a[i]);
    }
    if (files.size() != 3)
        return Usage(err, "delta takes OLD NEW PATCH [--index N] [--level L]");
    Sha256 oldHash{}, patchHash{};
    std::uint32_t crc = 0;
    std::uint64_t oldBytes = 0, patchBytes = 0;
    if (const int rc = FileDigest(files[0], oldHash, crc, oldBytes); rc != 0) {
        err << "freshtrack-tool: cannot read " << files[0] << ": " << std::strerror(rc) << "\n";
        return kToolFailed;
    }
    DeltaPatchResult result;
    std::string error;
    if (!MakeDeltaPatch(files[0], files[1], files[2], level, result, error)) {
        err << "freshtrack-tool: " << error << "\n";
        return kToolFailed;
    }
    if (const int rc = FileDigest(files[2], patchHash, crc, patchBytes); rc != 0) {
        err << "freshtrack-tool: cannot read " << files[2] << ": " << std::strerror(rc) << "\n";
        return kToolFailed;
    }
    const std::string key = "Delta" + std::to_string(index);
    char share[32];
    std::snprintf(share, sizeof share, "%.1f",
                  result.newBytes ? 100.0 * static_cast<double>(patchBytes) / static_cast<double>(result.newBytes)
                                  : 0.0);
    out << key << "From=" << Sha256Text(oldHash) << "\n"
        << key << "File=" << FileNameOf(files[2]) << "\n"
        << key << "Bytes=" << patchBytes << "\n"
        << key << "SHA256=" << Sha256Text(patchHash) << "\n"
        << "; " << patchBytes << " bytes, " << share << " % of " << files[1] << " (" << result.newBytes << " bytes)\n";
    return kToolOk;
}

// The installers kept for later patches, where they are and the space they take.
int RunKept(const std::vector<std::string>& a, std::ostream& out, std::ostream& err)
{
    if (a.size() > 2)
        return Usage(err, "kept takes [RPL_ID]");
    RunReport report(err);
    CFreshtrackApp app;
    StartApp(app, report);
    std::uint64_t total = 0;
    for (const KeptInstaller& kept : ListKeptInstallers(app.GetWorkDir())) {
        if (a.size() == 2 && kept.rplId != a[1])
            continue;
        struct stat st {};
        const std::uint64_t bytes = stat(kept.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        total += bytes;
        out << kept.rplId << "\t" << bytes << "\t" << kept.sha256 << "\t" << kept.path << "\n";
    }
    out << "total\t" << total << "\t\t" << app.GetWorkDir() << kKeptInstallersFolder << "\n";
    return report.Status();
}

} // namespace

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty())
        return Usage(err);
    if (args[0] == "-h")
        return HandleLongOptions("freshtrack-tool", {"--help"}, kUsage, out, err).value_or(kToolOk);
    if (const auto status = HandleLongOptions("freshtrack-tool", args, kUsage, out, err, true))
        return *status;
    // "COMMAND --help": that command's usage.
    if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
        const std::string usage = UsageOf(args[0]);
        if (usage.empty())
            return Usage(err, "unknown command: " + args[0]);
        out << usage;
        return kToolOk;
    }
    if (args[0] == "ini")
        return RunIni(args, out, err);
    if (args[0] == "crc")
        return RunCrc(args, out, err);
    if (args[0] == "hash")
        return RunHash(args, out, err);
    if (args[0] == "verify")
        return RunVerify(args, out, err);
    if (args[0] == "check")
        return RunCheck(args, out, err);
    if (args[0] == "rollout")
        return RunRollout(args, out, err);
    if (args[0] == "count")
        return RunCount(args, out, err);
    if (args[0] == "policy")
        return RunPolicy(args, out, err);
    if (args[0] == "install")
        return RunInstall(args, out, err);
    if (args[0] == "mirror")
        return RunMirrorCommand(args, out, err);
    if (args[0] == "delta")
        return RunDelta(args, out, err);
    if (args[0] == "kept")
        return RunKept(args, out, err);
    return Usage(err, "unknown command: " + args[0]);
}

} // namespace ft
