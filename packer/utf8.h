// UTF-8, the packer's text inside: names and texts are converted to the
// archive's code page only at the end.
#pragma once

#include <string>

// Appends the UTF-8 bytes of c (any value up to U+10FFFF; a lone surrogate
// gets the three bytes it would have, which no UTF-8 reader accepts).
void AppendUtf8(std::string& out, char32_t c);
