#pragma once

// The editorial look of the journal, quote and reading knowledge cards:
// series colours, the title and note faces, and title wrapping between words.

#include "cards/document/capture_card_types.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace tessaron::editorial {

QColor paper(std::optional<CaptureCardSeries> series);
QColor ink(std::optional<CaptureCardSeries> series);
QColor accent(std::optional<CaptureCardSeries> series);

// The Song bold face (the bundled serif CJK face stands in for it).
QFont titleFont(double size);
// The Kai face of the user's own note.
QFont noteFont(double size);

// Line breaks between words so no line is wider than `width`, unless one
// word alone already is.
QString wrapTitle(const QString &title, const QFont &font, double width);

} // namespace tessaron::editorial
