#pragma once
#include "platform/UniqueFd.h"
#include "transfer/FileDigest.h"

#include <cstdint>
#include <string>

namespace ft {

// What a listed installer must be: its SHA-256 and, when listed, its exact size.
struct ExpectedContent {
    bool hashed = false;
    Sha256 sha256{};
    bool sized = false;
    std::uint64_t bytes = 0;
};

// How the helper may keep private copies in memory. A kernel with vm.memfd_noexec=2 refuses
// executable memory files; a security module may refuse to run them. Tests choose the last two
// to reach the fallback, a root-only folder, without changing the machine's settings.
enum class MemoryCopies {
    Usable,
    Refused,       // no memory file can be made, as with vm.memfd_noexec=2
    NotExecutable, // memory files are made but cannot run
};

// A private copy of an installer: what runs, and where it was made.
struct PrivateCopy {
    UniqueFd fd;
    bool inMemory = false;
};

// Copies the installer open on `in` (read from its start) while hashing it, reading no further
// than one byte past the listed size, and answers the copy when its size and hash are the
// listed ones: what was hashed is what runs, whatever happens to the file afterwards. The copy
// is a sealed memory file, or, where memory files cannot be made, a file in a folder made for
// it under /run (else /var/lib) that only root may enter, removed from there before it runs.
// `name` names the copy (the installer's own name). False with the reason otherwise.
bool MakeCheckedCopy(int in, const std::string& name, const ExpectedContent& expected, MemoryCopies memory,
                     PrivateCopy& copy, std::string& reason);

// Moves a memory copy that the kernel would not run into a root-only folder as above, hashing
// its bytes again on the way.
bool MoveCopyToPrivateFolder(PrivateCopy& copy, const std::string& name, const ExpectedContent& expected,
                             std::string& reason);

} // namespace ft
