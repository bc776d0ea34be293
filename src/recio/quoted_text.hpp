// User text inside a one-line message: a value that could not be read, a
// command-line argument that is not accepted.
#pragma once

#include <string>
#include <string_view>

namespace itersolve {

// `text` between double quotes, so that the message stays one line of
// printable ASCII whatever the text holds: every byte outside the printable
// ASCII range, the double quote and the backslash are written as \xHH (two
// lower-case hex digits), and text longer than 40 bytes is cut after its
// 40th byte and marked "...", as in "4\x00" or "1111...".
std::string quoted_for_message(std::string_view text);

}  // namespace itersolve
