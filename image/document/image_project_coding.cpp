#include "image/document/image_project_coding.h"

#include "core/exact_json.h"
#include "core/json_coding.h"
#include "knowledge/ui/knowledge_workspace_model.h"
#include "ui/watermark/watermark_coding.h"

#include <QJsonArray>

namespace tessaron::ImageProjectCoding {

using core::ExactJson;
using core::JsonError;

namespace {

// ---- writing ----

ExactJson point(const QPointF &p) {
    return ExactJson::array({p.x(), p.y()});
}
ExactJson size(const QSizeF &s) {
    return ExactJson::array({s.width(), s.height()});
}
ExactJson rect(const QRectF &r) {
    return ExactJson::array({point(r.topLeft()), size(r.size())});
}
ExactJson reals(const std::vector<double> &values) {
    ExactJson out = ExactJson::array();
    for (double v : values) out.append(v);
    return out;
}
ExactJson ink(const ImageInk &i) {
    return ExactJson::object({{"rgba", reals(i.rgba)}});
}
ExactJson uuid(const QUuid &id) {
    return core::uuidString(id);
}

ExactJson annotation(const ImageAnnotation &a) {
    ExactJson o = ExactJson::object();
    if (a.stickerRotation) o.insert("stickerRotation", *a.stickerRotation);
    if (a.stickerMirrored) o.insert("stickerMirrored", *a.stickerMirrored);
    if (a.cornerRadius) o.insert("cornerRadius", *a.cornerRadius);
    if (a.arrowStyle) o.insert("arrowStyle", *a.arrowStyle);
    if (a.textBackdrop) o.insert("textBackdrop", *a.textBackdrop);
    if (a.measurement)
        o.insert("measurement", ExactJson::object({{"pixelsPerPoint", size(a.measurement->pixelsPerPoint)}}));
    if (a.watermark) o.insert("watermark", WatermarkCoding::toJson(*a.watermark));
    o.insert("kind", a.kind);
    ExactJson points = ExactJson::array();
    for (const QPointF &p : a.points) points.append(point(p));
    o.insert("points", points);
    o.insert("color", ink(a.color));
    o.insert("width", a.width);
    o.insert("text", a.text);
    o.insert("fontSize", a.fontSize);
    o.insert("face", a.face);
    if (a.fontName) o.insert("fontName", *a.fontName);
    if (a.outline) o.insert("outline", ink(*a.outline));
    o.insert("outlineWeight", a.outlineWeight);
    o.insert("rectangularEffect", a.rectangularEffect);
    o.insert("opacity", a.opacity);
    o.insert("strength", a.strength);
    o.insert("bold", a.bold);
    o.insert("italic", a.italic);
    o.insert("underline", a.underline);
    o.insert("alignment", a.alignment);
    if (a.background) o.insert("background", ink(*a.background));
    o.insert("sticker", a.sticker);
    o.insert("stickerSize", a.stickerSize);
    o.insert("textWidth", a.textWidth);
    return o;
}

ExactJson annotations(const std::vector<ImageAnnotation> &list) {
    ExactJson out = ExactJson::array();
    for (const ImageAnnotation &a : list) out.append(annotation(a));
    return out;
}

ExactJson piece(const ImagePiece &p) {
    ExactJson o = ExactJson::object();
    o.insert("id", uuid(p.id));
    o.insert("logicalSize", size(p.logicalSize));
    if (p.crop) o.insert("crop", rect(*p.crop));
    if (p.placement) o.insert("placement", rect(*p.placement));
    if (p.fillsFrame) o.insert("fillsFrame", *p.fillsFrame);
    if (p.fitsImageInFrame) o.insert("fitsImageInFrame", *p.fitsImageInFrame);
    if (p.imagePosition) o.insert("imagePosition", point(*p.imagePosition));
    if (p.imageZoom) o.insert("imageZoom", *p.imageZoom);
    o.insert("annotations", annotations(p.annotations));
    ExactJson notes = ExactJson::array();
    for (const ImageRegionNote &n : p.notes)
        notes.append(ExactJson::object({{"id", uuid(n.id)}, {"rect", rect(n.rect)}, {"text", n.text}}));
    o.insert("notes", notes);
    if (p.stepTitle) o.insert("stepTitle", *p.stepTitle);
    o.insert("caption", p.caption);
    o.insert("source", p.source);
    return o;
}

ExactJson document(const ImageDocument &d) {
    ExactJson o = ExactJson::object();
    if (d.collageTracks)
        o.insert("collageTracks", ExactJson::object({{"columns", reals(d.collageTracks->columns)},
                                                     {"rows", reals(d.collageTracks->rows)}}));
    if (d.collageOuterInset) o.insert("collageOuterInset", *d.collageOuterInset);
    if (d.posterText)
        o.insert("posterText", ExactJson::object({{"eyebrow", d.posterText->eyebrow},
                                                  {"headline", d.posterText->headline},
                                                  {"subtitle", d.posterText->subtitle}}));
    if (d.measurements) o.insert("measurements", annotations(*d.measurements));
    o.insert("version", d.version);
    o.insert("id", uuid(d.id));
    o.insert("title", d.title);
    o.insert("updatedAt", d.updatedAt);
    if (d.libraryEntryID) o.insert("libraryEntryID", uuid(*d.libraryEntryID));
    ExactJson pieces = ExactJson::array();
    for (const ImagePiece &p : d.pieces) pieces.append(piece(p));
    o.insert("pieces", pieces);
    o.insert("arrangement", ImageEnums::rawValue(d.arrangement));
    if (d.canvasSize) o.insert("canvasSize", size(*d.canvasSize));
    if (d.collageMode) o.insert("collageMode", ImageEnums::rawValue(*d.collageMode));
    if (d.collageTemplate) o.insert("collageTemplate", ImageEnums::rawValue(*d.collageTemplate));
    if (d.posterStyle) o.insert("posterStyle", ImageEnums::rawValue(*d.posterStyle));
    if (d.stepLayout) o.insert("stepLayout", ImageEnums::rawValue(*d.stepLayout));
    if (d.canvasTitle) o.insert("canvasTitle", rect(*d.canvasTitle));
    if (d.showsCanvasTitle) o.insert("showsCanvasTitle", *d.showsCanvasTitle);
    o.insert("gap", d.gap);
    const ImageAppearance &a = d.appearance;
    o.insert("appearance", ExactJson::object({{"look", ImageEnums::rawValue(a.look)},
                                              {"padding", a.padding},
                                              {"radius", a.radius},
                                              {"ratio", a.ratio},
                                              {"background", ink(a.background)}}));
    if (d.watermark) o.insert("watermark", WatermarkCoding::toJson(*d.watermark));
    return o;
}

// ---- reading ----

[[noreturn]] void wrongType(const QString &key) {
    throw JsonError(JsonError::WrongType, QStringLiteral("key \"%1\" has the wrong type").arg(key));
}

bool present(const QJsonObject &o, const QString &key) {
    const auto it = o.constFind(key);
    return it != o.constEnd() && !it->isNull();
}

double number(const QJsonValue &v, const QString &key) {
    if (!v.isDouble()) wrongType(key);
    return v.toDouble();
}

std::vector<double> numbers(const QJsonValue &v, const QString &key, qsizetype exactly = -1) {
    if (!v.isArray()) wrongType(key);
    const QJsonArray a = v.toArray();
    if (exactly >= 0 && a.size() != exactly) wrongType(key);
    std::vector<double> out;
    out.reserve(size_t(a.size()));
    for (const QJsonValue &item : a) out.push_back(number(item, key));
    return out;
}

QPointF readPoint(const QJsonValue &v, const QString &key) {
    const auto n = numbers(v, key, 2);
    return {n[0], n[1]};
}
QSizeF readSize(const QJsonValue &v, const QString &key) {
    const auto n = numbers(v, key, 2);
    return {n[0], n[1]};
}
QRectF readRect(const QJsonValue &v, const QString &key) {
    if (!v.isArray() || v.toArray().size() != 2) wrongType(key);
    const QJsonArray a = v.toArray();
    return {readPoint(a[0], key), readSize(a[1], key)};
}
QUuid readUuid(const QJsonValue &v, const QString &key) {
    if (!v.isString()) wrongType(key);
    const auto id = core::parseUuid(v.toString());
    if (!id) throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" is not a UUID").arg(key));
    return *id;
}
QString readString(const QJsonValue &v, const QString &key) {
    if (!v.isString()) wrongType(key);
    return v.toString();
}
bool readBool(const QJsonValue &v, const QString &key) {
    if (!v.isBool()) wrongType(key);
    return v.toBool();
}
qint64 readInteger(const QJsonValue &v, const QString &key) {
    const auto i = core::integerFromJson(v);
    if (!i) wrongType(key);
    return *i;
}
QJsonObject readObject(const QJsonValue &v, const QString &key) {
    if (!v.isObject()) wrongType(key);
    return v.toObject();
}
QJsonArray readArray(const QJsonValue &v, const QString &key) {
    if (!v.isArray()) wrongType(key);
    return v.toArray();
}
template <typename E> E readEnum(const QJsonValue &v, const QString &key) {
    const auto e = ImageEnums::fromRawValue<E>(readString(v, key));
    if (!e) throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" names no known case").arg(key));
    return *e;
}

// A required value: missing or null fails.
QJsonValue req(const QJsonObject &o, const QString &key) {
    if (!present(o, key)) throw JsonError(JsonError::MissingKey, QStringLiteral("key \"%1\" is missing").arg(key));
    return o.value(key);
}
template <typename F>
auto opt(const QJsonObject &o, const QString &key, F read) -> std::optional<decltype(read(QJsonValue(), key))> {
    if (!present(o, key)) return std::nullopt;
    return read(o.value(key), key);
}

ImageInk readInk(const QJsonValue &v, const QString &key) {
    const QJsonObject o = readObject(v, key);
    return ImageInk{numbers(req(o, "rgba"), "rgba")};
}

ImageAnnotation readAnnotation(const QJsonValue &v, const QString &key) {
    const QJsonObject o = readObject(v, key);
    ImageAnnotation a;
    a.stickerRotation = opt(o, "stickerRotation", number);
    a.stickerMirrored = opt(o, "stickerMirrored", readBool);
    a.cornerRadius = opt(o, "cornerRadius", number);
    a.arrowStyle = opt(o, "arrowStyle", readString);
    a.textBackdrop = opt(o, "textBackdrop", readString);
    a.measurement = opt(o, "measurement", [](const QJsonValue &value, const QString &k) {
        const QJsonObject m = readObject(value, k);
        return ImageRulerMark{readSize(req(m, "pixelsPerPoint"), "pixelsPerPoint")};
    });
    a.watermark = opt(o, "watermark", WatermarkCoding::fromJson);
    a.kind = readString(req(o, "kind"), "kind");
    a.points.clear();
    for (const QJsonValue &p : readArray(req(o, "points"), "points")) a.points.push_back(readPoint(p, "points"));
    a.color = readInk(req(o, "color"), "color");
    a.width = number(req(o, "width"), "width");
    a.text = readString(req(o, "text"), "text");
    a.fontSize = number(req(o, "fontSize"), "fontSize");
    a.face = readInteger(req(o, "face"), "face");
    a.fontName = opt(o, "fontName", readString);
    a.outline = opt(o, "outline", readInk);
    a.outlineWeight = readString(req(o, "outlineWeight"), "outlineWeight");
    a.rectangularEffect = readBool(req(o, "rectangularEffect"), "rectangularEffect");
    a.opacity = number(req(o, "opacity"), "opacity");
    a.strength = number(req(o, "strength"), "strength");
    a.bold = readBool(req(o, "bold"), "bold");
    a.italic = readBool(req(o, "italic"), "italic");
    a.underline = readBool(req(o, "underline"), "underline");
    a.alignment = readInteger(req(o, "alignment"), "alignment");
    a.background = opt(o, "background", readInk);
    a.sticker = readString(req(o, "sticker"), "sticker");
    a.stickerSize = number(req(o, "stickerSize"), "stickerSize");
    a.textWidth = number(req(o, "textWidth"), "textWidth");
    return a;
}

std::vector<ImageAnnotation> readAnnotations(const QJsonValue &v, const QString &key) {
    std::vector<ImageAnnotation> out;
    for (const QJsonValue &a : readArray(v, key)) out.push_back(readAnnotation(a, key));
    return out;
}

ImagePiece readPiece(const QJsonValue &v, const QString &key) {
    const QJsonObject o = readObject(v, key);
    ImagePiece p;
    p.id = readUuid(req(o, "id"), "id");
    p.logicalSize = readSize(req(o, "logicalSize"), "logicalSize");
    p.crop = opt(o, "crop", readRect);
    p.placement = opt(o, "placement", readRect);
    p.fillsFrame = opt(o, "fillsFrame", readBool);
    p.fitsImageInFrame = opt(o, "fitsImageInFrame", readBool);
    p.imagePosition = opt(o, "imagePosition", readPoint);
    p.imageZoom = opt(o, "imageZoom", number);
    p.annotations = readAnnotations(req(o, "annotations"), "annotations");
    for (const QJsonValue &n : readArray(req(o, "notes"), "notes")) {
        const QJsonObject note = readObject(n, "notes");
        p.notes.push_back({readUuid(req(note, "id"), "id"), readRect(req(note, "rect"), "rect"),
                           readString(req(note, "text"), "text")});
    }
    p.stepTitle = opt(o, "stepTitle", readString);
    p.caption = readString(req(o, "caption"), "caption");
    p.source = readString(req(o, "source"), "source");
    return p;
}

ImageDocument readDocument(const QJsonObject &o) {
    ImageDocument d;
    d.collageTracks = opt(o, "collageTracks", [](const QJsonValue &value, const QString &k) {
        const QJsonObject t = readObject(value, k);
        return CollageTracks{numbers(req(t, "columns"), "columns"), numbers(req(t, "rows"), "rows")};
    });
    d.collageOuterInset = opt(o, "collageOuterInset", number);
    d.posterText = opt(o, "posterText", [](const QJsonValue &value, const QString &k) {
        const QJsonObject t = readObject(value, k);
        return PosterText{readString(req(t, "eyebrow"), "eyebrow"), readString(req(t, "headline"), "headline"),
                          readString(req(t, "subtitle"), "subtitle")};
    });
    d.measurements = opt(o, "measurements", readAnnotations);
    d.version = readInteger(req(o, "version"), "version");
    d.id = readUuid(req(o, "id"), "id");
    d.title = readString(req(o, "title"), "title");
    d.updatedAt = number(req(o, "updatedAt"), "updatedAt");
    d.libraryEntryID = opt(o, "libraryEntryID", readUuid);
    for (const QJsonValue &p : readArray(req(o, "pieces"), "pieces")) d.pieces.push_back(readPiece(p, "pieces"));
    d.arrangement = readEnum<ImageArrangement>(req(o, "arrangement"), "arrangement");
    d.canvasSize = opt(o, "canvasSize", readSize);
    d.collageMode = opt(o, "collageMode", readEnum<CollageMode>);
    d.collageTemplate = opt(o, "collageTemplate", readEnum<CollageTemplate>);
    d.posterStyle = opt(o, "posterStyle", readEnum<PosterStyle>);
    d.stepLayout = opt(o, "stepLayout", readEnum<StepGuideLayout>);
    d.canvasTitle = opt(o, "canvasTitle", readRect);
    d.showsCanvasTitle = opt(o, "showsCanvasTitle", readBool);
    d.gap = number(req(o, "gap"), "gap");
    const QJsonObject a = readObject(req(o, "appearance"), "appearance");
    d.appearance.look = readEnum<ImageLook>(req(a, "look"), "look");
    d.appearance.padding = number(req(a, "padding"), "padding");
    d.appearance.radius = number(req(a, "radius"), "radius");
    d.appearance.ratio = readString(req(a, "ratio"), "ratio");
    d.appearance.background = readInk(req(a, "background"), "background");
    d.watermark = opt(o, "watermark", WatermarkCoding::fromJson);
    return d;
}

} // namespace

QByteArray encode(const ImageDocument &d) {
    return core::writeExactJson(document(d), core::ExactJsonOptions{true, true});
}

ImageDocument decode(const QByteArray &data) {
    return readDocument(core::parseObject(data));
}

QJsonObject referenceToJson(const ImageReference &r) {
    return QJsonObject{{"projectID", core::uuidString(r.projectID)},
                       {"pieceID", core::uuidString(r.pieceID)},
                       {"regionID", core::uuidString(r.regionID)}};
}

ImageReference referenceFromJson(const QJsonObject &o) {
    return {readUuid(req(o, "projectID"), "projectID"), readUuid(req(o, "pieceID"), "pieceID"),
            readUuid(req(o, "regionID"), "regionID")};
}

} // namespace tessaron::ImageProjectCoding
