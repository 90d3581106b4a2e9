#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ft {

// A compiled help file, read through libmspack. The headers, the directory and the compressed
// section's control data and reset table are checked before the decompressor is given them,
// and every object is read into memory with its length bounded beforehand.
class CHelpFile {
public:
    explicit CHelpFile(const std::string& path);
    ~CHelpFile();
    CHelpFile(const CHelpFile&) = delete;
    CHelpFile& operator=(const CHelpFile&) = delete;

    bool IsOpen() const { return m_reader != nullptr; }
    // The content of an object such as "/CONTEXT.TXT" (names compare without regard to ASCII
    // case); false when it is absent, too large or cannot be read.
    bool ReadObject(const std::string& name, std::string& bytes) const;
    // The paths of the ordinary files in the help file (no folders, no internal objects).
    std::vector<std::string> FileNames() const;

    // The UTF-8 text of `topic` in the pop-up file `object`, its symbols taken from the header
    // files the help file holds. False when the object or the topic is absent, or when an
    // object could not be read.
    bool PopupText(const std::string& object, std::uint32_t topic, std::string& text) const;

    // True once an object the directory lists could not be read: the file is damaged.
    bool Damaged() const { return m_damaged; }

    class Reader;

private:
    std::unique_ptr<Reader> m_reader;
    mutable bool m_damaged = false;
};

} // namespace ft
