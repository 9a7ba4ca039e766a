#include "watermark/brand_stamp.h"

#include "watermark/watermark_coding.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/bundled_fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>

#include <cmath>
#include <numbers>

namespace tessaron {

namespace {

constexpr char kWordMark[] = "TESSARON";
constexpr double kSide = 512;

QString wordMark() {
    return QString::fromLatin1(kWordMark);
}

// One letter after another with a blank between them.
QString spacedWordMark() {
    QString out;
    for (QChar c : wordMark()) {
        if (!out.isEmpty()) out += QLatin1Char(' ');
        out += c;
    }
    return out;
}

QString sansFamily() {
    static const QString family = [] {
        BundledFonts::registerAll();
        return BundledFonts::registeredFamily(QStringLiteral("NotoSansCJK-Regular.ttc"));
    }();
    return family;
}

// "Baskerville-Bold" where the machine has it, else the bold sans face.
QFont serifBold(int size) {
    static const bool hasBaskerville = QFontDatabase::families().contains(QStringLiteral("Baskerville"));
    if (!hasBaskerville) return watermarkFont(size, QFont::Bold);
    QFont font(QStringLiteral("Baskerville"));
    font.setPixelSize(size);
    font.setWeight(QFont::Bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont kerned(QFont font, double kerning) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
    return font;
}

// One line centred horizontally in the design width, its box's top at `top`.
void centredText(QPainter &p, const QString &text, const QFont &font, double top) {
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    p.setFont(font);
    p.drawText(QPointF((kSide - width) / 2, top + metrics.ascent()), text);
}

void drawRound(QPainter &p, QPen &pen) {
    pen.setWidthF(9);
    p.setPen(pen);
    p.drawEllipse(QRectF(24, 24, 464, 464));
    pen.setWidthF(2.5);
    p.setPen(pen);
    p.drawEllipse(QRectF(39, 39, 434, 434));

    const QString arc = spacedWordMark();
    const qsizetype n = arc.size();
    const QFont letterFont = watermarkFont(41, QFont::Bold);
    const QFontMetricsF metrics(letterFont);
    p.setFont(letterFont);
    for (qsizetype i = 0; i < n; ++i) {
        const QString ch = arc.mid(i, 1);
        const double degrees = double(i) * 132.0 / double(n - 1) - 66.0;
        const double a = degrees * std::numbers::pi / 180.0;
        p.save();
        p.translate(256 + 174 * std::sin(a), 256 - 174 * std::cos(a));
        p.rotate(degrees);
        const double cw = metrics.horizontalAdvance(ch), ch_ = metrics.height();
        p.drawText(QPointF(-cw / 2, -ch_ / 2 + metrics.ascent()), ch);
        p.restore();
    }

    pen.setWidthF(7);
    p.setPen(pen);
    const QPointF brackets[4][3] = {{{186, 209}, {186, 181}, {214, 181}},
                                    {{326, 209}, {326, 181}, {298, 181}},
                                    {{186, 283}, {186, 311}, {214, 311}},
                                    {{326, 283}, {326, 311}, {298, 311}}};
    for (const auto &b : brackets) p.drawPolyline(b, 3);

    centredText(p, wordMark().left(1), kerned(serifBold(96), 5.28), 185);
    centredText(p, QStringLiteral("CAPTURE \u00B7 KEEP"), kerned(watermarkFont(24, QFont::DemiBold), 1.32), 348);
    centredText(p, QStringLiteral("PERSONAL KNOWLEDGE"), kerned(watermarkFont(17, QFont::DemiBold), 0.935), 385);
}

void drawSquare(QPainter &p, QPen &pen) {
    pen.setWidthF(11);
    p.setPen(pen);
    p.drawRoundedRect(QRectF(30, 30, 452, 452), 10, 10);
    pen.setWidthF(3);
    p.setPen(pen);
    p.drawRect(QRectF(47, 47, 418, 418));
    centredText(p, wordMark().left(4), kerned(serifBold(100), 5.5), 85);
    centredText(p, wordMark().right(4), kerned(serifBold(114), 6.27), 208);
    p.drawLine(QPointF(86, 355), QPointF(426, 355));
    centredText(p, QStringLiteral("PRESERVE THE MEANING"), kerned(watermarkFont(18, QFont::DemiBold), 0.99), 389);
}

void drawLabel(QPainter &p, QPen &pen, double hs) {
    pen.setWidthF(8);
    p.setPen(pen);
    p.drawRoundedRect(QRectF(20, 18, 472, hs - 36), 9, 9);
    pen.setWidthF(2);
    p.setPen(pen);
    p.drawRect(QRectF(33, 31, 446, hs - 62));
    centredText(p, wordMark(), kerned(serifBold(61), 3.355), 51);
    p.drawLine(QPointF(61, 139), QPointF(451, 139));
    centredText(p, QStringLiteral("CAPTURE THE MOMENT"), kerned(watermarkFont(20, QFont::DemiBold), 1.1), 163);
}

struct Texture {
    QPainterPath specks;
    QPainterPath blots;
};

const Texture &texture() {
    static const Texture built = [] {
        quint64 state = 0;
        for (char c : std::string_view(kWordMark)) state = (state << 8) | quint8(c);
        const auto draw = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return double(state >> 32) / 4294967295.0;
        };
        Texture t;
        t.specks.setFillRule(Qt::WindingFill);
        t.blots.setFillRule(Qt::WindingFill);
        for (int i = 0; i < 14000; ++i) {
            const double u1 = draw(), u2 = draw(), u3 = draw(), u4 = draw();
            const double r = 0.12 + 0.58 * u3;
            t.specks.addEllipse(QRectF(kSide * u1, kSide * u2, 2 * r, (u4 + 0.7) * r));
        }
        for (int i = 0; i < 190; ++i) {
            const double u1 = draw(), u2 = draw(), u3 = draw(), u4 = draw();
            const double x = kSide * u1, y = kSide * u2, R = 2 + 8 * u3, k = 0.35 + 0.65 * u4;
            t.blots.moveTo(x + k * R, y);
            for (int j = 1; j <= 9; ++j) {
                const double rho = (0.35 + 0.65 * draw()) * R;
                const double a = j * 36.0 * std::numbers::pi / 180.0;
                t.blots.lineTo(x + rho * std::cos(a), y + 0.65 * rho * std::sin(a));
            }
            t.blots.closeSubpath();
        }
        return t;
    }();
    return built;
}

} // namespace

QFont watermarkFont(int pixelSize, QFont::Weight weight) {
    QFont font(sansFamily());
    font.setPixelSize(std::max(1, pixelSize));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

namespace BrandStamps {

const std::vector<BrandStamp> &allCases() {
    return WatermarkCoding::allStamps();
}

QString rawValue(BrandStamp stamp) {
    return WatermarkCoding::rawValue(stamp);
}

std::optional<BrandStamp> fromRawValue(const QString &raw) {
    return brandStampFromRawValue(raw);
}

double aspectRatio(BrandStamp stamp) {
    return stamp == BrandStamp::label ? 2.15 : 1.0;
}

double designHeight(BrandStamp stamp) {
    return kSide / aspectRatio(stamp);
}

QColor inkColor() {
    return QColor::fromRgbF(0.69f, 0.12f, 0.10f);
}

QString title(BrandStamp stamp) {
    switch (stamp) {
    case BrandStamp::round:
        return L10n::image(ImageUIKey::watermark_stampRound);
    case BrandStamp::square:
        return L10n::image(ImageUIKey::watermark_stampSquare);
    case BrandStamp::label:
        return L10n::image(ImageUIKey::watermark_stampLabel);
    }
    return {};
}

WearTexture wearTexture() {
    const Texture &t = texture();
    return {t.specks, t.blots};
}

void draw(BrandStamp stamp, QPainter &painter, const QRectF &rect) {
    if (!rect.isValid() || !std::isfinite(rect.width()) || !std::isfinite(rect.height())) return;
    const double hs = designHeight(stamp);
    // Design units onto the painter's device.
    const QTransform designToUser(rect.width() / kSide, 0, 0, rect.height() / hs, rect.x(), rect.y());
    const QTransform designToDevice = designToUser * painter.combinedTransform();
    QRectF bounds = designToDevice.mapRect(QRectF(0, 0, kSide, hs));
    if (QPaintDevice *device = painter.device()) bounds &= QRectF(0, 0, device->width(), device->height());
    if (painter.hasClipping()) bounds &= painter.combinedTransform().mapRect(painter.clipBoundingRect());
    const QRect area = bounds.toAlignedRect();
    if (area.isEmpty()) return;

    // The stamp is drawn and worn in a layer of its own, so the wear erases
    // only its ink and not what lies under it.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage layer(area.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        p.setTransform(designToDevice * QTransform::fromTranslate(-area.x(), -area.y()));
        p.setClipRect(QRectF(0, 0, kSide, hs));
        QPen pen(inkColor());
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        p.setBrush(Qt::NoBrush);
        switch (stamp) {
        case BrandStamp::round:
            drawRound(p, pen);
            break;
        case BrandStamp::square:
            drawSquare(p, pen);
            break;
        case BrandStamp::label:
            drawLabel(p, pen, hs);
            break;
        }
        const Texture &wear = texture();
        p.setPen(Qt::NoPen);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.68f));
        p.drawPath(wear.specks);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.17f));
        p.drawPath(wear.blots);
    }
    painter.save();
    painter.setWorldTransform(QTransform());
    painter.drawImage(QPointF(area.topLeft()), layer);
    painter.restore();
}

} // namespace BrandStamps

} // namespace tessaron
