#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct chmFile;

namespace ft {

// A compiled help file, read through chmlib. Its directory is checked before chmlib walks it,
// because chmlib follows the offsets and lengths it finds there without checking them.
class CHelpFile {
public:
    explicit CHelpFile(const std::string& path);
    ~CHelpFile();
    CHelpFile(const CHelpFile&) = delete;
    CHelpFile& operator=(const CHelpFile&) = delete;

    bool IsOpen() const { return m_h != nullptr; }
    // The content of an object such as "/CONTEXT.TXT"; false when it is absent or too large.
    bool ReadObject(const std::string& name, std::string& bytes) const;
    // The paths of the ordinary files in the help file (no folders, no internal objects).
    std::vector<std::string> FileNames() const;

    // The UTF-8 text of `topic` in the pop-up file `object`, its symbols taken from the header
    // files the help file holds. False when the object or the topic is absent.
    bool PopupText(const std::string& object, std::uint32_t topic, std::string& text) const;

private:
    chmFile* m_h = nullptr;
};

} // namespace ft
