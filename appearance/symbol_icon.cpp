#include "appearance/symbol_icon.h"

#include "appearance/deferred_icon.h"
#include "platform/app_paths.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QThread>

#include <cmath>
#include <memory>

namespace tessaron {

namespace {
constexpr qint64 kMaxSymbolBytes = 64 * 1024;

QString symbolFolder() {
    return platform::resourcePath(QStringLiteral("Symbols"));
}

const QHash<QString, QString> &symbolFiles() {
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        QFile f(symbolFolder() + QStringLiteral("/symbols.json"));
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxSymbolBytes) return m;
        const QJsonObject object = QJsonDocument::fromJson(f.read(kMaxSymbolBytes)).object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString file = it.value().toString();
            // Names map to plain file names inside the folder, nothing else.
            if (!file.isEmpty() && !file.contains(QLatin1Char('/')) && !file.startsWith(QLatin1Char('.')))
                m.insert(it.key(), file);
        }
        return m;
    }();
    return map;
}

// One renderer per symbol, loaded on first use.
QSvgRenderer *renderer(const QString &name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->get();
    std::shared_ptr<QSvgRenderer> loaded;
    const QString file = symbolFiles().value(name);
    if (!file.isEmpty()) {
        QFile f(symbolFolder() + QLatin1Char('/') + file);
        if (f.open(QIODevice::ReadOnly) && f.size() <= kMaxSymbolBytes) {
            auto r = std::make_shared<QSvgRenderer>(f.read(kMaxSymbolBytes));
            if (r->isValid()) loaded = r;
        }
    }
    cache.insert(name, loaded);
    return loaded.get();
}
QStringList &unknownAsked() {
    static QStringList names;
    return names;
}
// The symbol's renderer; a name the set lacks is noted when first asked for.
QSvgRenderer *known(const QString &name) {
    QSvgRenderer *r = renderer(name);
    if (!r && !name.isEmpty() && !unknownAsked().contains(name)) unknownAsked().append(name);
    return r;
}
// Whether the set has the symbol, without reading its drawing: an icon's
// picture is read when it is first drawn, so icons made for pages and menus
// not shown yet cost a look-up only.
bool listed(const QString &name) {
    if (symbolFiles().contains(name)) return true;
    if (!name.isEmpty() && !unknownAsked().contains(name)) unknownAsked().append(name);
    return false;
}
} // namespace

QStringList unknownSymbolsAsked() {
    return unknownAsked();
}

bool hasSymbol(const QString &name) {
    return renderer(name) != nullptr;
}

QPixmap symbolPixmap(const QString &name, int pixels, const QColor &color, double dpr) {
    QSvgRenderer *r = known(name);
    if (!r || pixels <= 0) return {};
    // Views draw their symbols in every paint (a sidebar row on each hover):
    // a picture drawn once per size, density and colour is kept in the
    // application's pixmap cache, which only the GUI thread may use.
    const bool cached =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    const QString key = QStringLiteral("tessaron.symbol/%1/%2/%3/%4")
                            .arg(name)
                            .arg(pixels)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(dpr);
    if (QPixmap kept; cached && QPixmapCache::find(key, &kept)) return kept;
    const int side = int(std::ceil(pixels * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        r->render(&p, QRectF(0, 0, side, side));
    }
    // The drawings are black on transparent with white cut-outs: dark pixels
    // take the colour, light ones become transparent.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb tint = color.rgb();
    const double tintAlpha = color.alphaF();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const int coverage = qAlpha(px) * (255 - qGray(px)) / 255;
            line[x] = qRgba(qRed(tint), qGreen(tint), qBlue(tint), int(coverage * tintAlpha));
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(dpr);
    if (cached) QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString &name, const QColor &color, int pixels) {
    // Whether the set lists the symbol is known now; its drawing is read and
    // drawn when first shown, so icons of hidden buttons and closed menus cost
    // nothing before then.
    if (!listed(name) || pixels <= 0) return QIcon();
    return deferredIcon([name, color, pixels] {
        QIcon icon;
        for (double dpr : {1.0, 2.0}) {
            QPixmap pm = symbolPixmap(name, pixels, color, dpr);
            if (!pm.isNull()) icon.addPixmap(pm);
        }
        return icon;
    });
}

namespace {

// Draws the symbol in the palette's colour of the moment; the pictures of
// the last colour are kept, so a steady palette draws nothing again.
class PaletteSymbolEngine : public ForwardingIconEngine {
  public:
    PaletteSymbolEngine(QString name, QPalette::ColorRole role, int pixels)
        : name_(std::move(name)), role_(role), pixels_(pixels) {}

    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("tessaron.paletteSymbol"); }
    QIconEngine *clone() const override { return new PaletteSymbolEngine(*this); }

  private:
    const QIcon &icon() override {
        const QColor color = QGuiApplication::palette().color(QPalette::Active, role_);
        if (icon_.isNull() || color != drawn_) {
            icon_ = QIcon();
            for (double dpr : {1.0, 2.0}) {
                QPixmap pm = symbolPixmap(name_, pixels_, color, dpr);
                if (!pm.isNull()) icon_.addPixmap(pm);
            }
            drawn_ = color;
        }
        return icon_;
    }

    QString name_;
    QPalette::ColorRole role_;
    int pixels_;
    QColor drawn_;
    QIcon icon_;
};

} // namespace

QIcon symbolIcon(const QString &name, QPalette::ColorRole role, int pixels) {
    if (!listed(name) || pixels <= 0) return QIcon();
    return QIcon(new PaletteSymbolEngine(name, role, pixels));
}

} // namespace tessaron
