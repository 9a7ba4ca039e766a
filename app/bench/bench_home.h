#pragma once

// What the benches that start the real program share: a user's home (set up,
// and optionally a library of 10,000 screenshots and 20,000 notes in the
// program's own formats), the environment the program is started with, and
// the X server's view of its windows.
#include "library/store/library_entry.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

namespace tessaron::bench {

constexpr int kPictures = 10'000;
constexpr int kNotes = 20'000;

inline double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline QString words(QRandomGenerator &random, int count) {
    static const QStringList vocabulary = {"invoice", "meeting", "error",   "release", "截图",  "报告",   "terminal",
                                           "design",  "budget",  "harbour", "ledger",  "orbit", "kernel", "café"};
    QStringList out;
    for (int i = 0; i < count; ++i) out << vocabulary[random.bounded(vocabulary.size())];
    return out.join(QLatin1Char(' '));
}

// A screenshot-like picture: a window with bars, blocks and its number.
inline QImage picture(int n, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(quint32(n) * 7919u + 1);
    image.fill(QColor::fromHsv(int(random.bounded(360)), 40, 245));
    QPainter p(&image);
    p.fillRect(0, 0, width, height / 12, QColor::fromHsv(int(random.bounded(360)), 160, 120));
    for (int i = 0; i < 9; ++i)
        p.fillRect(
            QRect(int(random.bounded(width)), int(random.bounded(height)), 20 + int(random.bounded(width / 3)),
                  6 + int(random.bounded(height / 5))),
            QColor::fromHsv(int(random.bounded(360)), 90 + int(random.bounded(120)), 90 + int(random.bounded(150))));
    QFont font;
    font.setPixelSize(height / 6);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, width, height), Qt::AlignCenter, QString::number(n));
    return image;
}

// A user who has been through this version's set-up: the workspace opens at
// launch, in the interface language the session's locale gives (the
// language step's mark is there, so the home is not taken for an older
// installation's, which kept Chinese). `language`, when given, is one the
// user chose.
inline void setUp(const QString &home, const QString &language = {}) {
    QDir().mkpath(home + QStringLiteral("/config/Tessaron"));
    QFile defaults(home + QStringLiteral("/config/Tessaron/defaults.json"));
    defaults.open(QIODevice::WriteOnly);
    QByteArray values = R"({"corvane.welcomeShown":true,"tessaron.onboarding.version":1,)"
                        R"("tessaron.interfaceLanguage.migrated.v1":true)";
    if (!language.isEmpty()) values += R"(,"tessaron.interfaceLanguage":")" + language.toUtf8() + '"';
    defaults.write(values + '}');
    defaults.close();
}

// The library in its index format, with originals and thumbnails, and the
// notes; `items`, when given, gets one line per note and picture (its title
// and the start of its text), for a peer that searches lines.
inline QStringList seed(const QString &home, QStringList *items = nullptr) {
    const QString library = home + QStringLiteral("/data/Corvane/library");
    const QString notes = home + QStringLiteral("/data/Corvane/Knowledge/Notes");
    QDir().mkpath(library);
    QDir().mkpath(notes);
    QRandomGenerator random(41);
    LibraryEntries entries(kPictures);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < kPictures; ++i) {
        LibraryEntry &e = entries[size_t(i)];
        e.id = QUuid::createUuid();
        const QString name = e.id.toString(QUuid::WithoutBraces).toUpper();
        e.file = name + QStringLiteral(".png");
        e.thumb = name + QStringLiteral("@240.png");
        e.createdAt = start.addSecs(-qint64(i) * 1900);
        e.width = 640;
        e.height = 400;
        e.ocr = words(random, 40);
        e.hash = QStringLiteral("0");
        e.processing = QStringLiteral("已完成");
        if (i % 3) e.title = words(random, 3);
    }
    std::vector<int> order(kPictures);
    std::iota(order.begin(), order.end(), 0);
    QtConcurrent::blockingMap(order, [&](int i) {
        const LibraryEntry &e = entries[size_t(i)];
        const QImage image = picture(i, 640, 400);
        image.save(library + QLatin1Char('/') + e.file, "PNG", 90);
        image.scaled(240, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .save(library + QLatin1Char('/') + e.thumb, "PNG", 90);
    });
    QFile index(library + QStringLiteral("/index.json"));
    index.open(QIODevice::WriteOnly);
    index.write(LibraryIndex::encode(entries));
    index.close();
    for (int i = 0; i < kNotes; ++i) {
        QFile f(QStringLiteral("%1/note %2.md").arg(notes).arg(i, 5, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
        const QString title = QStringLiteral("%1 %2").arg(words(random, 4)).arg(i);
        const QString body = words(random, 300);
        f.write(QStringLiteral("# %1\n\n%2\n").arg(title, body).toUtf8());
        if (items) *items << title + QStringLiteral(" — ") + body.left(160);
    }
    setUp(home);
    QStringList files;
    for (const LibraryEntry &e : entries) {
        files << library + QLatin1Char('/') + e.file;
        if (items) *items << e.title.value_or(QString()) + QStringLiteral(" — ") + e.ocr.left(160);
    }
    return files;
}

class Screen {
  public:
    explicit Screen(const QString &display) {
        connection_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        clientList_ = atom("_NET_CLIENT_LIST");
        pidAtom_ = atom("_NET_WM_PID");
    }
    ~Screen() { xcb_disconnect(connection_); }
    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }

    std::vector<xcb_window_t> clients() {
        std::vector<xcb_window_t> list;
        auto *reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, clientList_, XCB_ATOM_WINDOW, 0, 1024), nullptr);
        if (!reply) return list;
        const auto *w = static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
        list.assign(w, w + xcb_get_property_value_length(reply) / 4);
        free(reply);
        return list;
    }
    std::optional<uint32_t> pid(xcb_window_t window) {
        auto *reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<uint32_t> value;
        if (reply && xcb_get_property_value_length(reply) == 4)
            value = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
        free(reply);
        return value;
    }
    // The window's size when it is mapped and viewable.
    std::optional<QSize> viewable(xcb_window_t window) {
        auto *attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (!shown) return std::nullopt;
        auto *geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) return std::nullopt;
        const QSize size(geometry->width, geometry->height);
        free(geometry);
        return size;
    }
    // The window's picture as the server shows it, sampled on a grid: how
    // many colours it holds and a fingerprint of it.
    struct Sample {
        int colours = 0;
        quint64 print = 0;
    };
    std::optional<Sample> sample(xcb_window_t window, QSize size) {
        auto *image = xcb_get_image_reply(connection_,
                                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                        uint16_t(size.width()), uint16_t(size.height()), ~0u),
                                          nullptr);
        if (!image) return std::nullopt;
        const auto *pixels = reinterpret_cast<const uint32_t *>(xcb_get_image_data(image));
        const int length = xcb_get_image_data_length(image) / 4;
        const int stride = length / std::max(1, size.height());
        QSet<uint32_t> colours;
        quint64 print = 1469598103934665603ull;
        for (int y = 0; y < size.height(); y += 3)
            for (int x = 0; x < size.width() && x < stride; x += 3) {
                const uint32_t pixel = pixels[y * stride + x] & 0xFFFFFF;
                if (colours.size() < 64) colours.insert(pixel);
                print = (print ^ pixel) * 1099511628211ull;
            }
        free(image);
        return Sample{int(colours.size()), print};
    }

    // The top-level windows of the screen, in stacking order (bottom first).
    std::vector<xcb_window_t> topLevels() {
        std::vector<xcb_window_t> list;
        auto *reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!reply) return list;
        const xcb_window_t *w = xcb_query_tree_children(reply);
        list.assign(w, w + xcb_query_tree_children_length(reply));
        free(reply);
        return list;
    }
    // The pixels of a part of a window (0x00RRGGBB), row by row.
    std::vector<uint32_t> grab(xcb_window_t window, QRect area) {
        std::vector<uint32_t> out;
        auto *image =
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(area.x()),
                                              int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
                                nullptr);
        if (!image) return out;
        const auto *pixels = reinterpret_cast<const uint32_t *>(xcb_get_image_data(image));
        const int length = xcb_get_image_data_length(image) / 4;
        const int stride = length / std::max(1, area.height());
        out.reserve(size_t(area.width() * area.height()));
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width() && x < stride; ++x) out.push_back(pixels[y * stride + x] & 0xFFFFFF);
        free(image);
        return out;
    }
    xcb_connection_t *connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

  private:
    xcb_atom_t atom(const char *name) {
        auto *reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t clientList_ = 0, pidAtom_ = 0;
};

inline QStringList userEnvironment(const QString &home, const QString &display) {
    QStringList env;
    for (const QString &entry : QProcess::systemEnvironment())
        if (!entry.startsWith(QStringLiteral("XDG_")) && !entry.startsWith(QStringLiteral("HOME=")) &&
            !entry.startsWith(QStringLiteral("DISPLAY=")) && !entry.startsWith(QStringLiteral("QT_QPA_PLATFORM=")) &&
            !entry.startsWith(QStringLiteral("DBUS_SESSION_BUS_ADDRESS=")) && !entry.startsWith(QStringLiteral("OMP_")))
            env << entry;
    for (const char *sub : {"config", "data", "cache", "state", "runtime"}) QDir(home).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env << QStringLiteral("HOME=") + home << QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/config")
        << QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/data")
        << QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/cache")
        << QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/state")
        << QStringLiteral("XDG_RUNTIME_DIR=") + home + QStringLiteral("/runtime")
        << QStringLiteral("DISPLAY=") + display;
    return env;
}

} // namespace tessaron::bench
