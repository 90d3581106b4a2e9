#pragma once
#include "transfer/InternetSession.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace ft {

// A download kept between attempts: the body so far in "<destination>.part", beside the
// destination so that placing it is a rename, and "<destination>.part.rec", a short text
// record of what the bytes are: the URL (without user information), the server's validator
// (HTTP ETag, else Last-Modified; FTP MDTM time) and the whole size when the server gave it.
// A partial without a sound record for the URL asked for is never continued.
//
// DownloadFile with DownloadOptions::resumable fetches into the partial and, when it succeeds,
// leaves the whole file there, not at the destination: the caller checks it and places it
// with PlacePartial (or drops it with DiscardPartial), so that nothing unchecked ever lies
// under the destination's name.
struct PartialRecord {
    std::string url;
    std::string validator;
    std::optional<std::uint64_t> totalBytes;
};

std::string PartialPathOf(const std::string& destination);
std::string PartialRecordPathOf(const std::string& destination);

// The validator a resumed fetch sends as If-Range (HTTP) or compares (FTP): ETag, else
// Last-Modified, else the FTP modification time; empty when the server gave none.
std::string ValidatorOf(const FetchResult& result);

// False when the record is missing or cannot be read as one.
bool ReadPartialRecord(const std::string& destination, PartialRecord& record);
// Replaces the record atomically (a new file renamed over it). False with a text naming the
// record's file and the cause.
bool WritePartialRecord(const std::string& destination, const PartialRecord& record, std::string& errorText);
// Removes the partial and its record, whichever exist.
void DiscardPartial(const std::string& destination);

// The bytes an earlier download of `url` left for `destination`, with their record: the size of
// the partial when it is a regular file and its record names `url`. Anything else (no record,
// an unreadable one, another URL) is discarded and 0 returned.
std::uint64_t KeptPartialBytes(const std::string& destination, const std::string& url, PartialRecord& record);

// Places a complete, verified partial at `destination`: gives it `mode`, makes it durable and
// renames it over the destination, then removes the record. False with a text naming the file
// and the cause; the partial is then left as it was.
bool PlacePartial(const std::string& destination, mode_t mode, std::string& errorText);

} // namespace ft
