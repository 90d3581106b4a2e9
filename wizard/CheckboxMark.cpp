/*
 * Makes the random mark that the page's own check boxes carry, and the attribute text that puts
 * the mark on a box.
 */
#include "wizard/CheckboxMark.h"

#include <cerrno>
#include <random>
#include <sys/random.h>

namespace ft {

namespace {
constexpr std::size_t kMarkBytes = 16;
} // namespace

std::string NewCheckboxMark()
{
    unsigned char bytes[kMarkBytes];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted; the loop continues from where
    // it stopped and gives up on any other error or a zero return.
    while (got < kMarkBytes) {
        const ssize_t n = getrandom(bytes + got, kMarkBytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < kMarkBytes) {
        // No kernel source (a very old kernel or a sandbox): the library's own.
        std::random_device device;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    static const char kHex[] = "0123456789abcdef";
    std::string mark;
    // Each byte gives two digits, high nibble first: 0x3A becomes "3a", so 16 bytes make 32
    // digits.
    for (unsigned char b : bytes) {
        mark += kHex[b >> 4];
        mark += kHex[b & 0x0F];
    }
    return mark;
}

std::string CheckboxMarkAttribute(const std::string& mark)
{
    // The value is written without quotes, which a mark of hex digits does not need.
    return std::string(kCheckboxMarkAttribute) + "=" + mark + " ";
}

} // namespace ft
