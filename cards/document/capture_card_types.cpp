#include "cards/document/capture_card_types.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <array>

namespace tessaron {

namespace {

template <typename E, std::size_t N> QString rawOf(const std::array<const char16_t *, N> &names, E value) {
    return QString::fromUtf16(names[std::size_t(value)]);
}

template <typename E, std::size_t N>
std::optional<E> parse(const std::array<const char16_t *, N> &names, const QString &raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (raw == QStringView(names[i])) return E(i);
    return std::nullopt;
}

template <typename E, std::size_t N> std::vector<E> casesOf(const std::array<const char16_t *, N> &) {
    std::vector<E> out;
    for (std::size_t i = 0; i < N; ++i) out.push_back(E(i));
    return out;
}

} // namespace

#define TESSARON_CARD_ENUM(Type, ...)                                                                                  \
    namespace {                                                                                                        \
    constexpr auto k##Type = std::to_array<const char16_t *>({__VA_ARGS__});                                           \
    }                                                                                                                  \
    template <> QString CardEnum<Type>::rawValue(Type value) {                                                         \
        return rawOf<Type>(k##Type, value);                                                                            \
    }                                                                                                                  \
    template <> std::optional<Type> CardEnum<Type>::fromRawValue(const QString &raw) {                                 \
        return parse<Type>(k##Type, raw);                                                                              \
    }                                                                                                                  \
    QString rawValue(Type value) {                                                                                     \
        return CardEnum<Type>::rawValue(value);                                                                        \
    }                                                                                                                  \
    template <> const std::vector<Type> &CardEnum<Type>::allCases() {                                                  \
        static const std::vector<Type> all = casesOf<Type>(k##Type);                                                   \
        return all;                                                                                                    \
    }

TESSARON_CARD_ENUM(CaptureCardStyle, u"jade", u"graphite", u"linen")
TESSARON_CARD_ENUM(CaptureCardMode, u"knowledge", u"text", u"image")
TESSARON_CARD_ENUM(CaptureCardSeries, u"illustrated", u"sky", u"peach", u"journal", u"quote", u"reading", u"manuscript",
                   u"brief")
TESSARON_CARD_ENUM(CaptureCardTypeface, u"template", u"wenkai", u"song", u"sans", u"vanite")
TESSARON_CARD_ENUM(CaptureCardIllustration, u"automatic", u"none", u"bulb", u"flag", u"target", u"book", u"computer",
                   u"pencil", u"sprout", u"compass")
TESSARON_CARD_ENUM(CaptureManuscriptPaper, u"ruled", u"grid", u"folded")
TESSARON_CARD_ENUM(CaptureCardFormat, u"classic", u"redNote", u"redFull", u"xWide", u"square", u"instagram", u"story",
                   u"slide", u"a4", u"a5", u"long", u"custom")
TESSARON_CARD_ENUM(CaptureCardPalette, u"paper", u"letter", u"mint", u"sky", u"rose", u"lavender", u"apricot", u"lemon",
                   u"coral", u"ocean", u"ink")
TESSARON_CARD_ENUM(CaptureCardInputKind, u"note", u"selection")

#undef TESSARON_CARD_ENUM

QString seriesTitle(CaptureCardSeries series) {
    static constexpr std::array keys = {
        CaptureUIKey::card_seriesIllustrated, CaptureUIKey::card_seriesSky,   CaptureUIKey::card_seriesPeach,
        CaptureUIKey::card_seriesJournal,     CaptureUIKey::card_seriesQuote, CaptureUIKey::card_seriesReading,
        CaptureUIKey::card_seriesManuscript,  CaptureUIKey::card_seriesBrief,
    };
    return L10n::capture(keys[std::size_t(series)]);
}

} // namespace tessaron
