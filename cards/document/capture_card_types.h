#pragma once

// The small vocabularies a stored card names: its style, mode and series,
// typeface, illustration, paper, format, palette and input kind. Each is
// stored by its raw value, which equals the case name.

#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

enum class CaptureCardStyle { jade, graphite, linen };
enum class CaptureCardMode { knowledge, text, image };
enum class CaptureCardSeries { illustrated, sky, peach, journal, quote, reading, manuscript, brief };
enum class CaptureCardTypeface { templateFace, wenkai, song, sans, vanite }; // "template" is a C++ keyword
enum class CaptureCardIllustration { automatic, none, bulb, flag, target, book, computer, pencil, sprout, compass };
enum class CaptureManuscriptPaper { ruled, grid, folded };
enum class CaptureCardFormat {
    classic,
    redNote,
    redFull,
    xWide,
    square,
    instagram,
    story,
    slide,
    a4,
    a5,
    long_,
    custom
};
enum class CaptureCardPalette { paper, letter, mint, sky, rose, lavender, apricot, lemon, coral, ocean, ink };
enum class CaptureCardInputKind { note, selection };

// Raw values: construction accepts exactly the raw values (case-sensitive).
template <typename E> struct CardEnum {
    static QString rawValue(E value);
    static std::optional<E> fromRawValue(const QString &raw);
    static const std::vector<E> &allCases();
};

// The raw value of a case (non-template overloads, chosen over the catalogue
// keys' generic form).
QString rawValue(CaptureCardStyle value);
QString rawValue(CaptureCardMode value);
QString rawValue(CaptureCardSeries value);
QString rawValue(CaptureCardTypeface value);
QString rawValue(CaptureCardIllustration value);
QString rawValue(CaptureManuscriptPaper value);
QString rawValue(CaptureCardFormat value);
QString rawValue(CaptureCardPalette value);
QString rawValue(CaptureCardInputKind value);

template <typename E> std::optional<E> parseCardEnum(const QString &raw) {
    return CardEnum<E>::fromRawValue(raw);
}

// The localized display name of a series.
QString seriesTitle(CaptureCardSeries series);

} // namespace tessaron
