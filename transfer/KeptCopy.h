#pragma once
// A downloaded file kept in the working data folder between checks, with a small record beside
// it (PATH.validator): what the server said identifies that version of the file (ETag and
// Last-Modified, or FTP size and MDTM time) and the copy's own size and CRC-32. The record is
// what lets the next check ask "only if changed"; it is trusted only while the copy on disk still
// has the size and CRC-32 it names, so a copy changed or cut short on disk is fetched again.
#include "transfer/InternetSession.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ft {

struct KeptRecord {
    std::string etag;
    std::string lastModified;
    std::optional<std::uint64_t> ftpSize;
    std::string ftpTime;
    std::uint64_t size = 0; // of the copy
    std::uint32_t crc = 0;  // of the copy
};

// The text of a record, and back; false when the text is no whole record.
std::string FormatKeptRecord(const KeptRecord& record);
bool ParseKeptRecord(const std::string& text, KeptRecord& record);

class KeptCopy {
public:
    explicit KeptCopy(std::string path);

    const std::string& Path() const { return m_path; }
    std::string RecordPath() const { return m_path + ".validator"; }

    // Reads the record and checks the copy against it. True when the copy is whole and the
    // record gives something to ask with; `request` then holds the conditional fields.
    bool Load(FetchRequest& request);
    // After the server said "unchanged": whether the copy still is the one Load checked.
    bool StillAsLoaded() const;

    // Removes the record, before anything may replace the copy. False with the last error set
    // when it exists and cannot be removed.
    bool Forget();
    // Records the copy now in place with the validators the server gave for it. Writes nothing
    // (and returns true) when the server gave none to ask with, or when the copy is not of the
    // size that fetch brought. False with a text naming the record or the copy and the cause.
    bool Record(const FetchResult& result, std::string& errorText);
    // Writes back the record Load read, for a copy the server confirmed unchanged.
    bool Restore(std::string& errorText);
    // Removes copy and record.
    void Discard();

private:
    bool WriteRecord(const KeptRecord& record, std::string& errorText);

    std::string m_path;
    std::optional<KeptRecord> m_loaded;
};

} // namespace ft
