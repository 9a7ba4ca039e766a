#include "cards/document/capture_card_look.h"

#include "core/json_coding.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QRandomGenerator>

#include <array>

namespace tessaron {

namespace {

using I = CaptureCardIllustration;

struct KeywordRow {
    I illustration;
    const char *keywords;
};

// Row order breaks ties.
const std::array<KeywordRow, 8> kKeywordRows = {{
    {I::computer, "技术 软件 开发 编程 代码 电脑 数据库 报错 software code redis api macos programming エラー 開発"},
    {I::book, "阅读 读书 学习 书籍 章节 知识 reading book study 学習 読書"},
    {I::target, "目标 计划 行动 效率 goal plan objective 目標 計画"},
    {I::flag, "成果 里程碑 发布 完成 milestone release achievement 達成"},
    {I::pencil, "写作 笔记 创作 文章 writing note author 執筆"},
    {I::sprout, "成长 习惯 生活 健康 growth habit health 成長 習慣"},
    {I::compass, "探索 决策 方向 选择 explore decision direction 探索 選択"},
    {I::bulb, "灵感 观点 方法 创意 idea insight inspiration アイデア"},
}};

} // namespace

QString illustrationTitle(CaptureCardIllustration illustration) {
    static constexpr std::array keys = {
        CaptureUIKey::card_illustrationAuto,     CaptureUIKey::card_illustrationNone,
        CaptureUIKey::card_illustrationBulb,     CaptureUIKey::card_illustrationFlag,
        CaptureUIKey::card_illustrationTarget,   CaptureUIKey::card_illustrationBook,
        CaptureUIKey::card_illustrationComputer, CaptureUIKey::card_illustrationPencil,
        CaptureUIKey::card_illustrationSprout,   CaptureUIKey::card_illustrationCompass,
    };
    return L10n::capture(keys[std::size_t(illustration)]);
}

QString illustrationSymbolName(CaptureCardIllustration illustration) {
    static constexpr std::array names = {"sparkles", "nosign",         "lightbulb", "flag", "target",
                                         "book",     "laptopcomputer", "pencil",    "leaf", "safari"};
    return QString::fromLatin1(names[std::size_t(illustration)]);
}

const std::vector<CaptureCardIllustration> &drawableIllustrations() {
    static const std::vector<I> list = {I::bulb,     I::flag,   I::target, I::book,
                                        I::computer, I::pencil, I::sprout, I::compass};
    return list;
}

QString formatTitle(CaptureCardFormat format) {
    switch (format) {
    case CaptureCardFormat::classic:
        return L10n::capture(CaptureUIKey::card_formatClassic);
    case CaptureCardFormat::redNote:
        return L10n::capture(CaptureUIKey::card_formatRedNote);
    case CaptureCardFormat::redFull:
        return L10n::capture(CaptureUIKey::card_formatRedFull);
    case CaptureCardFormat::xWide:
        return L10n::capture(CaptureUIKey::card_formatXWide);
    case CaptureCardFormat::square:
        return L10n::capture(CaptureUIKey::card_formatSquare);
    case CaptureCardFormat::instagram:
        return L10n::capture(CaptureUIKey::card_formatInstagram);
    case CaptureCardFormat::story:
        return L10n::capture(CaptureUIKey::card_formatStory);
    case CaptureCardFormat::slide:
        return L10n::capture(CaptureUIKey::card_formatSlide);
    case CaptureCardFormat::a4:
        return QStringLiteral("A4");
    case CaptureCardFormat::a5:
        return QStringLiteral("A5");
    case CaptureCardFormat::long_:
        return L10n::capture(CaptureUIKey::card_formatLong);
    case CaptureCardFormat::custom:
        return L10n::capture(CaptureUIKey::card_formatCustom);
    }
    return {};
}

QString formatSizeLabel(CaptureCardFormat format) {
    const QString title = formatTitle(format);
    if (format == CaptureCardFormat::custom) return title;
    if (format == CaptureCardFormat::long_) return title + QStringLiteral(" \u00B7 1080 \u00D7 auto");
    CaptureCardDocument probe;
    probe.format = format;
    const QSize size = probe.canvasSize();
    return title + QStringLiteral(" \u00B7 %1 \u00D7 %2").arg(size.width()).arg(size.height());
}

QString paletteTitle(CaptureCardPalette palette) {
    static constexpr std::array keys = {
        CaptureUIKey::card_palettePaper,   CaptureUIKey::card_paletteLetter, CaptureUIKey::card_paletteMint,
        CaptureUIKey::card_paletteSky,     CaptureUIKey::card_paletteRose,   CaptureUIKey::card_paletteLavender,
        CaptureUIKey::card_paletteApricot, CaptureUIKey::card_paletteLemon,  CaptureUIKey::card_paletteCoral,
        CaptureUIKey::card_paletteOcean,   CaptureUIKey::card_paletteInk,
    };
    return L10n::capture(keys[std::size_t(palette)]);
}

const std::vector<CaptureCardTypeface> &offeredTypefaces() {
    static const std::vector<CaptureCardTypeface> list = {CaptureCardTypeface::templateFace,
                                                          CaptureCardTypeface::wenkai, CaptureCardTypeface::song,
                                                          CaptureCardTypeface::sans};
    return list;
}

bool hasCustomTypography(const CaptureCardDocument &d) {
    return d.systemFontFamily || d.bodyFontSize || d.titleFontSize ||
           (d.typeface && *d.typeface != CaptureCardTypeface::templateFace);
}

bool isIllustratedFamily(std::optional<CaptureCardSeries> series) {
    return series == CaptureCardSeries::illustrated || series == CaptureCardSeries::sky ||
           series == CaptureCardSeries::peach;
}

bool usesFlexibleLayout(const CaptureCardDocument &d) {
    const bool knowledge = d.mode == CaptureCardMode::knowledge;
    if (knowledge && (d.series == CaptureCardSeries::brief || d.series == CaptureCardSeries::manuscript)) return true;
    if (hasCustomTypography(d) || d.illustration || d.format || d.palette) return true;
    return knowledge && isIllustratedFamily(d.series);
}

std::vector<CaptureCardIllustration> suggestedIllustrations(const CaptureCardDocument &d) {
    QString primary = d.title + QLatin1Char(' ');
    QString secondary;
    if (d.knowledge) {
        primary += d.knowledge->tags.join(QLatin1Char(' '));
        QStringList points;
        for (const auto &point : d.knowledge->points) points << point.text;
        secondary = d.knowledge->summary + QLatin1Char(' ') + points.join(QLatin1Char(' '));
    } else {
        secondary = d.body;
    }
    primary = primary.toLower();
    secondary = secondary.toLower();

    std::array<int, kKeywordRows.size()> scores{};
    int best = 0;
    for (std::size_t row = 0; row < kKeywordRows.size(); ++row) {
        const QStringList keywords = QString::fromUtf8(kKeywordRows[row].keywords).split(QLatin1Char(' '));
        for (const QString &keyword : keywords) {
            if (primary.contains(keyword)) scores[row] += 3;
            if (secondary.contains(keyword)) scores[row] += 1;
        }
        best = std::max(best, scores[row]);
    }
    if (best == 0) return {I::bulb, I::compass, I::book};
    std::vector<I> out;
    for (std::size_t row = 0; row < kKeywordRows.size(); ++row)
        if (scores[row] == best) out.push_back(kKeywordRows[row].illustration);
    return out;
}

CaptureCardIllustration resolvedIllustration(const CaptureCardDocument &d) {
    if (d.illustration && *d.illustration != I::automatic) return *d.illustration;
    const auto suggestions = suggestedIllustrations(d);
    return suggestions.empty() ? I::bulb : suggestions.front();
}

void shuffleIllustration(CaptureCardDocument &d) {
    const I current = resolvedIllustration(d);
    std::vector<I> candidates;
    for (I i : suggestedIllustrations(d))
        if (i != current) candidates.push_back(i);
    if (candidates.empty())
        for (I i : drawableIllustrations())
            if (i != current) candidates.push_back(i);
    d.illustration = candidates[std::size_t(QRandomGenerator::system()->bounded(quint32(candidates.size())))];
}

CaptureCardPalette resolvedPalette(const CaptureCardDocument &d) {
    using P = CaptureCardPalette;
    using S = CaptureCardSeries;
    if (d.palette) return *d.palette;
    if (d.mode == CaptureCardMode::knowledge && d.series == S::brief) return P::ocean;
    if (d.series) {
        switch (*d.series) {
        case S::sky:
            return P::sky;
        case S::peach:
            return P::rose;
        case S::quote:
            return P::ink;
        default:
            return P::paper;
        }
    }
    switch (d.style) {
    case CaptureCardStyle::jade:
        return P::mint;
    case CaptureCardStyle::graphite:
        return P::ink;
    case CaptureCardStyle::linen:
        return P::paper;
    }
    return P::paper;
}

QString cardDateText(const CaptureCardDocument &d) {
    double seconds = d.updatedAt;
    if (d.knowledge && d.knowledge->generatedAt)
        seconds = *d.knowledge->generatedAt;
    else if (d.cardDate)
        seconds = *d.cardDate;
    const QDateTime local = core::fromReferenceSeconds(seconds).toLocalTime();
    const QDate date = local.date();
    return QStringLiteral("%1.%2.%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace tessaron
