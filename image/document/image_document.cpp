#include "image/document/image_document.h"

#include "core/text.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <QDateTime>

#include <cmath>
#include <set>

namespace tessaron {

namespace {

bool inRange(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi; // NaN fails; -0 >= 0 holds
}

bool finiteRect(const QRectF &r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// Inside the rectangle from the origin with `size`; edges may touch.
bool inside(const QRectF &r, const QSizeF &size) {
    return r.x() >= 0 && r.y() >= 0 && r.x() + r.width() <= size.width() && r.y() + r.height() <= size.height();
}

template <typename E> struct Names { std::vector<std::pair<E, const char *>> table; };

const Names<ImageLook> &lookNames() {
    static const Names<ImageLook> n{{{ImageLook::original, "原图"},
                                     {ImageLook::report, "清晰汇报"},
                                     {ImageLook::showcase, "产品展示"},
                                     {ImageLook::card, "知识卡片"},
                                     {ImageLook::extend, "背景扩充"}}};
    return n;
}
const Names<ImageArrangement> &arrangementNames() {
    static const Names<ImageArrangement> n{{{ImageArrangement::vertical, "竖排"},
                                            {ImageArrangement::horizontal, "横排"},
                                            {ImageArrangement::grid, "网格"},
                                            {ImageArrangement::freeform, "自由摆放"}}};
    return n;
}
const Names<CollageMode> &modeNames() {
    static const Names<CollageMode> n{{{CollageMode::layout, "布局"},
                                       {CollageMode::stitch, "拼接"},
                                       {CollageMode::poster, "海报"},
                                       {CollageMode::free, "自由"},
                                       {CollageMode::steps, "steps"}}};
    return n;
}
const Names<CollageTemplate> &templateNames() {
    static const Names<CollageTemplate> n{{{CollageTemplate::rows, "上下"},
                                           {CollageTemplate::columns, "左右"},
                                           {CollageTemplate::grid, "网格"},
                                           {CollageTemplate::leading, "左侧主图"},
                                           {CollageTemplate::top, "上方主图"},
                                           {CollageTemplate::twoColumns, "twoColumns"},
                                           {CollageTemplate::threeColumns, "threeColumns"},
                                           {CollageTemplate::trailing, "trailing"},
                                           {CollageTemplate::bottom, "bottom"}}};
    return n;
}
const Names<PosterStyle> &posterNames() {
    static const Names<PosterStyle> n{{{PosterStyle::editorial, "留白叙事"},
                                       {PosterStyle::journal, "图文手记"},
                                       {PosterStyle::feature, "主图特写"},
                                       {PosterStyle::gallery, "gallery"},
                                       {PosterStyle::contact, "contact"},
                                       {PosterStyle::compare, "compare"},
                                       {PosterStyle::briefing, "briefing"},
                                       {PosterStyle::filmstrip, "filmstrip"},
                                       {PosterStyle::magazine, "magazine"},
                                       {PosterStyle::travel, "travel"},
                                       {PosterStyle::artbook, "artbook"},
                                       {PosterStyle::minimal, "minimal"}}};
    return n;
}
const Names<StepGuideLayout> &stepNames() {
    static const Names<StepGuideLayout> n{{{StepGuideLayout::vertical, "vertical"},
                                           {StepGuideLayout::side, "side"},
                                           {StepGuideLayout::compact, "compact"}}};
    return n;
}

template <typename E> const Names<E> &names();
template <> const Names<ImageLook> &names() {
    return lookNames();
}
template <> const Names<ImageArrangement> &names() {
    return arrangementNames();
}
template <> const Names<CollageMode> &names() {
    return modeNames();
}
template <> const Names<CollageTemplate> &names() {
    return templateNames();
}
template <> const Names<PosterStyle> &names() {
    return posterNames();
}
template <> const Names<StepGuideLayout> &names() {
    return stepNames();
}

template <typename E> QString raw(E v) {
    for (const auto &[c, text] : names<E>().table)
        if (c == v) return QString::fromUtf8(text);
    return {};
}

} // namespace

namespace ImageEnums {
QString rawValue(ImageLook v) {
    return raw(v);
}
QString rawValue(ImageArrangement v) {
    return raw(v);
}
QString rawValue(CollageMode v) {
    return raw(v);
}
QString rawValue(CollageTemplate v) {
    return raw(v);
}
QString rawValue(PosterStyle v) {
    return raw(v);
}
QString rawValue(StepGuideLayout v) {
    return raw(v);
}

template <typename E> std::optional<E> fromRawValue(const QString &text) {
    for (const auto &[c, name] : names<E>().table)
        if (text == QString::fromUtf8(name)) return c;
    return std::nullopt;
}
template <typename E> const std::vector<E> &allCases() {
    static const std::vector<E> cases = [] {
        std::vector<E> out;
        for (const auto &entry : names<E>().table) out.push_back(entry.first);
        return out;
    }();
    return cases;
}
#define TESSARON_IMAGE_ENUM(E)                                                                                         \
    template std::optional<E> fromRawValue<E>(const QString &);                                                        \
    template const std::vector<E> &allCases<E>();
TESSARON_IMAGE_ENUM(ImageLook)
TESSARON_IMAGE_ENUM(ImageArrangement)
TESSARON_IMAGE_ENUM(CollageMode)
TESSARON_IMAGE_ENUM(CollageTemplate)
TESSARON_IMAGE_ENUM(PosterStyle)
TESSARON_IMAGE_ENUM(StepGuideLayout)
#undef TESSARON_IMAGE_ENUM
} // namespace ImageEnums

const std::vector<QString> &imageRatioTexts() {
    static const std::vector<QString> texts = {QStringLiteral("自动"), QStringLiteral("1:1"), QStringLiteral("4:3"),
                                               QStringLiteral("16:9"), QStringLiteral("3:4"), QStringLiteral("9:16"),
                                               QStringLiteral("2:3"),  QStringLiteral("3:2")};
    return texts;
}

ImageEditingError::ImageEditingError(Kind kind)
    : Error(QStringLiteral("image"), int(kind), messageKey(kind)), kind_(kind) {}

QString ImageEditingError::messageKey(Kind kind) {
    switch (kind) {
    case invalid:
        return QStringLiteral("image.error.invalid");
    case limit:
        return QStringLiteral("image.error.limit");
    case missing:
        return QStringLiteral("image.error.missing");
    case newer:
        return QStringLiteral("image.error.newer");
    }
    return {};
}

std::optional<QString> ImageEditingError::errorDescription() const {
    switch (kind_) {
    case invalid:
        return L10n::image(ImageUIKey::error_invalid);
    case limit:
        return L10n::image(ImageUIKey::error_limit);
    case missing:
        return L10n::image(ImageUIKey::error_missing);
    case newer:
        return L10n::image(ImageUIKey::error_newer);
    }
    return std::nullopt;
}

bool ImageInk::isWellFormed() const {
    if (rgba.size() != 4) return false;
    for (double c : rgba)
        if (!inRange(c, 0, 1)) return false;
    return true;
}

bool CollageTracks::isValid() const {
    if (columns.size() > 16 || rows.size() > 16) return false;
    for (const auto *list : {&columns, &rows})
        for (double v : *list)
            if (!std::isfinite(v) || v <= 0 || v > 100000) return false;
    return true;
}

bool ImageAnnotation::isValid() const {
    if (stickerRotation && !inRange(*stickerRotation, -180, 180)) return false;
    if (measurement && !(inRange(measurement->pixelsPerPoint.width(), 0.001, 1000) &&
                         inRange(measurement->pixelsPerPoint.height(), 0.001, 1000)))
        return false;
    if (watermark && !watermark->isValid()) return false;
    if (cornerRadius && !inRange(*cornerRadius, 0, 64)) return false;
    static const std::set<QString> kinds = {"none",    "cover",       "rect",      "ellipse", "line", "arrow",
                                            "pencil",  "highlighter", "mosaic",    "blur",    "text", "number",
                                            "sticker", "magnifier",   "spotlight", "eraser"};
    if (!kinds.count(kind)) return false;
    if (points.empty() || points.size() > 100000) return false;
    for (const QPointF &p : points)
        if (!inRange(std::abs(p.x()), 0, 100000) || !inRange(std::abs(p.y()), 0, 100000)) return false;
    if (!color.isWellFormed()) return false;
    if (outline && !outline->isWellFormed()) return false;
    if (background && !background->isWellFormed()) return false;
    return inRange(width, 0.1, 100) && inRange(fontSize, 1, 1000) && inRange(textWidth, 1, 100000) &&
           inRange(stickerSize, 1, 10000) && inRange(opacity, 0, 1) && inRange(strength, 1, 10) &&
           text.toUtf8().size() <= 100000;
}

ImageAppearance ImageAppearance::forLook(ImageLook look) {
    ImageAppearance a;
    a.look = look;
    a.radius = 12;
    a.ratio = QStringLiteral("自动");
    a.padding = look == ImageLook::card ? 40 : 32;
    switch (look) {
    case ImageLook::showcase:
        a.background = ImageInk{{0.83, 0.90, 0.98, 1}};
        break;
    case ImageLook::card:
        a.background = ImageInk{{0.19, 0.20, 0.21, 1}};
        break;
    default:
        a.background = ImageInk{{0.94, 0.95, 0.97, 1}};
        break;
    }
    return a;
}

QRectF ImagePiece::visibleRect() const {
    return crop ? *crop : QRectF(QPointF(0, 0), logicalSize);
}

bool ImagePiece::isValid(const ImageDocument &document) const {
    if (imageZoom && !inRange(*imageZoom, 1, 5)) return false;
    if (imagePosition && !(inRange(imagePosition->x(), 0, 1) && inRange(imagePosition->y(), 0, 1))) return false;
    if (placement) {
        const QRectF p = placement->normalized();
        if (!finiteRect(p) || std::abs(p.x()) > 48000 || std::abs(p.y()) > 48000 || !inRange(p.width(), 4, 48000) ||
            !inRange(p.height(), 4, 48000))
            return false;
    } else if (document.arrangement == ImageArrangement::freeform) {
        return false;
    }
    if (!inRange(logicalSize.width(), 4, 48000) || !inRange(logicalSize.height(), 4, 48000)) return false;
    const QRectF c = crop ? crop->normalized() : QRectF(QPointF(0, 0), logicalSize);
    if (!finiteRect(c) || c.width() < 4 || c.height() < 4 || !inside(c, logicalSize)) return false;
    if (annotations.size() > 2000) return false;
    for (const ImageAnnotation &a : annotations)
        if (!a.isValid()) return false;
    if (notes.size() > 50) return false;
    for (const ImageRegionNote &note : notes) {
        const QRectF r = note.rect.normalized();
        if (!finiteRect(r) || r.width() < 4 || r.height() < 4 || !inside(r, logicalSize)) return false;
        if (core::graphemeCount(note.text) > 2000) return false;
    }
    if (stepTitle && core::graphemeCount(*stepTitle) > 200) return false;
    return core::graphemeCount(caption) <= 2000 && core::graphemeCount(source) <= 2000;
}

bool ImageDocument::isValid() const {
    if (collageTracks && !collageTracks->isValid()) return false;
    if (posterText &&
        (core::graphemeCount(posterText->eyebrow) > 80 || core::graphemeCount(posterText->headline) > 200 ||
         core::graphemeCount(posterText->subtitle) > 240))
        return false;
    if (collageOuterInset && !inRange(*collageOuterInset, 0, 160)) return false;
    if (watermark && !watermark->isValid()) return false;
    if (canvasSize && !(inRange(canvasSize->width(), 4, 48000) && inRange(canvasSize->height(), 4, 48000)))
        return false;
    if (canvasTitle) {
        const QRectF t = canvasTitle->normalized();
        if (!finiteRect(t) || !(t.width() > 0) || !(t.height() > 0) || std::abs(t.x()) > 48000 ||
            std::abs(t.y()) > 48000 || t.width() > 48000 || t.height() > 48000)
            return false;
    }
    if (measurements) {
        if (measurements->size() > 2000) return false;
        for (const ImageAnnotation &m : *measurements)
            if (!m.isValid() || !m.measurement || m.points.size() != 2) return false;
    }
    if (version != 1) return false;
    if (pieces.empty() || pieces.size() > size_t(ImageLimits::maxPieces)) return false;
    std::set<QUuid> ids;
    for (const ImagePiece &piece : pieces)
        if (!ids.insert(piece.id).second) return false;
    if (core::graphemeCount(title) > 200) return false;
    if (!inRange(gap, 0, 200)) return false;
    if (!inRange(appearance.padding, 0, 160) || !inRange(appearance.radius, 0, 64)) return false;
    if (!appearance.background.isWellFormed()) return false;
    const auto &ratios = imageRatioTexts();
    if (std::find(ratios.begin(), ratios.end(), appearance.ratio) == ratios.end()) return false;
    for (const ImagePiece &piece : pieces)
        if (!piece.isValid(*this)) return false;
    return true;
}

ImageDocument ImageDocument::make(std::vector<ImagePiece> pieces, const QString &title,
                                  std::optional<QUuid> libraryEntryID) {
    ImageDocument d;
    d.id = QUuid::createUuid();
    d.updatedAt =
        std::floor(double(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()) / 1000.0 * 1000) / 1000 - 978307200.0;
    d.title = title.isEmpty() ? L10n::image(ImageUIKey::document_untitled) : title;
    d.libraryEntryID = libraryEntryID;
    d.pieces = std::move(pieces);
    d.appearance = ImageAppearance::forLook(ImageLook::original);
    return d;
}

ImagePiece makeImagePiece(const QSizeF &pixelSize, const QString &source) {
    ImagePiece p;
    p.id = QUuid::createUuid();
    p.logicalSize = pixelSize;
    p.source = cutToCharacters(source, 2000);
    return p;
}

QString cutToCharacters(const QString &text, qsizetype limit) {
    if (text.size() <= limit) return text;
    const QStringList parts = core::graphemes(text);
    if (parts.size() <= limit) return text;
    return parts.mid(0, limit).join(QString());
}

} // namespace tessaron
