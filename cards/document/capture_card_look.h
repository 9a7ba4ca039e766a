#pragma once

// The look of a card that its document decides: illustration suggestions and
// shuffle, format and palette titles, the palette actually drawn, the choice
// between the classic and the flexible layout, and the date line.

#include "cards/document/capture_card_document.h"

#include <QString>

#include <vector>

namespace tessaron {

QString illustrationTitle(CaptureCardIllustration illustration);
QString illustrationSymbolName(CaptureCardIllustration illustration);
// bulb, flag, target, book, computer, pencil, sprout, compass.
const std::vector<CaptureCardIllustration> &drawableIllustrations();

QString formatTitle(CaptureCardFormat format);
QString formatSizeLabel(CaptureCardFormat format);
QString paletteTitle(CaptureCardPalette palette);

// The typefaces the font picker offers (all but vanite).
const std::vector<CaptureCardTypeface> &offeredTypefaces();

bool hasCustomTypography(const CaptureCardDocument &document);
bool usesFlexibleLayout(const CaptureCardDocument &document);
bool isIllustratedFamily(std::optional<CaptureCardSeries> series);

// One to eight drawable illustrations, never empty.
std::vector<CaptureCardIllustration> suggestedIllustrations(const CaptureCardDocument &document);
CaptureCardIllustration resolvedIllustration(const CaptureCardDocument &document);
// Stores another illustration than the one resolved now, picked without bias.
void shuffleIllustration(CaptureCardDocument &document);

CaptureCardPalette resolvedPalette(const CaptureCardDocument &document);
// "yyyy.MM.dd" in the local time zone, whatever the interface language.
QString cardDateText(const CaptureCardDocument &document);

} // namespace tessaron
