#include "localization/presentation_formatting.h"

#include "localization/l10n.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/localebuilder.h>
#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/rbnf.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>

#include <cmath>
#include <memory>
#include <unordered_map>

namespace tessaron {

namespace {

icu::UnicodeString toIcu(const QString &s) {
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.utf16()), static_cast<int32_t>(s.size()));
}
QString fromIcu(const icu::UnicodeString &s) {
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

icu::Locale combinedLocale(const QString &languageID, const QString &regionalLocale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale regional = icu::Locale::createCanonical(regionalLocale.toUtf8().constData());
    icu::Locale tag = icu::Locale::forLanguageTag(languageID.toStdString(), status);
    if (U_FAILURE(status)) tag = icu::Locale::getRoot();
    icu::LocaleBuilder builder;
    builder.setLocale(regional).setLanguage(tag.getLanguage()).setScript(tag.getScript());
    status = U_ZERO_ERROR;
    icu::Locale result = builder.build(status);
    return U_FAILURE(status) ? regional : result;
}

icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
    case DateStyle::none:
        return icu::DateFormat::kNone;
    case DateStyle::shortStyle:
        return icu::DateFormat::kShort;
    case DateStyle::medium:
        return icu::DateFormat::kMedium;
    case DateStyle::longStyle:
        return icu::DateFormat::kLong;
    case DateStyle::full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

UDate toUDate(const QDateTime &date) {
    return static_cast<UDate>(date.toMSecsSinceEpoch());
}

QString formatWith(icu::DateFormat *format, const QDateTime &date) {
    if (!format) return {};
    icu::UnicodeString out;
    format->format(toUDate(date), out);
    return fromIcu(out);
}

// Making an ICU date formatter reads locale data and costs far more than a
// format (a list of ten thousand dated items spent seconds on it), so each
// thread keeps the ones it made. The key holds everything a formatter is made
// from, the environment's time zone included.
class DateFormatters {
  public:
    template <typename Make> icu::DateFormat *get(const QString &key, Make make) {
        const auto it = formats_.find(key);
        if (it != formats_.end()) return it->second.get();
        if (formats_.size() >= 32) formats_.clear();
        std::unique_ptr<icu::DateFormat> made = make();
        icu::DateFormat *raw = made.get();
        if (made) formats_.emplace(key, std::move(made));
        return raw;
    }

  private:
    std::unordered_map<QString, std::unique_ptr<icu::DateFormat>> formats_;
};

DateFormatters &dateFormatters() {
    thread_local DateFormatters formatters;
    return formatters;
}

QString formatterKey(const QString &languageID, const QString &rest) {
    return languageID + QLatin1Char('\x1f') + PresentationFormatting::currentRegionalLocale() + QLatin1Char('\x1f') +
           qEnvironmentVariable("TZ") + QLatin1Char('\x1f') + rest;
}

// Capitalises the first letter of a text that begins with a spelled-out zero.
QString capitaliseFirst(const QString &text) {
    if (text.isEmpty() || !text.at(0).isLower()) return text;
    return text.left(1).toUpper() + text.mid(1);
}

} // namespace

QString PresentationFormatting::locale(const QString &languageID, const QString &regionalLocale) {
    return QString::fromLatin1(combinedLocale(languageID, regionalLocale).getName());
}

QString PresentationFormatting::currentRegionalLocale() {
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (value.isEmpty()) continue;
        if (value == QLatin1String("C") || value == QLatin1String("POSIX") || value.startsWith(QLatin1String("C.")))
            return QStringLiteral("en_US_POSIX");
        return QString::fromLatin1(icu::Locale::createCanonical(value.toUtf8().constData()).getName());
    }
    return QStringLiteral("en_US_POSIX");
}

QString PresentationFormatting::bytes(qint64 count, ByteCountStyle style, const QString &languageID) {
    using namespace icu::number;
    const icu::Locale loc = combinedLocale(languageID, currentRegionalLocale());
    UErrorCode status = U_ZERO_ERROR;
    if (count == 0) {
        // Zero is spelled out: "Zero bytes", "零字节".
        const QString formatted = fromIcu(NumberFormatter::withLocale(loc)
                                              .unit(icu::MeasureUnit::getByte())
                                              .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME)
                                              .formatInt(0, status)
                                              .toString(status));
        icu::RuleBasedNumberFormat spellout(icu::URBNF_SPELLOUT, loc, status);
        UErrorCode ruleStatus = U_ZERO_ERROR;
        spellout.setDefaultRuleSet(icu::UnicodeString(u"%spellout-cardinal"), ruleStatus); // "零", not "〇"
        icu::UnicodeString word;
        spellout.format(static_cast<int32_t>(0), word);
        if (U_FAILURE(status) || !formatted.contains(QLatin1Char('0'))) return formatted;
        QString result = formatted;
        result.replace(result.indexOf(QLatin1Char('0')), 1, fromIcu(word));
        return capitaliseFirst(result);
    }
    const bool binary = style == ByteCountStyle::memory || style == ByteCountStyle::binary;
    const double base = binary ? 1024.0 : 1000.0;
    const icu::MeasureUnit units[] = {icu::MeasureUnit::getByte(),     icu::MeasureUnit::getKilobyte(),
                                      icu::MeasureUnit::getMegabyte(), icu::MeasureUnit::getGigabyte(),
                                      icu::MeasureUnit::getTerabyte(), icu::MeasureUnit::getPetabyte()};
    double value = static_cast<double>(count);
    int unit = 0;
    while (unit < 5 && (value >= base || value <= -base)) {
        value /= base;
        ++unit;
    }
    auto fractionDigits = [](int u) { return u <= 1 ? 0 : (u == 2 ? 1 : 2); };
    // A value that rounds to 1,000 of a unit reads as 1 of the next: "1 MB", not "1,000 kB".
    auto rounded = [](double v, int digits) {
        const double scale = std::pow(10.0, digits);
        return std::nearbyint(v * scale) / scale;
    };
    while (unit < 5 && std::fabs(rounded(value, fractionDigits(unit))) >= 1000.0) {
        value /= base;
        ++unit;
    }
    const int fraction = fractionDigits(unit);
    // Powers of 1,024 carry the binary names, so "56 KiB / 64 GiB" reads alike.
    if (style == ByteCountStyle::binary && unit > 0) {
        static const char16_t *const names[] = {u"KiB", u"MiB", u"GiB", u"TiB", u"PiB"};
        const QString number = fromIcu(NumberFormatter::withLocale(loc)
                                           .precision(Precision::maxFraction(fraction))
                                           .formatDouble(value, status)
                                           .toString(status));
        return U_FAILURE(status) ? QString::number(count) : number + u' ' + QString::fromUtf16(names[unit - 1]);
    }
    const QString out = fromIcu(NumberFormatter::withLocale(loc)
                                    .unit(units[unit])
                                    .unitWidth(unit == 0 ? UNUM_UNIT_WIDTH_FULL_NAME : UNUM_UNIT_WIDTH_SHORT)
                                    .precision(Precision::maxFraction(fraction))
                                    .formatDouble(value, status)
                                    .toString(status));
    return U_FAILURE(status) ? QString::number(count) : out;
}

QString PresentationFormatting::date(const QDateTime &date, DateStyle dateStyle, DateStyle timeStyle,
                                     const QString &languageID) {
    const QString key =
        formatterKey(languageID, QStringLiteral("styles %1 %2").arg(int(dateStyle)).arg(int(timeStyle)));
    icu::DateFormat *format = dateFormatters().get(key, [&]() -> std::unique_ptr<icu::DateFormat> {
        const icu::Locale loc = combinedLocale(languageID, currentRegionalLocale());
        std::unique_ptr<icu::DateFormat> made(
            icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), loc));
        if (made) made->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
        return made;
    });
    return formatWith(format, date);
}

QString PresentationFormatting::date(const QDateTime &date, const DateFormatStyle &style, const QString &languageID) {
    const QString key =
        formatterKey(languageID, QStringLiteral("skeleton ") + style.skeleton + QLatin1Char('\x1f') + style.timeZone);
    icu::DateFormat *format = dateFormatters().get(key, [&]() -> std::unique_ptr<icu::DateFormat> {
        const icu::Locale loc = combinedLocale(languageID, currentRegionalLocale());
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(loc, status));
        if (U_FAILURE(status)) return nullptr;
        const icu::UnicodeString pattern = generator->getBestPattern(toIcu(style.skeleton), status);
        auto made = std::make_unique<icu::SimpleDateFormat>(pattern, loc, status);
        if (U_FAILURE(status)) return nullptr;
        if (!style.timeZone.isEmpty()) {
            made->adoptTimeZone(icu::TimeZone::createTimeZone(toIcu(style.timeZone)));
        } else {
            made->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
        }
        return made;
    });
    return formatWith(format, date);
}

namespace L10n {
QString locale() {
    return PresentationFormatting::locale(languageID(), PresentationFormatting::currentRegionalLocale());
}
QString bytes(qint64 count, ByteCountStyle style) {
    return PresentationFormatting::bytes(count, style, languageID());
}
QString interfaceFormatted(const QDateTime &date, DateStyle dateStyle, DateStyle timeStyle) {
    return PresentationFormatting::date(date, dateStyle, timeStyle, languageID());
}
QString interfaceFormatted(const QDateTime &date, const DateFormatStyle &style) {
    return PresentationFormatting::date(date, style, languageID());
}
} // namespace L10n

} // namespace tessaron
