#include "capture/toolbar/snip_icons.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace tessaron::SnipIcons {

namespace {
struct Glyph {
    const char *name;
    const char *body; // SVG elements in a 24 x 24 box; "C" stands for the colour
};

// Strokes 1.8 wide with round ends unless an element says otherwise.
const Glyph kGlyphs[] = {
    {"cursorarrow", "<path d='M6 3 L6 19 L10 15 L13 21 L15.5 20 L12.5 14 L18 14 Z' fill='C' stroke='none'/>"},
    {"rectangle.fill", "<rect x='3' y='6' width='18' height='12' rx='2' fill='C' stroke='none'/>"},
    {"rectangle", "<rect x='3.5' y='6' width='17' height='12' rx='2'/>"},
    {"circle", "<circle cx='12' cy='12' r='8'/>"},
    {"line.diagonal", "<path d='M5 19 L19 5'/>"},
    {"arrow.up.right", "<path d='M6 18 L18 6 M9 6 L18 6 L18 15'/>"},
    {"pencil", "<path d='M4 20 L5 15 L16 4 L20 8 L9 19 Z M14 6 L18 10'/>"},
    {"highlighter", "<path d='M9 14 L17 4 L20 7 L12 17 Z M9 14 L7 18 L11 18 L12 17 M4 21 L20 21'/>"},
    {"checkerboard.rectangle",
     "<rect x='3.5' y='5' width='17' height='14' rx='1.5'/><path d='M3.5 12 L20.5 12 M12 5 L12 19' "
     "stroke-width='1.2'/><rect x='3.5' y='5' width='8.5' height='7' fill='C' stroke='none'/><rect x='12' y='12' "
     "width='8.5' height='7' fill='C' stroke='none'/>"},
    {"drop.halffull", "<path d='M12 3 C12 3 5 11 5 15 A7 7 0 0 0 19 15 C19 11 12 3 12 3 Z'/><path d='M12 3 C12 3 "
                      "19 11 19 15 A7 7 0 0 1 12 22 Z' fill='C' stroke='none'/>"},
    {"textformat", "<path d='M4 6 L14 6 M9 6 L9 19 M14 11 L20 11 M17 11 L17 19'/>"},
    {"1.circle", "<circle cx='12' cy='12' r='9'/><path d='M10 9 L12.5 7.5 L12.5 17 M10 17 L15 17'/>"},
    {"face.smiling", "<circle cx='12' cy='12' r='9'/><path d='M8 14 C9.5 17 14.5 17 16 14'/><circle cx='9' cy='10' "
                     "r='1' fill='C' stroke='none'/><circle cx='15' cy='10' r='1' fill='C' stroke='none'/>"},
    {"plus.magnifyingglass", "<circle cx='10' cy='10' r='6.5'/><path d='M15 15 L21 21 M7 10 L13 10 M10 7 L10 13'/>"},
    {"light.beacon.max", "<path d='M8 20 L9.5 10 L14.5 10 L16 20 Z M6 20 L18 20 M12 3 L12 6 M4 7 L6.5 9 M20 7 L17.5 "
                         "9'/>"},
    {"eraser", "<path d='M8 20 L3.5 15.5 L14 5 L20 11 L11 20 Z M8.5 10.5 L14.5 16.5 M11 20 L20 20'/>"},
    {"arrow.uturn.backward", "<path d='M9 14 L4 9 L9 4 M4 9 L14 9 A6 6 0 0 1 14 21 L10 21'/>"},
    {"arrow.uturn.forward", "<path d='M15 14 L20 9 L15 4 M20 9 L10 9 A6 6 0 0 0 10 21 L14 21'/>"},
    {"eyedropper", "<path d='M14 6 L18 10 M16 4 A2.8 2.8 0 0 1 20 8 L17 11 L13 7 Z M15 9 L6 18 L4 20 L6 20 L15 "
                   "11'/>"},
    {"ruler", "<rect x='2.5' y='8' width='19' height='8' rx='1'/><path d='M6 8 L6 11 M9.5 8 L9.5 12 M13 8 L13 11 "
              "M16.5 8 L16.5 12 M20 8 L20 11' stroke-width='1.3'/>"},
    {"doc.on.doc", "<rect x='8' y='7' width='11' height='14' rx='2'/><path d='M5 17 L5 5 A2 2 0 0 1 7 3 L15 3'/>"},
    {"xmark", "<path d='M6 6 L18 18 M18 6 L6 18'/>"},
    {"ellipsis", "<circle cx='6' cy='12' r='1.6' fill='C' stroke='none'/><circle cx='12' cy='12' r='1.6' fill='C' "
                 "stroke='none'/><circle cx='18' cy='12' r='1.6' fill='C' stroke='none'/>"},
    {"bold",
     "<path d='M7 4 L13 4 A4 4 0 0 1 13 12 L7 12 Z M7 12 L14 12 A4 4 0 0 1 14 20 L7 20 Z' stroke-width='2.4'/>"},
    {"italic", "<path d='M10 4 L18 4 M6 20 L14 20 M14 4 L10 20'/>"},
    {"slider.horizontal.3", "<path d='M4 6 L20 6 M4 12 L20 12 M4 18 L20 18'/><circle cx='9' cy='6' r='2' fill='C' "
                            "/><circle cx='15' cy='12' r='2' fill='C'/><circle cx='7' cy='18' r='2' fill='C'/>"},
    {"checkmark", "<path d='M5 12.5 L10 17.5 L19 6.5' stroke-width='2.4'/>"},
    {"chevron.down", "<path d='M6 9 L12 15 L18 9' stroke-width='2.2'/>"},
    {"rectangle.expand.vertical", "<rect x='5' y='8' width='14' height='8' rx='1.5'/><path d='M12 2 L12 6 M9.5 4 L12 "
                                  "1.8 L14.5 4 M12 18 L12 22 M9.5 20 L12 22.2 L14.5 20'/>"},
    {"record.circle", "<circle cx='12' cy='12' r='9'/><circle cx='12' cy='12' r='4.5' fill='C' stroke='none'/>"},
    {"text.viewfinder", "<path d='M3 8 L3 4 L7 4 M17 4 L21 4 L21 8 M21 16 L21 20 L17 20 M7 20 L3 20 L3 16 M8 9 L16 "
                        "9 M8 12 L16 12 M8 15 L13 15'/>"},
    {"rectangle.stack", "<rect x='3.5' y='9' width='17' height='11' rx='2'/><path d='M6 6 L18 6 M8 3 L16 3'/>"},
    {"seal", "<path d='M12 2.5 L14.5 4.8 L17.8 4.4 L18.5 7.7 L21.3 9.5 L19.8 12.5 L21 15.6 L18 17 L17.2 20.3 L13.9 "
             "20 L12 22.5 L10 20 L6.8 20.3 L6 17 L3 15.6 L4.2 12.5 L2.7 9.5 L5.5 7.7 L6.2 4.4 L9.5 4.8 Z'/>"},
    {"sparkles", "<path d='M10 3 L11.8 8.2 L17 10 L11.8 11.8 L10 17 L8.2 11.8 L3 10 L8.2 8.2 Z M18 14 L18.9 16.1 L21 "
                 "17 L18.9 17.9 L18 20 L17.1 17.9 L15 17 L17.1 16.1 Z' fill='C' stroke-width='1'/>"},
    {"arrow.up.forward.app", "<rect x='3.5' y='6' width='14.5' height='14.5' rx='3'/><path d='M11 13 L20.5 3.5 M14 "
                             "3.5 L20.5 3.5 L20.5 10'/>"},
    {"lock.shield", "<path d='M12 2.5 L19.5 5.5 L19.5 11 C19.5 16 16 19.5 12 21.5 C8 19.5 4.5 16 4.5 11 L4.5 5.5 Z'/>"
                    "<rect x='9' y='11' width='6' height='5' rx='1' fill='C' stroke='none'/><path d='M10.2 11 L10.2 "
                    "9.5 A1.8 1.8 0 0 1 13.8 9.5 L13.8 11' stroke-width='1.4'/>"},
    {"eye.slash", "<path d='M2.5 12 C6 5.5 18 5.5 21.5 12 C18 18.5 6 18.5 2.5 12 Z'/><circle cx='12' cy='12' "
                  "r='3'/><path d='M4 20 L20 4'/>"},
    {"trash", "<path d='M4 6 L20 6 M9 6 L9 3.5 L15 3.5 L15 6 M6 6 L7 20.5 L17 20.5 L18 6 M10 10 L10 17 M14 10 L14 "
              "17'/>"},
    {"tray.and.arrow.down", "<path d='M3 14 L3 20 L21 20 L21 14 L16 14 A4 3 0 0 1 8 14 Z M12 3 L12 11 M8.5 7.5 L12 "
                            "11 L15.5 7.5'/>"},
    {"pin", "<path d='M9 3 L15 3 M10 3 L10 9 L6.5 13 L17.5 13 L14 9 L14 3 M12 13 L12 21'/>"},
    {"square.and.arrow.down", "<path d='M8 8 L5 8 L5 20.5 L19 20.5 L19 8 L16 8 M12 2.5 L12 14 M8.5 10.5 L12 14 "
                              "L15.5 10.5'/>"},
    {"square.grid.2x2", "<rect x='4' y='4' width='6.5' height='6.5' rx='1.2'/><rect x='13.5' y='4' width='6.5' "
                        "height='6.5' rx='1.2'/><rect x='4' y='13.5' width='6.5' height='6.5' rx='1.2'/><rect "
                        "x='13.5' y='13.5' width='6.5' height='6.5' rx='1.2'/>"},
    {"arrow.down.right", "<path d='M6 6 L18 18 M18 9 L18 18 L9 18'/>"},
    {"arrow.counterclockwise", "<path d='M5 5 L5 10 L10 10 M5.5 9.5 A7.5 7.5 0 1 1 6 16.5'/>"},
    {"arrow.left.and.right.righttriangle.left.righttriangle.right",
     "<path d='M12 3 L12 21' stroke-dasharray='2 2'/><path d='M10 6 L10 18 L3 18 Z M14 6 L14 18 L21 18 Z'/>"},
    {"clock.arrow.circlepath", "<circle cx='12' cy='12' r='8'/><path d='M12 7 L12 12 L15.5 14'/>"},
};

const QHash<QString, const Glyph *> &table() {
    static const QHash<QString, const Glyph *> map = [] {
        QHash<QString, const Glyph *> m;
        for (const auto &g : kGlyphs) m.insert(QString::fromLatin1(g.name), &g);
        return m;
    }();
    return map;
}
} // namespace

QStringList names() {
    return table().keys();
}
bool contains(const QString &name) {
    return table().contains(name);
}

QByteArray svg(const QString &name, const QColor &color) {
    const auto *glyph = table().value(name);
    if (!glyph) return {};
    QByteArray body(glyph->body);
    const QByteArray c = color.name(QColor::HexRgb).toLatin1();
    body.replace("'C'", "'" + c + "'");
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='" + c +
           "' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round' opacity='" +
           QByteArray::number(color.alphaF()) + "'>" + body + "</svg>";
}

QIcon icon(const QString &name, const QColor &color) {
    const QByteArray source = svg(name, color);
    if (source.isEmpty()) return {};
    QSvgRenderer renderer(source);
    QIcon result;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        renderer.render(&p);
        p.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace tessaron::SnipIcons
