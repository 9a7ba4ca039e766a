#include "image/document/image_project_coding.h"

#include "core/exact_json.h"
#include "core/strict_json.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "watermark/watermark_coding.h"

#include <QJsonArray>

namespace tessaron::ImageProjectCoding {

using core::ExactJson;
using namespace core::StrictJson;

namespace {

// ---- writing ----

ExactJson pointJson(const QPointF &p) {
    return ExactJson::array({p.x(), p.y()});
}
ExactJson sizeJson(const QSizeF &s) {
    return ExactJson::array({s.width(), s.height()});
}
ExactJson rectJson(const QRectF &r) {
    return ExactJson::array({pointJson(r.topLeft()), sizeJson(r.size())});
}
ExactJson reals(const std::vector<double> &values) {
    ExactJson out = ExactJson::array();
    for (double v : values) out.append(v);
    return out;
}
ExactJson ink(const ImageInk &i) {
    return ExactJson::object({{"rgba", reals(i.rgba)}});
}
ExactJson uuidJson(const QUuid &id) {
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
        o.insert("measurement", ExactJson::object({{"pixelsPerPoint", sizeJson(a.measurement->pixelsPerPoint)}}));
    if (a.watermark) o.insert("watermark", WatermarkCoding::toJson(*a.watermark));
    o.insert("kind", a.kind);
    ExactJson points = ExactJson::array();
    for (const QPointF &p : a.points) points.append(pointJson(p));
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
    o.insert("id", uuidJson(p.id));
    o.insert("logicalSize", sizeJson(p.logicalSize));
    if (p.crop) o.insert("crop", rectJson(*p.crop));
    if (p.placement) o.insert("placement", rectJson(*p.placement));
    if (p.fillsFrame) o.insert("fillsFrame", *p.fillsFrame);
    if (p.fitsImageInFrame) o.insert("fitsImageInFrame", *p.fitsImageInFrame);
    if (p.imagePosition) o.insert("imagePosition", pointJson(*p.imagePosition));
    if (p.imageZoom) o.insert("imageZoom", *p.imageZoom);
    o.insert("annotations", annotations(p.annotations));
    ExactJson notes = ExactJson::array();
    for (const ImageRegionNote &n : p.notes)
        notes.append(ExactJson::object({{"id", uuidJson(n.id)}, {"rect", rectJson(n.rect)}, {"text", n.text}}));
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
    o.insert("id", uuidJson(d.id));
    o.insert("title", d.title);
    o.insert("updatedAt", d.updatedAt);
    if (d.libraryEntryID) o.insert("libraryEntryID", uuidJson(*d.libraryEntryID));
    ExactJson pieces = ExactJson::array();
    for (const ImagePiece &p : d.pieces) pieces.append(piece(p));
    o.insert("pieces", pieces);
    o.insert("arrangement", ImageEnums::rawValue(d.arrangement));
    if (d.canvasSize) o.insert("canvasSize", sizeJson(*d.canvasSize));
    if (d.collageMode) o.insert("collageMode", ImageEnums::rawValue(*d.collageMode));
    if (d.collageTemplate) o.insert("collageTemplate", ImageEnums::rawValue(*d.collageTemplate));
    if (d.posterStyle) o.insert("posterStyle", ImageEnums::rawValue(*d.posterStyle));
    if (d.stepLayout) o.insert("stepLayout", ImageEnums::rawValue(*d.stepLayout));
    if (d.canvasTitle) o.insert("canvasTitle", rectJson(*d.canvasTitle));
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

template <typename E> E readEnum(const QJsonValue &v, const QString &key) {
    const auto e = ImageEnums::fromRawValue<E>(string(v, key));
    if (!e) unknownCase(key);
    return *e;
}

ImageInk readInk(const QJsonValue &v, const QString &key) {
    const QJsonObject o = object(v, key);
    return ImageInk{numbers(required(o, "rgba"), "rgba")};
}

ImageAnnotation readAnnotation(const QJsonValue &v, const QString &key) {
    const QJsonObject o = object(v, key);
    ImageAnnotation a;
    a.stickerRotation = optional(o, "stickerRotation", number);
    a.stickerMirrored = optional(o, "stickerMirrored", boolean);
    a.cornerRadius = optional(o, "cornerRadius", number);
    a.arrowStyle = optional(o, "arrowStyle", string);
    a.textBackdrop = optional(o, "textBackdrop", string);
    a.measurement = optional(o, "measurement", [](const QJsonValue &value, const QString &k) {
        const QJsonObject m = object(value, k);
        return ImageRulerMark{size(required(m, "pixelsPerPoint"), "pixelsPerPoint")};
    });
    a.watermark = optional(o, "watermark", WatermarkCoding::fromJson);
    a.kind = string(required(o, "kind"), "kind");
    a.points.clear();
    for (const QJsonValue &p : array(required(o, "points"), "points")) a.points.push_back(point(p, "points"));
    a.color = readInk(required(o, "color"), "color");
    a.width = number(required(o, "width"), "width");
    a.text = string(required(o, "text"), "text");
    a.fontSize = number(required(o, "fontSize"), "fontSize");
    a.face = integer(required(o, "face"), "face");
    a.fontName = optional(o, "fontName", string);
    a.outline = optional(o, "outline", readInk);
    a.outlineWeight = string(required(o, "outlineWeight"), "outlineWeight");
    a.rectangularEffect = boolean(required(o, "rectangularEffect"), "rectangularEffect");
    a.opacity = number(required(o, "opacity"), "opacity");
    a.strength = number(required(o, "strength"), "strength");
    a.bold = boolean(required(o, "bold"), "bold");
    a.italic = boolean(required(o, "italic"), "italic");
    a.underline = boolean(required(o, "underline"), "underline");
    a.alignment = integer(required(o, "alignment"), "alignment");
    a.background = optional(o, "background", readInk);
    a.sticker = string(required(o, "sticker"), "sticker");
    a.stickerSize = number(required(o, "stickerSize"), "stickerSize");
    a.textWidth = number(required(o, "textWidth"), "textWidth");
    return a;
}

std::vector<ImageAnnotation> readAnnotations(const QJsonValue &v, const QString &key) {
    std::vector<ImageAnnotation> out;
    for (const QJsonValue &a : array(v, key)) out.push_back(readAnnotation(a, key));
    return out;
}

ImagePiece readPiece(const QJsonValue &v, const QString &key) {
    const QJsonObject o = object(v, key);
    ImagePiece p;
    p.id = uuid(required(o, "id"), "id");
    p.logicalSize = size(required(o, "logicalSize"), "logicalSize");
    p.crop = optional(o, "crop", rect);
    p.placement = optional(o, "placement", rect);
    p.fillsFrame = optional(o, "fillsFrame", boolean);
    p.fitsImageInFrame = optional(o, "fitsImageInFrame", boolean);
    p.imagePosition = optional(o, "imagePosition", point);
    p.imageZoom = optional(o, "imageZoom", number);
    p.annotations = readAnnotations(required(o, "annotations"), "annotations");
    for (const QJsonValue &n : array(required(o, "notes"), "notes")) {
        const QJsonObject note = object(n, "notes");
        p.notes.push_back({uuid(required(note, "id"), "id"), rect(required(note, "rect"), "rect"),
                           string(required(note, "text"), "text")});
    }
    p.stepTitle = optional(o, "stepTitle", string);
    p.caption = string(required(o, "caption"), "caption");
    p.source = string(required(o, "source"), "source");
    return p;
}

ImageDocument readDocument(const QJsonObject &o) {
    ImageDocument d;
    d.collageTracks = optional(o, "collageTracks", [](const QJsonValue &value, const QString &k) {
        const QJsonObject t = object(value, k);
        return CollageTracks{numbers(required(t, "columns"), "columns"), numbers(required(t, "rows"), "rows")};
    });
    d.collageOuterInset = optional(o, "collageOuterInset", number);
    d.posterText = optional(o, "posterText", [](const QJsonValue &value, const QString &k) {
        const QJsonObject t = object(value, k);
        return PosterText{string(required(t, "eyebrow"), "eyebrow"), string(required(t, "headline"), "headline"),
                          string(required(t, "subtitle"), "subtitle")};
    });
    d.measurements = optional(o, "measurements", readAnnotations);
    d.version = integer(required(o, "version"), "version");
    d.id = uuid(required(o, "id"), "id");
    d.title = string(required(o, "title"), "title");
    d.updatedAt = number(required(o, "updatedAt"), "updatedAt");
    d.libraryEntryID = optional(o, "libraryEntryID", uuid);
    for (const QJsonValue &p : array(required(o, "pieces"), "pieces")) d.pieces.push_back(readPiece(p, "pieces"));
    d.arrangement = readEnum<ImageArrangement>(required(o, "arrangement"), "arrangement");
    d.canvasSize = optional(o, "canvasSize", size);
    d.collageMode = optional(o, "collageMode", readEnum<CollageMode>);
    d.collageTemplate = optional(o, "collageTemplate", readEnum<CollageTemplate>);
    d.posterStyle = optional(o, "posterStyle", readEnum<PosterStyle>);
    d.stepLayout = optional(o, "stepLayout", readEnum<StepGuideLayout>);
    d.canvasTitle = optional(o, "canvasTitle", rect);
    d.showsCanvasTitle = optional(o, "showsCanvasTitle", boolean);
    d.gap = number(required(o, "gap"), "gap");
    const QJsonObject a = object(required(o, "appearance"), "appearance");
    d.appearance.look = readEnum<ImageLook>(required(a, "look"), "look");
    d.appearance.padding = number(required(a, "padding"), "padding");
    d.appearance.radius = number(required(a, "radius"), "radius");
    d.appearance.ratio = string(required(a, "ratio"), "ratio");
    d.appearance.background = readInk(required(a, "background"), "background");
    d.watermark = optional(o, "watermark", WatermarkCoding::fromJson);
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
    return {uuid(required(o, "projectID"), "projectID"), uuid(required(o, "pieceID"), "pieceID"),
            uuid(required(o, "regionID"), "regionID")};
}

} // namespace tessaron::ImageProjectCoding
