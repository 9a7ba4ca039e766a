// Corrections of a recognised line's text that need no image: plain C++,
// shared by the OCR program and the application's OCR path.
#pragma once

#include <string>

namespace ocrtool::layout {

// A time, date or decimal number read with the letter "o" or "O" beside a
// digit for a zero ("1o:42") gets its zero; other words are left as they are.
std::u16string digitsForLookalikes(std::u16string text);

} // namespace ocrtool::layout
