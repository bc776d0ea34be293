/*
 * Builds the quoted form of user text by escaping or copying it one byte at a time, counting shown
 * bytes up to a fixed cap.
 */
#include "recio/quoted_text.hpp"

namespace itersolve {

std::string quoted_for_message(std::string_view text) {
    constexpr std::size_t kLongestShown = 40;
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string out = "\"";
    std::size_t shown = 0;
    for (const unsigned char c : text) {
        // The cap is checked before each byte, so "..." is added only when a 41st byte exists;
        // text of exactly 40 bytes gets no mark.
        if (shown == kLongestShown) {
            out += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
        ++shown;
    }
    return out + "\"";
}

}  // namespace itersolve
