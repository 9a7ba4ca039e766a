#pragma once

// The typefaces and text inks of notes and drafts, without the widgets that
// show them, so stored values can name them.

namespace tessaron {

// Typefaces of notes and drafts (raw value = case name).
enum class NoteTypeface { system, song, lorvaniteRegular, lorvanite };
// Text inks (raw value = case name).
enum class NoteInk { automatic, black, softBlack, charcoal, graphite, gray };

// The fixed colour of each ink ("#rrggbb"): what notes and annotations draw,
// and what exported documents write.
constexpr const char *noteInkHex(NoteInk ink) {
    switch (ink) {
    case NoteInk::automatic:
        return "#292e30";
    case NoteInk::black:
        return "#000000";
    case NoteInk::softBlack:
        return "#242424";
    case NoteInk::charcoal:
        return "#3d3d3d";
    case NoteInk::graphite:
        return "#555555";
    case NoteInk::gray:
        return "#6b6b6b";
    }
    return "";
}

} // namespace tessaron
