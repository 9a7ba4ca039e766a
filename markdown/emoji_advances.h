#pragma once

// Colour emoji laid out at the cost of letters.
//
// Qt 6.4's FreeType engine keeps no glyph of a colour bitmap font (Noto
// Color Emoji): every advance shaping asks it for decodes that glyph's PNG
// again, some 100 µs, so laying out a screenful of emoji cost 150-200 ms
// however the text was cut into pieces. The engines here measure each glyph
// once and answer from what they measured after that; they draw as Qt's own.

#include <QFont>
#include <QStringView>

class QTextDocument;

namespace tessaron::markdown {

// `font` with the colour emoji font as its first fallback. Without it Qt
// looks for an emoji through every installed font in fontconfig's order
// (some 240 here, the colour font among the last) for each emoji it lays
// out, and draws those that an earlier font has in that font: in black and
// white, a skin tone or a joined family falling apart into its pieces.
// Letters keep their font; so does any character `font` itself has.
QFont withColourEmoji(QFont font);

// Every text set in `font` on this thread (any view, any document) lays out
// its colour emoji from glyph advances measured once, in the fallback font
// Qt picks for them in `font` and in the scripts of `text` (emoji take the
// script of the letters before them). Cheap when done already.
void keepEmojiAdvances(const QFont &font, QStringView text = {});

// keepEmojiAdvances() for the fonts of every block of `document` that holds
// an emoji, between `from` and `to` (positions; the whole document by default).
void keepEmojiAdvances(const QTextDocument &document, int from = 0, int to = -1);

// Whether `font`'s colour emoji in the scripts of `text` are laid out from
// kept advances (for tests: that a view's text has been given them).
bool keepsEmojiAdvances(const QFont &font, QStringView text = {});

} // namespace tessaron::markdown
