#include "localization/presentation_formatting.h"

#include <gtest/gtest.h>

#include <tuple>

#include <QTimeZone>

#include <cstdlib>

using namespace tessaron;

namespace {

// Sets the regional environment for one test and restores it afterwards.
class RegionalEnvironment {
  public:
    RegionalEnvironment(const char *locale, const char *tz = "UTC") {
        for (const char *name : {"LC_ALL", "LC_TIME", "LANG", "TZ"}) {
            const char *v = std::getenv(name);
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        ::setenv("LC_ALL", locale, 1);
        ::setenv("TZ", tz, 1);
    }
    ~RegionalEnvironment() {
        for (const auto &[name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

  private:
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

} // namespace

TEST(PresentationFormatting, CombinedLocaleKeepsTheRegion) {
    struct Case {
        const char *language;
        const char *regional;
        const char *expected;
    } cases[] = {
        {"en", "de_DE", "en_DE"},
        {"zh-Hans", "en_US", "zh_Hans_US"},
        {"zh-Hans-CN", "en_US", "zh_Hans_US"},                        // the tag's region is not used
        {"en", "sr_Latn_RS", "en_RS"},                                // a tag without script clears the script
        {"en", "de_DE@calendar=buddhist", "en_DE@calendar=buddhist"}, // calendar and keywords stay
    };
    for (const Case &c : cases)
        EXPECT_EQ(PresentationFormatting::locale(QLatin1String(c.language), QLatin1String(c.regional)),
                  QLatin1String(c.expected))
            << c.language << " " << c.regional;
}

TEST(PresentationFormatting, RegionalLocaleFromEnvironment) {
    RegionalEnvironment env("de_AT.UTF-8");
    EXPECT_EQ(PresentationFormatting::currentRegionalLocale(), QStringLiteral("de_AT"));
}

TEST(PresentationFormatting, ByteCounts) {
    RegionalEnvironment env("en_US.UTF-8");
    EXPECT_EQ(PresentationFormatting::bytes(0, ByteCountStyle::file, QStringLiteral("en")),
              QStringLiteral("Zero bytes"));
    EXPECT_EQ(PresentationFormatting::bytes(0, ByteCountStyle::file, QStringLiteral("zh-Hans")),
              QStringLiteral("零字节"));
    EXPECT_EQ(PresentationFormatting::bytes(512, ByteCountStyle::file, QStringLiteral("en")),
              QStringLiteral("512 bytes"));
    EXPECT_EQ(PresentationFormatting::bytes(1'500'000, ByteCountStyle::file, QStringLiteral("en")),
              QStringLiteral("1.5 MB"));
    EXPECT_EQ(PresentationFormatting::bytes(1'048'576, ByteCountStyle::memory, QStringLiteral("en")),
              QStringLiteral("1 MB"));
    EXPECT_EQ(PresentationFormatting::bytes(2'346'000'000, ByteCountStyle::decimal, QStringLiteral("en")),
              QStringLiteral("2.35 GB"));
    // Rounding up to 1,000 of a unit moves to the next unit.
    const std::tuple<qint64, ByteCountStyle, const char *> carries[] = {
        {999'499, ByteCountStyle::file, "999 kB"},
        {999'999, ByteCountStyle::file, "1 MB"},
        {999'960'000, ByteCountStyle::decimal, "1 GB"},
        {999'995'000'000, ByteCountStyle::file, "1 TB"},
        {1'023'999, ByteCountStyle::memory, "1 MB"},
        {1000, ByteCountStyle::binary, "1 KiB"},
        {57'344, ByteCountStyle::binary, "56 KiB"},
        {68'719'476'736, ByteCountStyle::binary, "64 GiB"},
        {3 * 1024 * 1024 + 512 * 1024, ByteCountStyle::binary, "3.5 MiB"},
    };
    for (const auto &[count, style, text] : carries)
        EXPECT_EQ(PresentationFormatting::bytes(count, style, QStringLiteral("en")), QString::fromUtf8(text)) << count;
    for (qint64 n : {qint64(0), qint64(999), qint64(123456789)})
        EXPECT_FALSE(
            PresentationFormatting::bytes(n, ByteCountStyle::file, QStringLiteral("en")).contains(QLatin1Char('(')));
}

TEST(PresentationFormatting, ByteCountsUseTheRegionsSeparators) {
    RegionalEnvironment env("de_DE.UTF-8");
    EXPECT_EQ(PresentationFormatting::bytes(1'500'000, ByteCountStyle::file, QStringLiteral("en")),
              QStringLiteral("1,5 MB"));
}

TEST(PresentationFormatting, DatesReadInTheInterfaceLanguageWithRegionalConventions) {
    const QDateTime date(QDate(2026, 3, 7), QTime(15, 4), QTimeZone::utc());
    {
        RegionalEnvironment env("de_DE.UTF-8");
        const QString text =
            PresentationFormatting::date(date, DateStyle::longStyle, DateStyle::shortStyle, QStringLiteral("en"));
        EXPECT_TRUE(text.contains(QStringLiteral("March"))) << text.toStdString();     // English words
        EXPECT_TRUE(text.startsWith(QStringLiteral("7 March"))) << text.toStdString(); // German order
        EXPECT_TRUE(text.contains(QStringLiteral("15:04"))) << text.toStdString();     // 24-hour clock
    }
    {
        RegionalEnvironment env("en_US.UTF-8");
        const QString text =
            PresentationFormatting::date(date, DateStyle::longStyle, DateStyle::shortStyle, QStringLiteral("zh-Hans"));
        EXPECT_TRUE(text.contains(QStringLiteral("2026年3月7日"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("下午"))) << text.toStdString(); // the region's 12-hour clock
        const DateFormatStyle style{QStringLiteral("MMMMd"), QStringLiteral("UTC"), QStringLiteral("fr_FR")};
        EXPECT_EQ(PresentationFormatting::date(date, style, QStringLiteral("en")), QStringLiteral("March 7"));
    }
}
