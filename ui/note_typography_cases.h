#pragma once

// The typefaces and text inks of notes and drafts, without the widgets that
// show them, so stored values can name them.

namespace tessaron {

// Typefaces of notes and drafts (raw value = case name).
enum class NoteTypeface { system, song, lorvaniteRegular, lorvanite };
// Text inks (raw value = case name).
enum class NoteInk { automatic, black, softBlack, charcoal, graphite, gray };

} // namespace tessaron
