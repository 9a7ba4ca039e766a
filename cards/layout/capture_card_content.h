#pragma once

// A short title from free text, and the cutting of styled card text into
// segments: one per heading, bullet, quote and code line, and groups of
// whole sentences for paragraphs, so that a page never splits a group.

#include "cards/layout/card_styled_text.h"

namespace tessaron {

QString captureCardTitle(const QString &text);

namespace CaptureCardContent {

struct Segment {
    qsizetype location = 0;
    qsizetype length = 0;
    CardContentKind kind = CardContentKind::paragraph;
    qsizetype end() const { return location + length; }
    bool operator==(const Segment &) const = default;
};

// Tiles the text; an empty text gives no segments.
std::vector<Segment> sentences(const CardStyledText &text);

} // namespace CaptureCardContent

} // namespace tessaron
