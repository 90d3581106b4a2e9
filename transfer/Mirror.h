#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ft {

class TransferContext;

// One line of a mirror run: a file of the set and what became of it.
struct MirrorLine {
    enum class Outcome { Copied, Unchanged, Refused };
    Outcome outcome = Outcome::Unchanged;
    std::string file;   // relative to the mirror's folder
    std::string reason; // for a refusal
    // "FILE\tcopied", "FILE\tunchanged", "FILE\trefused: REASON"
    std::string Format() const;
};

// The folders a mirror of DEST works in, beside it so that renames stay on one file system:
// ".NAME.mirror-work/" keeps what was fetched (validators, kept copies, installers) between
// runs; ".NAME.mirror-new/" is the next set while it is made.
struct MirrorFolders {
    std::string dest;    // without a final '/'
    std::string work;    // ends with '/'
    std::string staging; // without a final '/'
};
bool MirrorFoldersFor(const std::string& dest, MirrorFolders& folders, std::string& error);

// Copies, for each registered tool (or those of `keys`), its update-information file, the
// signature and every installer its items name into the mirror folder, as a folder site
// (<RPL_ID>.DAT, <RPL_ID>.DAT.minisig, installers where File says). The application must have been
// started with the work folder as its working folder. Fetches go through the tool's source as
// a check's do (conditional requests, resume, limits); every file kept is verified (the
// signature for a tool with trusted keys; SHA256 and Bytes of its items, CRC). A tool of which
// anything is refused keeps its previous files in the set. The new set replaces the old in one
// rename (an exchange when the folder exists), so a reader sees the old set or the new one;
// when nothing changed the folder is left as it is. One run at a time per folder (an flock on
// Mirror.lock in the work folder): another fails with `error`. True when nothing was refused.
bool RunMirror(TransferContext& transfers, const MirrorFolders& folders, const std::vector<std::string>& keys,
               const std::function<void(const MirrorLine&)>& say, std::string& error);

} // namespace ft
