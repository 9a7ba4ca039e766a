#include "appearance/symbol_icon.h"

#include "platform/app_paths.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPair>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

// The symbol drawn black on transparent into a square of `side` pixels.
QImage drawSymbol(QSvgRenderer &renderer, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, side, side));
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// One renderer per symbol, read on first use or ahead of it on a worker,
// which also draws the sizes it was told of. Entries are never removed, so
// a renderer handed out stays valid.
struct Renderers {
    struct Ahead {
        QString name;
        int pixels = 0;
        bool operator==(const Ahead &other) const = default;
    };
    std::mutex mutex;
    QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    QHash<QPair<QString, int>, QImage> drawn;
    QList<Ahead> ahead;
    QList<Ahead> done;
    bool reading = false;
};

Renderers &renderers() {
    static Renderers *shared = new Renderers;
    return *shared;
}

std::shared_ptr<QSvgRenderer> readRenderer(const QString &name) {
    const QString file = symbolFiles().value(name);
    if (file.isEmpty()) return nullptr;
    QFile f(symbolFolder() + QLatin1Char('/') + file);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxSymbolBytes) return nullptr;
    auto r = std::make_shared<QSvgRenderer>(f.read(kMaxSymbolBytes));
    return r->isValid() ? r : nullptr;
}

QSvgRenderer *renderer(const QString &name) {
    Renderers &shared = renderers();
    {
        std::lock_guard lock(shared.mutex);
        if (auto it = shared.cache.constFind(name); it != shared.cache.constEnd()) return it->get();
    }
    // Read outside the lock: a worker reading ahead does not hold this up.
    std::shared_ptr<QSvgRenderer> loaded = readRenderer(name);
    std::lock_guard lock(shared.mutex);
    return shared.cache.emplace(name, std::move(loaded)).value().get();
}

// The drawing of `side` pixels the worker made ahead, if it did.
QImage drawnAhead(const QString &name, int side) {
    Renderers &shared = renderers();
    std::lock_guard lock(shared.mutex);
    return shared.drawn.value({name, side});
}

// Reads the symbols named ahead, in the order named, on one worker. It
// draws with a renderer of its own, handed over only once it is done with
// it: a renderer is never drawn with on two threads at once.
void readAhead() {
    Renderers &shared = renderers();
    for (;;) {
        Renderers::Ahead next;
        {
            std::lock_guard lock(shared.mutex);
            if (shared.ahead.isEmpty()) {
                shared.reading = false;
                return;
            }
            next = shared.ahead.takeFirst();
            shared.done.append(next);
            if (next.pixels <= 0 && shared.cache.contains(next.name)) continue;
        }
        std::shared_ptr<QSvgRenderer> loaded = readRenderer(next.name);
        QList<QPair<int, QImage>> drawings;
        if (loaded && next.pixels > 0)
            for (int side : {next.pixels, 2 * next.pixels}) drawings.append({side, drawSymbol(*loaded, side)});
        std::lock_guard lock(shared.mutex);
        for (const auto &[side, image] : drawings) shared.drawn.insert({next.name, side}, image);
        if (shared.cache.contains(next.name)) continue;
        // Drawn with on the GUI thread, which is where it lives from now on.
        if (loaded && QCoreApplication::instance()) loaded->moveToThread(QCoreApplication::instance()->thread());
        shared.cache.insert(next.name, std::move(loaded));
    }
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
// Whether the set has the symbol, without reading its drawing on this
// thread: a worker reads and draws it at `pixels` ahead of its first
// showing, so icons made for pages and menus cost the GUI thread a look-up.
bool listed(const QString &name, int pixels) {
    if (symbolFiles().contains(name)) {
        if (pixels > 0) readSymbolAhead(name, pixels);
        return true;
    }
    if (!name.isEmpty() && !unknownAsked().contains(name)) unknownAsked().append(name);
    return false;
}
} // namespace

void readSymbolAhead(const QString &name, int pixels) {
    if (!symbolFiles().contains(name)) return;
    Renderers &shared = renderers();
    const Renderers::Ahead asked{name, std::max(pixels, 0)};
    std::lock_guard lock(shared.mutex);
    if (shared.ahead.contains(asked) || shared.done.contains(asked)) return;
    if (asked.pixels == 0 && shared.cache.contains(name)) return;
    shared.ahead.append(asked);
    if (std::exchange(shared.reading, true)) return;
    QThreadPool::globalInstance()->start(readAhead);
}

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
    QImage image = drawnAhead(name, side);
    if (image.isNull()) image = drawSymbol(*r, side);
    // The drawings are black on transparent with white cut-outs: dark pixels
    // take the colour, light ones become transparent.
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

namespace {

// The symbol at its size, drawn when first asked for: the picture for twice
// the density only once a larger size or a denser screen asks, since on a
// screen of one pixel per point it is never chosen. With a palette role the
// colour is read whenever it is drawn, and the pictures of the last colour
// are kept, so a steady palette draws nothing again.
class SymbolIconEngine : public QIconEngine {
  public:
    SymbolIconEngine(QString name, QColor color, std::optional<QPalette::ColorRole> role, int pixels)
        : name_(std::move(name)), color_(std::move(color)), role_(role), pixels_(pixels) {}

    bool isNull() override { return role_ ? false : drawn_ && icon_.isNull(); }
    QString key() const override {
        return role_ ? QStringLiteral("tessaron.paletteSymbol") : QStringLiteral("tessaron.symbol");
    }
    QIconEngine *clone() const override { return new SymbolIconEngine(*this); }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
        const QPaintDevice *device = painter->device();
        const double dpr = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        icon(dpr > 1.0 || exceeds(rect.size())).paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    // Sizes asked of an engine are in device pixels; the icon's own is asked
    // in logical ones at the same density, so it picks what it would itself.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon(exceeds(size)).pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon(scale > 1.0 || exceeds(size)).pixmap(scale > 0 ? size / scale : size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon(exceeds(size)).actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon(true).availableSizes(mode, state);
    }

  private:
    bool exceeds(const QSize &size) const { return size.width() > pixels_ || size.height() > pixels_; }

    const QIcon &icon(bool dense) {
        const QColor color = role_ ? QGuiApplication::palette().color(QPalette::Active, *role_) : color_;
        if (!drawn_ || color != drawnColor_) {
            icon_ = QIcon();
            dense_ = false;
            drawn_ = true;
            drawnColor_ = color;
            if (QPixmap pm = symbolPixmap(name_, pixels_, color, 1.0); !pm.isNull()) icon_.addPixmap(pm);
        }
        if (dense && !dense_) {
            dense_ = true;
            if (QPixmap pm = symbolPixmap(name_, pixels_, color, 2.0); !pm.isNull()) icon_.addPixmap(pm);
        }
        return icon_;
    }

    QString name_;
    QColor color_;
    std::optional<QPalette::ColorRole> role_;
    int pixels_;
    bool drawn_ = false;
    bool dense_ = false;
    QColor drawnColor_;
    QIcon icon_;
};

} // namespace

QIcon symbolIcon(const QString &name, const QColor &color, int pixels) {
    // Whether the set lists the symbol is known now; its drawing is read
    // ahead on a worker and drawn when first shown, so icons of hidden
    // buttons and closed menus cost the GUI thread nothing before then.
    if (!listed(name, pixels) || pixels <= 0) return QIcon();
    return QIcon(new SymbolIconEngine(name, color, std::nullopt, pixels));
}

QIcon symbolIcon(const QString &name, QPalette::ColorRole role, int pixels) {
    if (!listed(name, pixels) || pixels <= 0) return QIcon();
    return QIcon(new SymbolIconEngine(name, QColor(), role, pixels));
}

} // namespace tessaron
