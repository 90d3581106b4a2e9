/*
 * Builds a mirror folder holding, for each registered tool, its update-information file, its
 * signature when the file is signed, and every installer that file names, each one downloaded and
 * verified. A staging folder is first filled with hard links to the published set. MirrorRun::Tool
 * then replaces or removes one tool's files in it, and Publish swaps staging with the published
 * folder in one rename. Staged entries are unlinked before they are replaced, so the published
 * files they link to are never written. RunMirror holds a lock file in a work folder for the whole
 * run and publishes only when some file changed.
 */
#include "transfer/Mirror.h"

#include "catalogue/SignedInfo.h"
#include "catalogue/UpdateInfoFile.h"
#include "catalogue/UpdateItem.h"
#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "config/RegisteredApp.h"
#include "platform/FileSystem.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "platform/UserLog.h"
#include "platform/WaitableFileLock.h"
#include "transfer/ErrorText.h"
#include "transfer/InstallerDownload.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateInfoSource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ft {

namespace {

std::string ErrnoText(int code)
{
    // strerrordesc_np returns null for a code it does not know, and that case reads as "error N".
    const char* text = strerrordesc_np(code);
    return text ? text : "error " + std::to_string(code);
}

bool ReadWhole(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading to the end sets eof and fail, so only badbit signals a real read error.
    return !in.bad();
}

bool SameContent(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    // lstat is used, so a symbolic link never counts as a match.
    if (lstat(a.c_str(), &sa) != 0 || lstat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
        return false;
    // The same device and inode mean one file, as when staging holds a link to the published copy.
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    // Sizes are compared before either file is read.
    if (sa.st_size != sb.st_size)
        return false;
    std::string ca, cb;
    return ReadWhole(a, ca) && ReadWhole(b, cb) && ca == cb;
}

// Puts `from` at `to` in the set being made: a link when both lie on one file system, else a
// copy. Whatever was at `to` (a link to the published set) is removed first, never written.
bool PlaceInSet(const std::string& from, const std::string& to, std::string& error)
{
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    // Staged files are hard links into the published set. Removing the name first keeps the link
    // or copy below from writing into the published file, and ENOENT means nothing was there.
    if (unlink(to.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace " + to + ": " + ErrnoText(errno);
        return false;
    }
    // Any link failure, for example across file systems, falls back to a copy.
    if (link(from.c_str(), to.c_str()) == 0)
        return true;
    fs::copy_file(from, to, ec);
    if (ec) {
        error = "cannot copy " + from + " to " + to + ": " + ec.message();
        return false;
    }
    return true;
}

bool WriteInSet(const std::string& content, const std::string& to, std::string& error)
{
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    // The name is unlinked for the same reason as in PlaceInSet, so the ofstream creates a new
    // file.
    if (unlink(to.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace " + to + ": " + ErrnoText(errno);
        return false;
    }
    std::ofstream out(to, std::ios::binary);
    out << content;
    out.close();
    // Checked after close so that a failed flush is caught too.
    if (!out) {
        error = "cannot write " + to;
        return false;
    }
    return true;
}

// The relative installer paths an update-information file names.
std::set<std::string> InstallersNamed(const std::string& content)
{
    std::set<std::string> files;
    const IniDocument doc(content);
    for (std::string_view section : doc.DistinctSectionNames()) {
        const long index = doc.SectionIndex(section);
        if (const auto file = doc.FindIn(index, "File")) {
            std::string relative;
            // Sections whose File gives no installer path are skipped.
            if (CUpdateItem::InstallerPath(std::string(*file), relative))
                files.insert(relative);
        }
    }
    return files;
}

// One file of a tool's share of the set. When write is true, content is written at relative;
// otherwise the file at from is placed there.
struct ToolFile {
    std::string relative;
    std::string from;    // a file to place, or
    std::string content; // bytes to write
    bool write = false;
};

// Runs tool after tool against one staging folder and reports each file through the callback.
// m_changed records whether any staged file was added, replaced or removed. The folders and the
// callback are held by reference and must outlive the run.
class MirrorRun {
public:
    MirrorRun(TransferContext& transfers, const MirrorFolders& folders,
              const std::function<void(const MirrorLine&)>& say)
        : m_transfers(transfers), m_folders(folders), m_say(say)
    {
    }

    // Returns false, after reporting, when any file of the tool is refused. Staging is touched
    // only after every item has been fetched and verified, so a refused tool keeps its previously
    // published files.
    bool Tool(const std::string& key)
    {
        auto apps = m_transfers.Settings().GetAppList(false);
        CRegisteredApp record;
        if (!apps || !apps->LoadApp(key, &record))
            return Refuse(key, "not a registered application (no section with a Version in FRC.DAT)");
        const std::string rplId = record.GetRplId();
        const std::string datName = rplId + ".DAT";
        std::vector<MinisignPublicKey> keys;
        std::string error;
        const TransferSnapshot settings = m_transfers.Snapshot();
        if (!TrustedKeysFor(m_transfers.Folders(), key, keys, error))
            return Refuse(datName, error);
        std::unique_ptr<CUpdateInfoFile> info;
        if (settings.IsUseLocal())
            info = std::make_unique<CLocalUpdateInfo>(m_transfers, rplId);
        else
            info = std::make_unique<CWebUpdateInfo>(m_transfers, rplId);
        // With no trusted keys, no signature is required.
        if (!keys.empty())
            info->RequireSignature(std::move(keys));
        std::string text;
        if (!info->Fetch(text))
            return Refuse(datName, RemoveUrlCredentials(text));

        std::vector<ToolFile> files;
        ToolFile dat{datName, {}, {}, true};
        const std::shared_ptr<const IniDocument>& verified = info->GetVerifiedCopy();
        // When a verified copy exists, it is what gets written, rather than the file on disk.
        if (verified) {
            dat.content = verified->Content();
        } else if (!ReadWhole(info->GetPath(), dat.content)) {
            return Refuse(datName, "cannot read " + info->GetPath() + ": " + ErrnoText(errno));
        }
        files.push_back(dat);
        if (info->IsSigned()) {
            // The signature the check accepted: the kept copy of a web source, the folder's own.
            const std::string signature = settings.IsUseLocal() ? info->GetLocation() + ".minisig"
                                                                : m_transfers.Folders().workDir + datName + ".minisig";
            ToolFile sig{datName + ".minisig", {}, {}, true};
            if (!ReadWhole(signature, sig.content))
                return Refuse(datName + ".minisig", "cannot read " + signature);
            files.push_back(sig);
        }
        std::optional<profile::ReadScope> scope;
        if (verified)
            scope.emplace(info->GetPath(), verified);
        else
            scope.emplace(info->GetPath());
        bool ok = true;
        std::set<std::string> seen;
        for (const std::string& section : profile::DistinctSectionNames(info->GetPath())) {
            CUpdateItem item;
            if (!item.LoadItem(section, info->GetPath()) || item.GetFile().empty())
                continue;
            item.SetRplId(rplId);
            item.SetFromSignedFile(info->IsSigned());
            std::string relative;
            if (!item.CheckFile(error)) {
                // A failed item is reported and the loop goes on, so one run reports every refusal
                // for the tool.
                ok = Refuse(item.GetFile(), error);
                continue;
            }
            CUpdateItem::InstallerPath(item.GetFile(), relative);
            // When two sections name the same installer, it is placed only once.
            if (!seen.insert(relative).second)
                continue;
            // Nothing unverifiable is kept from a signed site: its clients would refuse it.
            if (item.IsFromSignedFile() && (!item.HasSha256() || !item.HasBytes())) {
                ok = Refuse(relative, "the item " + section + " gives no SHA256 and Bytes");
                continue;
            }
            if (!DownloadAndVerify(m_transfers, item, error)) {
                ok = Refuse(relative, RemoveUrlCredentials(error));
                continue;
            }
            files.push_back(ToolFile{relative, item.GetLocalPath(settings), {}, false});
        }
        // If any item failed, nothing of this tool changes in staging.
        if (!ok)
            return false;

        // The tool's previous installers leave the set with its previous file.
        std::set<std::string> keep;
        for (const ToolFile& f : files)
            keep.insert(f.relative);
        std::string previous;
        // The names come from the previously published information file. An installer it named
        // that the new file does not name is unlinked from staging, and the signature is dropped
        // when the tool is no longer signed. Only a successful unlink marks a change.
        if (ReadWhole(m_folders.dest + "/" + datName, previous)) {
            for (const std::string& old : InstallersNamed(previous))
                if (!keep.count(old) && unlink((m_folders.staging + "/" + old).c_str()) == 0)
                    m_changed = true;
            if (!keep.count(datName + ".minisig")
                && unlink((m_folders.staging + "/" + datName + ".minisig").c_str()) == 0)
                m_changed = true;
        }
        for (const ToolFile& f : files) {
            const std::string to = m_folders.staging + "/" + f.relative;
            const std::string published = m_folders.dest + "/" + f.relative;
            bool unchanged = false;
            if (f.write) {
                std::string old;
                // The comparison is against the published set, which staging mirrors as links, so
                // an unchanged file stays as its link.
                unchanged = ReadWhole(published, old) && old == f.content;
                if (!unchanged && !WriteInSet(f.content, to, error))
                    return Refuse(f.relative, error);
            } else {
                unchanged = SameContent(f.from, published);
                if (!unchanged && !PlaceInSet(f.from, to, error))
                    return Refuse(f.relative, error);
            }
            // Once true, m_changed stays true.
            m_changed = m_changed || !unchanged;
            m_say(MirrorLine{unchanged ? MirrorLine::Outcome::Unchanged : MirrorLine::Outcome::Copied, f.relative, {}});
        }
        return true;
    }

    bool Changed() const { return m_changed; }

private:
    // Returns false so that callers can report and return in one statement.
    bool Refuse(const std::string& file, const std::string& reason)
    {
        m_say(MirrorLine{MirrorLine::Outcome::Refused, file, reason});
        return false;
    }

    TransferContext& m_transfers;
    const MirrorFolders& m_folders;
    const std::function<void(const MirrorLine&)>& m_say;
    bool m_changed = false;
};

// The published set, linked file by file into the one being made.
bool StartFromPublished(const MirrorFolders& folders, std::string& error)
{
    std::error_code ec;
    // Any staging folder left by an earlier run is removed first.
    fs::remove_all(folders.staging, ec);
    if (!fs::create_directory(folders.staging, ec) || ec) {
        error = "cannot make " + folders.staging + ": " + (ec ? ec.message() : "it exists");
        return false;
    }
    chmod(folders.staging.c_str(), 0755);
    // With no published set yet, the staging folder starts empty.
    if (!fs::exists(fs::symlink_status(folders.dest)))
        return true;
    for (auto it = fs::recursive_directory_iterator(folders.dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = fs::relative(it->path(), folders.dest);
        const std::string to = folders.staging + "/" + relative.string();
        // Symbolic links in the published set are neither followed nor carried over. Entries that
        // are neither folders nor regular files are ignored as well.
        if (it->is_symlink())
            continue;
        if (it->is_directory()) {
            fs::create_directories(to, ec);
        } else if (it->is_regular_file() && !PlaceInSet(it->path().string(), to, error)) {
            return false;
        }
    }
    // An iteration error ends the loop and is reported here.
    if (ec) {
        error = "cannot read " + folders.dest + ": " + ec.message();
        return false;
    }
    return true;
}

bool Publish(const MirrorFolders& folders, std::string& error)
{
    // Durable before it is visible.
    sync();
    if (fs::exists(fs::symlink_status(folders.dest))) {
        // When a set is already published, RENAME_EXCHANGE swaps the two folders atomically, so
        // the mirror path never lacks a set. The old set ends up at the staging path and is
        // removed below.
        if (renameat2(AT_FDCWD, folders.staging.c_str(), AT_FDCWD, folders.dest.c_str(), RENAME_EXCHANGE) != 0) {
            error = "cannot put the new set in place of " + folders.dest + ": " + ErrnoText(errno);
            return false;
        }
    } else if (rename(folders.staging.c_str(), folders.dest.c_str()) != 0) {
        error = "cannot put the new set at " + folders.dest + ": " + ErrnoText(errno);
        return false;
    }
    std::error_code ec;
    // A failure to remove the old set is ignored, and StartFromPublished clears that folder on the
    // next run.
    fs::remove_all(folders.staging, ec);
    return true;
}

} // namespace

std::string MirrorLine::Format() const
{
    // Produces one tab-separated line per file, and the refused case falls through to append its
    // reason.
    switch (outcome) {
    case Outcome::Copied:
        return file + "\tcopied";
    case Outcome::Unchanged:
        return file + "\tunchanged";
    case Outcome::Refused:
        break;
    }
    return file + "\trefused: " + reason;
}

bool MirrorFoldersFor(const std::string& dest, MirrorFolders& folders, std::string& error)
{
    std::string path = dest;
    // Trailing slashes are stripped, but "/" stays "/"; it has no file name and is refused below.
    // For example, "/srv/m/" gives dest "/srv/m", work "/srv/.m.mirror-work/" and staging
    // "/srv/.m.mirror-new".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const fs::path p = fs::absolute(path);
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") {
        error = "the mirror folder " + dest + " must be named by a path that ends with its name";
        return false;
    }
    const std::string parent = p.parent_path().string();
    struct stat st {};
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot use the mirror folder " + dest + ": " + parent + " is not a folder";
        return false;
    }
    // lstat is used here, so a symbolic link at the mirror path is refused even when it points to
    // a folder. A folder that does not exist yet is allowed.
    if (lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        error = "cannot use the mirror folder " + dest + ": it is not a folder";
        return false;
    }
    folders.dest = p.string();
    // Both are hidden siblings of the mirror folder in the same parent, and Publish renames
    // between staging and the mirror folder.
    folders.work = parent + "/." + name + ".mirror-work/";
    folders.staging = parent + "/." + name + ".mirror-new";
    return true;
}

bool RunMirror(TransferContext& transfers, const MirrorFolders& folders, const std::vector<std::string>& keys,
               const std::function<void(const MirrorLine&)>& say, std::string& error)
{
    // Two runs for one folder would make their sets in the same place.
    WaitableFileLock lock(folders.work + "Mirror.lock");
    if (!lock.TryLock()) {
        std::string cause;
        FormatLastError(cause);
        error = "cannot mirror into " + folders.dest + ": another mirror run holds " + lock.Path() + " (" + cause + ")";
        return false;
    }
    std::vector<std::string> tools = keys;
    // When no keys are given, every section of the application list is mirrored.
    if (tools.empty())
        if (auto apps = transfers.Settings().GetAppList(false))
            tools = apps->GetSectionNames();
    if (!StartFromPublished(folders, error))
        return false;
    MirrorRun run(transfers, folders, say);
    bool ok = true;
    for (const std::string& key : tools)
        ok = run.Tool(key) && ok;
    // When nothing changed, the staging set is dropped and the published set is left as it was.
    if (!run.Changed()) {
        std::error_code ec;
        fs::remove_all(folders.staging, ec);
        return ok;
    }
    // The set is published even when some tools failed; those tools keep their previous files, and
    // the result still reports the failure.
    if (!Publish(folders, error))
        return false;
    return ok;
}

} // namespace ft
