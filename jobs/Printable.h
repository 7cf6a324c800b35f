// Outside text (file names, tag values) made safe for a message line.
#pragma once

#include <string>

namespace klingmark {

// Control characters (newline, ESC, ...) and bytes that are not UTF-8 are shown as \n,
// \x1b, ... escapes; everything else stays as it is.
std::string Printable(const std::string& text);

}  // namespace klingmark
