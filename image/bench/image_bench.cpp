// Speed of the image editor's heavy paths, each with its peer or budget in
// the same run:
// - the streamed PNG writer on a 7680 x 4320 image against QImageWriter at
//   the same (default) compression; the ratio must stay within 1.3; and the
//   same pixels written by ImageMagick (its own filter and compression
//   choice), comparing the file sizes and times;
// - opening a 3840 x 2160 screenshot in an editor window up to its first
//   drawn frame, against a budget of 300 ms;
// - the full-size export of a 4 x 4 board of 3840 x 2160 images, against a
//   budget of 3 s and 1.5 GB of peak memory (the resident high-water mark
//   during the export, its source images included);
// - laying out and drawing a 16-piece linked collage of 3840 x 2160 images at
//   native size (in the export's bands, without encoding), against 1.5 s;
// - one frame of dragging a piece on a board of 16 pieces, against 16 ms;
// - the full-size export and encodePNG of single pictures (photos,
//   wallpapers, gradients, a screenshot, noise, pixel art of 12, 40 and 200
//   colours upscaled 8 times, 16-bit RGB and grey photos) beside ImageMagick's
//   convert at its defaults: size and time ratios;
// - 200 annotations on a 1920 x 1080 picture drawn by the editor's annotation
//   canvas: a whole first render and a frame while a new rectangle is drawn
//   over them, against 16 ms, beside ImageMagick drawing the same shapes.
#include "image/board/collage_kinds.h"
#include "shortcuts/shortcut_store.h"
#include "platform/user_defaults.h"
#include "image/tests/test_projects.h"
#include "image/board/image_board_view.h"
#include "image/document/image_document.h"
#include "image/render/image_composition.h"
#include "image/image_editor/image_editor_model.h"
#include "image/export/image_native_export.h"
#include "image/export/streaming_png.h"
#include "image/image_editor_controller.h"
#include "capture/session/delayed_capture.h"
#include "chat/chat_model.h"
#include "tests/support/ai_client_source.h"
#include "image/window/image_annotation_canvas.h"
#include "capture/annotations/edit_history.h"
#include "capture/annotations/paint_item.h"
#include "capture/tools/snip_tool_model.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "imaging/image_encoding.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QtEndian>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

QImage screenshot(int w, int h, int seed) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(245, 246, 248));
    QPainter p(&image);
    QFont font;
    font.setPixelSize(22);
    p.setFont(font);
    for (int y = 30; y < h; y += 34)
        p.drawText(20, y,
                   QStringLiteral("Window %1 text line %2 of a screenshot with words ").arg(seed).arg(y).repeated(4));
    for (int x = 0; x < w; x += 320) p.fillRect(x, 0, 8, h, QColor(40 + seed * 10, 120, 200));
    return image;
}

void resetPeakMemory() {
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The resident high-water mark since the last reset (the whole run's without one).
double peakMemoryMB() {
    double kB = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %lf kB", &kB) == 1) break;
        std::fclose(f);
    }
    return kB / 1024.0;
}

qint64 g_streamBytes = 0, g_qtBytes = 0, g_magickBytes = 0;
double g_magickMs = 0;
double g_annotationColdMs = 0, g_annotationFrameMs = 0, g_annotationMagickMs = 0;
double g_streamMs = 0, g_qtMs = 0, g_firstOpenMs = 0, g_openMs = 0, g_exportMs = 0, g_exportPeakMB = 0, g_collageMs = 0,
       g_dragFrameMs = 0;
QSize g_collageSize;

void BM_StreamingPNG(benchmark::State &state) {
    const QImage image = screenshot(7680, 4320, 1).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QTemporaryDir dir;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const int fd = ::open(QFile::encodeName(dir.path() + "/s.png").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        {
            StreamingPNG png(fd, image.width(), image.height(), QColorSpace(QColorSpace::SRgb));
            for (int y = 0; y < image.height(); ++y) png.appendRows(image.constScanLine(y), 1, image.width());
            png.finish();
        }
        ::close(fd);
        g_streamMs = double(clock.nsecsElapsed()) / 1e6;
        g_streamBytes = QFileInfo(dir.path() + "/s.png").size();
    }
}

QString imageMagick() {
    for (const char *name : {"/usr/bin/convert-im6.q16", "/usr/bin/magick", "/usr/bin/convert"})
        if (QFileInfo(QString::fromLatin1(name)).isExecutable()) return QString::fromLatin1(name);
    return {};
}

// ImageMagick's convert from an uncompressed PAM of the same pixels (its
// reading of that file is a small part of the time).
void BM_ImageMagickPNG(benchmark::State &state) {
    const QString program = imageMagick();
    if (program.isEmpty()) {
        state.SkipWithError("ImageMagick is not installed (./dev deps --bench)");
        return;
    }
    const QImage image = screenshot(7680, 4320, 1).convertToFormat(QImage::Format_RGBA8888);
    QTemporaryDir dir;
    {
        QFile pam(dir.path() + "/in.pam");
        pam.open(QIODevice::WriteOnly);
        pam.write(QStringLiteral("P7\nWIDTH %1\nHEIGHT %2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n")
                      .arg(image.width())
                      .arg(image.height())
                      .toLatin1());
        for (int y = 0; y < image.height(); ++y)
            pam.write(reinterpret_cast<const char *>(image.constScanLine(y)), qint64(image.width()) * 4);
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess convert;
        convert.start(program, {dir.path() + "/in.pam", dir.path() + "/m.png"});
        convert.waitForFinished(-1);
        g_magickMs = double(clock.nsecsElapsed()) / 1e6;
        g_magickBytes = QFileInfo(dir.path() + "/m.png").size();
    }
}

void BM_QImageWriterPNG(benchmark::State &state) {
    const QImage image = screenshot(7680, 4320, 1).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QTemporaryDir dir;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QImageWriter writer(dir.path() + "/q.png", "png");
        writer.write(image);
        g_qtMs = double(clock.nsecsElapsed()) / 1e6;
        g_qtBytes = QFileInfo(dir.path() + "/q.png").size();
    }
}

void BM_OpenScreenshotToFirstFrame(benchmark::State &state) {
    const QImage image = screenshot(3840, 2160, 2);
    QTemporaryDir chatFolder;
    ChatModel chat(ChatStore(chatFolder.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr());
    DelayedCapture countdown([] {});
    KnowledgeWorkspaceModel knowledge(chatFolder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr());
    ShortcutStore shortcuts(platform::UserDefaults::standard());
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ImageEditorController *c = ImageEditorController::openImageEditor(
            {chat, countdown, tessaron::testing::testProjects(), knowledge, shortcuts, tessaron::testing::testOcr()},
            image, std::nullopt, {}, "bench");
        c->window()->grab(); // the first frame, drawn
        g_openMs = double(clock.nsecsElapsed()) / 1e6;
        // The first window of a process also loads fonts, styles and icons.
        if (g_firstOpenMs == 0) g_firstOpenMs = g_openMs;
        c->windowClosed();
        QCoreApplication::processEvents();
    }
}

void BM_ExportSixteenPieceBoard(benchmark::State &state) {
    std::vector<ImagePiece> pieces;
    QHash<QUuid, QImage> images;
    for (int i = 0; i < 16; ++i) {
        pieces.push_back(makeImagePiece(QSizeF(3840, 2160), {}));
        images.insert(pieces.back().id, screenshot(3840, 2160, i));
    }
    ImageDocument d = ImageDocument::make(pieces, "Board");
    d.arrangement = ImageArrangement::grid;
    QTemporaryDir dir;
    for (auto _ : state) {
        // The export's own peak: the high-water mark restarts at the current size.
        resetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        ImageNativeExport::writeNativePNG(d, images, dir.path() + "/board.png");
        g_exportMs = double(clock.nsecsElapsed()) / 1e6;
        g_exportPeakMB = peakMemoryMB();
    }
}

struct SixteenPieces {
    std::vector<ImagePiece> pieces;
    QHash<QUuid, QImage> images;
    SixteenPieces() {
        for (int i = 0; i < 16; ++i) {
            pieces.push_back(makeImagePiece(QSizeF(3840, 2160), {}));
            images.insert(pieces.back().id, screenshot(3840, 2160, i));
        }
    }
};

void BM_CollageLayoutAndRender(benchmark::State &state) {
    SixteenPieces s;
    ImageDocument d = ImageDocument::make(s.pieces, "Collage");
    CollageKinds::applyModeDefaults(d, CollageMode::layout);
    d.appearance.radius = 12;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const ImageLayout layout = ImageComposition::layout(d);
        const double scale = ImageComposition::nativeScale(d, layout, s.images);
        const QSize size(int(std::ceil(layout.size.width() * scale)), int(std::ceil(layout.size.height() * scale)));
        QHash<QUuid, QImage> prepared;
        for (const ImagePiece &piece : d.pieces)
            prepared.insert(piece.id, renderedImage(piece, s.images[piece.id], 0, true));
        const int band = std::max(1, int(32'000'000 / 4 / size.width()));
        for (int y = 0; y < size.height(); y += band) {
            QImage bitmap(size.width(), std::min(band, size.height() - y), QImage::Format_RGBA8888_Premultiplied);
            bitmap.fill(Qt::transparent);
            QPainter painter(&bitmap);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.translate(0, -y);
            painter.scale(scale, scale);
            ImageComposition::render(painter, d, layout, prepared);
        }
        g_collageMs = double(clock.nsecsElapsed()) / 1e6;
        g_collageSize = size;
    }
}

void BM_BoardDragFrame(benchmark::State &state) {
    SixteenPieces s;
    ImageDocument d = ImageDocument::make(s.pieces, "Board");
    d.arrangement = ImageArrangement::grid;
    ImageEditorModel model(d, s.images, false, nullptr, tessaron::testing::testProjects(),
                           tessaron::testing::testOcr());
    ImageBoardView board(&model);
    board.resize(1280, 800);
    board.show();
    while (!board.hasPreparedImage(s.pieces.back().id)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QPointF start = board.viewRect(s.pieces[5].id)->center();
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, board.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&board, &event);
    };
    constexpr int frames = 60;
    for (auto _ : state) {
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        QElapsedTimer clock;
        clock.start();
        for (int i = 1; i <= frames; ++i) {
            send(QEvent::MouseMove, start + QPointF(i * 3, i * 2), Qt::LeftButton);
            board.repaint(); // the frame the move asks for, drawn now
        }
        g_dragFrameMs = double(clock.nsecsElapsed()) / 1e6 / frames;
        send(QEvent::MouseButtonRelease, start + QPointF(frames * 3, frames * 2), Qt::NoButton);
    }
}

// 200 annotations of the everyday kinds spread over a 1920 x 1080 canvas.
std::vector<PaintSnapshot> twoHundredAnnotations() {
    const PaintKind kinds[] = {PaintKind::rect,   PaintKind::arrow,       PaintKind::text,   PaintKind::ellipse,
                               PaintKind::pencil, PaintKind::highlighter, PaintKind::number, PaintKind::line,
                               PaintKind::rect,   PaintKind::arrow,       PaintKind::text,   PaintKind::mosaic,
                               PaintKind::number, PaintKind::pencil,      PaintKind::rect,   PaintKind::sticker};
    const QColor colors[] = {QColor(235, 64, 52), QColor(52, 120, 246), QColor(255, 204, 0), QColor(40, 180, 99)};
    std::vector<PaintSnapshot> out;
    for (int i = 0; i < 200; ++i) {
        const PaintKind kind = kinds[i % 16];
        const QPointF at(40 + (i * 97) % 1780, 40 + (i * 53) % 960);
        PaintItem item(kind, colors[i % 4], at, kind == PaintKind::highlighter ? 16 : 4);
        switch (kind) {
        case PaintKind::pencil:
        case PaintKind::highlighter:
            for (int k = 1; k < 40; ++k) item.points.push_back(at + QPointF(k * 3, 12 * std::sin(k / 4.0)));
            break;
        case PaintKind::text:
            item.text = QStringLiteral("Step %1: check this value").arg(i);
            item.fontSize = 20;
            break;
        case PaintKind::number:
            item.text = QString::number(i % 40 + 1);
            break;
        case PaintKind::sticker:
            break;
        default:
            item.points.push_back(at + QPointF(60 + i % 90, 30 + i % 50));
        }
        out.emplace_back(item);
    }
    return out;
}

void BM_AnnotationCanvasRender(benchmark::State &state) {
    const QImage picture = screenshot(1920, 1080, 3);
    const std::vector<PaintSnapshot> annotations = twoHundredAnnotations();
    ShortcutStore shortcuts{platform::UserDefaults::standard()};
    ImageAnnotationCanvas canvas{PrivacyBandReader{}, shortcuts};
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, canvas.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &event);
    };
    constexpr int frames = 30;
    double cold = 1e9, frame = 1e9;
    for (auto _ : state) {
        canvas.beginEditing(picture, annotations, QSizeF(1920, 1080));
        QElapsedTimer clock;
        clock.start();
        canvas.render(&target);
        cold = std::min(cold, double(clock.nsecsElapsed()) / 1e6);
        // A new rectangle drawn over the 200: each move asks for a frame.
        canvas.toolModel()->setKind(PaintKind::rect);
        send(QEvent::MouseButtonPress, QPointF(300, 300), Qt::LeftButton);
        clock.restart();
        for (int i = 1; i <= frames; ++i) {
            send(QEvent::MouseMove, QPointF(300 + i * 8, 300 + i * 5), Qt::LeftButton);
            canvas.render(&target);
        }
        frame = std::min(frame, double(clock.nsecsElapsed()) / 1e6 / frames);
        send(QEvent::MouseButtonRelease, QPointF(300 + frames * 8, 300 + frames * 5), Qt::NoButton);
        canvas.toolModel()->setKind(PaintKind::none);
    }
    g_annotationColdMs = cold;
    g_annotationFrameMs = frame;
}

// The same shapes drawn by ImageMagick onto the same size, to no output; its
// start-up is a part of the figure.
void BM_ImageMagickAnnotations(benchmark::State &state) {
    const QString program = imageMagick();
    if (program.isEmpty()) {
        state.SkipWithError("ImageMagick is not installed (./dev deps --bench)");
        return;
    }
    QString draw;
    for (const PaintSnapshot &a : twoHundredAnnotations()) {
        const QPointF p = a.points.front(), q = a.points.back();
        switch (a.kind) {
        case PaintKind::rect:
        case PaintKind::mosaic:
            draw += QStringLiteral("rectangle %1,%2 %3,%4 ").arg(p.x()).arg(p.y()).arg(q.x()).arg(q.y());
            break;
        case PaintKind::ellipse:
            draw += QStringLiteral("ellipse %1,%2 %3,%4 0,360 ")
                        .arg(p.x())
                        .arg(p.y())
                        .arg((q.x() - p.x()) / 2)
                        .arg((q.y() - p.y()) / 2);
            break;
        case PaintKind::pencil:
        case PaintKind::highlighter: {
            draw += QStringLiteral("polyline");
            for (const QPointF &k : a.points) draw += QStringLiteral(" %1,%2").arg(k.x()).arg(k.y());
            draw += u' ';
            break;
        }
        case PaintKind::text:
        case PaintKind::number:
            draw += QStringLiteral("text %1,%2 '%3' ").arg(p.x()).arg(p.y()).arg(a.text);
            break;
        default:
            draw += QStringLiteral("line %1,%2 %3,%4 ").arg(p.x()).arg(p.y()).arg(q.x()).arg(q.y());
        }
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess convert;
        convert.start(program, {"-size", "1920x1080", "xc:#f5f6f8", "-fill", "none", "-stroke", "#eb4034",
                                "-strokewidth", "4", "-draw", draw, "null:"});
        convert.waitForFinished(-1);
        g_annotationMagickMs = double(clock.nsecsElapsed()) / 1e6;
    }
}

// The full-size export of one picture (a document of one piece: its pixels
// exactly), beside ImageMagick writing the same pixels at its defaults, for
// pictures the project did not make: a photo and gradient wallpapers of
// Debian's mate-backgrounds, a rendered screenshot of text and bars, a
// linear gradient, noise, pixel art and 16-bit photos; ImageMagick at each of
// its thread settings, the fastest counted.
struct PictureFigure {
    QString name;
    QSize size;
    qint64 ours = 0, magick = 0, encoded = 0;
    double oursMs = 0, magickMs = 0, encodedMs = 0;
    int depth = 8, encodedDepth = 8;
    std::vector<double> magickSettingMs; // by setting of magickSettings()
};
std::vector<PictureFigure> g_pictures;

// ImageMagick's OpenMP settings: its default (no OMP variables), one and
// two threads, passive waiting.
struct MagickSetting {
    const char *name;
    std::vector<std::pair<const char *, const char *>> variables;
};
const std::vector<MagickSetting> &magickSettings() {
    static const std::vector<MagickSetting> settings{
        {"its default", {}},
        {"one thread", {{"OMP_THREAD_LIMIT", "1"}}},
        {"two threads", {{"OMP_THREAD_LIMIT", "2"}}},
        {"passive waiting", {{"OMP_WAIT_POLICY", "PASSIVE"}}},
    };
    return settings;
}
QProcessEnvironment magickEnvironment(const MagickSetting &setting) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys())
        if (name.startsWith(QLatin1String("OMP_")) || name.startsWith(QLatin1String("MAGICK_THREAD"))) env.remove(name);
    for (const auto &[name, value] : setting.variables)
        env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return env;
}

QImage loadPicture(const QString &path) {
    QImage image(path);
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
}

QImage gradient(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(32, 84, 160));
    g.setColorAt(0.5, QColor(220, 120, 90));
    g.setColorAt(1, QColor(250, 236, 200));
    p.fillRect(image.rect(), g);
    return image;
}

// Pixel art: a `side` x `side` sprite of exactly `colors` colours (at most
// side * side; blocks, discs and single highlights drawn without smoothing),
// each cell upscaled to `scale` x `scale`.
QImage pixelArt(int colors, int side = 96, int scale = 8) {
    QImage sprite(side, side, QImage::Format_RGB32);
    QRandomGenerator random(quint32(colors) * 7919u + quint32(side));
    const auto colour = [&](int i) {
        // Distinct colours for i below 256 (97 is prime to 256), spread over the cube.
        return QColor((i * 97) % 256, 30 + (i * 57) % 226, 20 + (i * 31) % 236);
    };
    sprite.fill(colour(0));
    {
        QPainter p(&sprite);
        p.setPen(Qt::NoPen);
        const int largest = std::max(2, side / 5);
        for (int i = 1; i < colors; ++i) {
            p.setBrush(colour(i));
            const int w = 2 + int(random.bounded(largest)), h = 2 + int(random.bounded(largest));
            const QRect at(int(random.bounded(std::max(1, side - w))), int(random.bounded(std::max(1, side - h))), w,
                           h);
            if (i % 3 == 0)
                p.drawEllipse(at);
            else
                p.drawRect(at);
        }
    }
    // Every colour shows at least once, each at a cell of its own.
    for (int i = 0; i < colors; ++i) {
        const int cell = int((qint64(i) * 7919) % (side * side));
        sprite.setPixelColor(cell % side, cell / side, colour(i));
    }
    return sprite.scaled(side * scale, side * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

int colorCount(const QImage &image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
    return int(seen.size());
}

// 16 bits a sample that 8 cannot hold: a photo resampled in 16 bits.
QImage deepPhoto(const QImage &photo, QImage::Format format) {
    const QImage deep =
        photo.convertToFormat(QImage::Format_RGBX64)
            .scaled(photo.width() * 3 / 4, photo.height() * 3 / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return deep.convertToFormat(format);
}

// A 16-bit gradient: steps no 8-bit picture has.
QImage deepGradient(int w, int h) {
    QImage image(w, h, QImage::Format_RGBX64);
    for (int y = 0; y < h; ++y) {
        auto *o = reinterpret_cast<quint16 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x, o += 4) {
            const double t = (double(x) / w + double(y) / h) / 2;
            o[0] = quint16(8000 + t * 50000);
            o[1] = quint16(20000 + t * 30000);
            o[2] = quint16(60000 - t * 40000);
            o[3] = 0xffff;
        }
    }
    return image;
}

// A 16-bit photo fading out towards its edges, straight alpha.
QImage deepTranslucent(const QImage &deepRgb) {
    QImage image = deepRgb.convertToFormat(QImage::Format_RGBA64);
    const double cx = image.width() / 2.0, cy = image.height() / 2.0;
    for (int y = 0; y < image.height(); ++y) {
        auto *o = reinterpret_cast<quint16 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double d = std::hypot((x - cx) / cx, (y - cy) / cy);
            o[x * 4 + 3] = quint16(std::clamp(1.3 - d, 0.0, 1.0) * 65535);
        }
    }
    return image;
}

// Opaque pixels of no pattern: the worst case for compression.
QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(85);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

void writePam(const QImage &picture, const QString &path) {
    QFile pam(path);
    pam.open(QIODevice::WriteOnly);
    if (picture.format() == QImage::Format_RGBX64 || picture.format() == QImage::Format_RGBA64 ||
        picture.format() == QImage::Format_Grayscale16) {
        // 16-bit samples, big-endian, as PAM holds them (alpha straight).
        const bool grey = picture.format() == QImage::Format_Grayscale16;
        const bool alpha = picture.format() == QImage::Format_RGBA64;
        const int samples = grey ? 1 : alpha ? 4 : 3;
        pam.write(QStringLiteral("P7\nWIDTH %1\nHEIGHT %2\nDEPTH %3\nMAXVAL 65535\nTUPLTYPE %4\nENDHDR\n")
                      .arg(picture.width())
                      .arg(picture.height())
                      .arg(samples)
                      .arg(grey    ? QStringLiteral("GRAYSCALE")
                           : alpha ? QStringLiteral("RGB_ALPHA")
                                   : QStringLiteral("RGB"))
                      .toLatin1());
        QByteArray row(qsizetype(picture.width()) * samples * 2, Qt::Uninitialized);
        for (int y = 0; y < picture.height(); ++y) {
            const auto *in = reinterpret_cast<const quint16 *>(picture.constScanLine(y));
            char *out = row.data();
            for (int x = 0; x < picture.width(); ++x, in += grey ? 1 : 4)
                for (int c = 0; c < samples; ++c, out += 2) qToBigEndian(in[c], out);
            pam.write(row);
        }
        return;
    }
    const QImage image = picture.convertToFormat(QImage::Format_RGBA8888);
    pam.write(QStringLiteral("P7\nWIDTH %1\nHEIGHT %2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n")
                  .arg(image.width())
                  .arg(image.height())
                  .toLatin1());
    for (int y = 0; y < image.height(); ++y)
        pam.write(reinterpret_cast<const char *>(image.constScanLine(y)), qint64(image.width()) * 4);
}

void BM_ExportPicturesBesideImageMagick(benchmark::State &state) {
    const QString program = imageMagick();
    const std::vector<std::pair<QString, QString>> files = {
        {QStringLiteral("photo (Elephants, 3840 x 2160)"),
         QStringLiteral("/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg")},
        {QStringLiteral("gradient wallpaper (Ubuntu-Mate-Cold)"),
         QStringLiteral("/usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Cold-no-logo.png")},
        {QStringLiteral("stripes wallpaper (MATE-Stripes-Dark)"),
         QStringLiteral("/usr/share/backgrounds/mate/desktop/MATE-Stripes-Dark.png")},
    };
    std::vector<std::pair<QString, QImage>> pictures;
    for (const auto &[name, path] : files) {
        const QImage image = loadPicture(path);
        if (image.isNull()) {
            state.SkipWithError("the mate-backgrounds pictures are not installed (./dev deps --bench)");
            return;
        }
        pictures.emplace_back(name, image);
    }
    pictures.emplace_back(QStringLiteral("4K linear gradient"), gradient(3840, 2160));
    pictures.emplace_back(QStringLiteral("5K linear gradient"), gradient(5120, 2880));
    pictures.emplace_back(QStringLiteral("4K screenshot of text and bars"), screenshot(3840, 2160, 4));
    pictures.emplace_back(QStringLiteral("6000 x 4000 noise"), noise(6000, 4000));
    for (const int colors : {12, 40, 200}) {
        const QImage art = pixelArt(colors);
        pictures.emplace_back(QStringLiteral("pixel art of %1 colours upscaled x8").arg(colorCount(art)), art);
    }
    pictures.emplace_back(QStringLiteral("16-bit RGB photo"),
                          deepPhoto(pictures.front().second, QImage::Format_RGBX64));
    pictures.emplace_back(QStringLiteral("16-bit grey photo"),
                          deepPhoto(pictures.front().second, QImage::Format_Grayscale16));
    pictures.emplace_back(QStringLiteral("16-bit RGBA photo fading out"),
                          deepTranslucent(deepPhoto(pictures.front().second, QImage::Format_RGBX64)));
    pictures.emplace_back(QStringLiteral("16-bit 4K gradient"), deepGradient(3840, 2160));
    QTemporaryDir dir;
    for (auto _ : state) {
        g_pictures.clear();
        for (const auto &[name, image] : pictures) {
            PictureFigure figure{name, image.size()};
            ImagePiece piece = makeImagePiece(QSizeF(image.size()), {});
            const ImageDocument d = ImageDocument::make({piece}, QStringLiteral("Bench"));
            const QHash<QUuid, QImage> images{{piece.id, image}};
            figure.oursMs = figure.magickMs = figure.encodedMs = 1e18;
            if (!program.isEmpty()) writePam(image, dir.path() + "/in.pam");
            // Rounds of the two taken in turn, the best of each: a busy
            // machine slows both alike. Small pictures take more rounds (a
            // disk synchronisation or a process start varies by itself).
            const int rounds = qint64(image.width()) * image.height() < 2'000'000 ? 6 : 2;
            for (int round = 0; round < rounds; ++round) {
                QElapsedTimer clock;
                clock.start();
                ImageNativeExport::writeNativePNG(d, images, dir.path() + "/ours.png");
                figure.oursMs = std::min(figure.oursMs, double(clock.nsecsElapsed()) / 1e6);
                // The in-memory encoder of the library, the clipboard and the
                // project store, with the file written as the others write theirs.
                clock.restart();
                const QByteArray encoded = encodePNG(image);
                {
                    QFile file(dir.path() + "/encoded.png");
                    file.open(QIODevice::WriteOnly);
                    file.write(encoded);
                }
                figure.encodedMs = std::min(figure.encodedMs, double(clock.nsecsElapsed()) / 1e6);
                figure.encoded = encoded.size();
                figure.encodedDepth = encoded.size() > 24 ? int(uchar(encoded[24])) : 0;
                if (program.isEmpty()) continue;
                // ImageMagick at each setting of its OpenMP threads, its fastest counted.
                for (size_t k = 0; k < magickSettings().size(); ++k) {
                    QProcess convert;
                    convert.setProcessEnvironment(magickEnvironment(magickSettings()[k]));
                    clock.restart();
                    convert.start(program, {dir.path() + "/in.pam", dir.path() + "/m.png"});
                    convert.waitForFinished(-1);
                    const double ms = double(clock.nsecsElapsed()) / 1e6;
                    figure.magickSettingMs.resize(magickSettings().size(), 1e18);
                    figure.magickSettingMs[k] = std::min(figure.magickSettingMs[k], ms);
                    figure.magickMs = std::min(figure.magickMs, ms);
                }
            }
            figure.ours = QFileInfo(dir.path() + "/ours.png").size();
            {
                QFile file(dir.path() + "/ours.png");
                file.open(QIODevice::ReadOnly);
                const QByteArray head = file.read(25);
                figure.depth = head.size() > 24 ? int(uchar(head[24])) : 0;
            }
            figure.magick = QFileInfo(dir.path() + "/m.png").size();
            g_pictures.push_back(figure);
        }
    }
}

// Pixel art around the pictures above: 2 to 256 colours, sprites of 16, 32
// and 96 cells, each cell 1, 4 or 8 pixels a side, exported and encoded
// beside ImageMagick (its fastest setting).
struct ArtFigure {
    int colors = 0, side = 0, scale = 0;
    qint64 ours = 0, encoded = 0, magick = 0;
    double oursMs = 1e18, encodedMs = 1e18, magickMs = 1e18;
};
std::vector<ArtFigure> g_art;

void BM_PixelArtBesideImageMagick(benchmark::State &state) {
    const QString program = imageMagick();
    if (program.isEmpty()) {
        state.SkipWithError("ImageMagick is not installed (./dev deps --bench)");
        return;
    }
    QTemporaryDir dir;
    for (auto _ : state) {
        g_art.clear();
        for (const int side : {16, 32, 96})
            for (const int scale : {1, 4, 8})
                for (const int colors : {2, 4, 12, 16, 17, 40, 200, 256}) {
                    ArtFigure f{colors, side, scale};
                    const QImage image = pixelArt(colors, side, scale);
                    ImagePiece piece = makeImagePiece(QSizeF(image.size()), {});
                    const ImageDocument d = ImageDocument::make({piece}, QStringLiteral("Art"));
                    writePam(image, dir.path() + "/in.pam");
                    for (int round = 0; round < 4; ++round) {
                        QElapsedTimer clock;
                        clock.start();
                        ImageNativeExport::writeNativePNG(d, {{piece.id, image}}, dir.path() + "/ours.png");
                        f.oursMs = std::min(f.oursMs, double(clock.nsecsElapsed()) / 1e6);
                        clock.restart();
                        f.encoded = encodePNG(image).size();
                        f.encodedMs = std::min(f.encodedMs, double(clock.nsecsElapsed()) / 1e6);
                        for (const MagickSetting &setting : magickSettings()) {
                            QProcess convert;
                            convert.setProcessEnvironment(magickEnvironment(setting));
                            clock.restart();
                            convert.start(program, {dir.path() + "/in.pam", dir.path() + "/m.png"});
                            convert.waitForFinished(-1);
                            f.magickMs = std::min(f.magickMs, double(clock.nsecsElapsed()) / 1e6);
                        }
                    }
                    f.ours = QFileInfo(dir.path() + "/ours.png").size();
                    f.magick = QFileInfo(dir.path() + "/m.png").size();
                    g_art.push_back(f);
                }
    }
}

BENCHMARK(BM_StreamingPNG)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportPicturesBesideImageMagick)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PixelArtBesideImageMagick)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QImageWriterPNG)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImageMagickPNG)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenScreenshotToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportSixteenPieceBoard)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CollageLayoutAndRender)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BoardDragFrame)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AnnotationCanvasRender)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImageMagickAnnotations)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("streamed PNG %.0f ms, QImageWriter %.0f ms: ratio %.2f (at most 1.3)\n", g_streamMs, g_qtMs,
                g_qtMs > 0 ? g_streamMs / g_qtMs : 0.0);
    if (g_magickBytes > 0)
        std::printf(
            "7680 x 4320 PNG: streamed %lld KB in %.0f ms, QImageWriter %lld KB, ImageMagick %lld KB in %.0f ms: "
            "size ratio %.2f (goal at most 1.2), time ratio %.2f (goal at most 0.5)\n",
            g_streamBytes / 1024, g_streamMs, g_qtBytes / 1024, g_magickBytes / 1024, g_magickMs,
            double(g_streamBytes) / double(g_magickBytes), g_magickMs > 0 ? g_streamMs / g_magickMs : 0.0);
    for (const PictureFigure &f : g_pictures) {
        std::printf("export PNG of %s, %d x %d: %lld B at %d bits in %.0f ms on %d cores; ImageMagick %lld B in "
                    "%.0f ms: size ratio %.2f (goal at most 1.1), time ratio %.2f (goal at most 0.5)\n",
                    qPrintable(f.name), f.size.width(), f.size.height(), f.ours, f.depth, f.oursMs,
                    QThread::idealThreadCount(), f.magick, f.magickMs,
                    f.magick > 0 ? double(f.ours) / double(f.magick) : 0.0,
                    f.magickMs > 0 ? f.oursMs / f.magickMs : 0.0);
        std::printf("encodePNG of %s: %lld B at %d bits in %.0f ms: size ratio %.2f (goal at most 1.1), time ratio "
                    "%.2f (goal at most 0.5)\n",
                    qPrintable(f.name), f.encoded, f.encodedDepth, f.encodedMs,
                    f.magick > 0 ? double(f.encoded) / double(f.magick) : 0.0,
                    f.magickMs > 0 ? f.encodedMs / f.magickMs : 0.0);
        QStringList settings;
        for (size_t k = 0; k < f.magickSettingMs.size(); ++k)
            settings << QStringLiteral("%1 %2 ms")
                            .arg(QString::fromLatin1(magickSettings()[k].name))
                            .arg(f.magickSettingMs[k], 0, 'f', 0);
        if (!settings.isEmpty())
            std::printf("  ImageMagick on %s by setting: %s\n", qPrintable(f.name),
                        qPrintable(settings.join(QStringLiteral(", "))));
    }
    double artSize = 0, artExportTime = 0, artEncodeTime = 0;
    for (const ArtFigure &f : g_art) {
        artSize = std::max(artSize, double(std::max(f.ours, f.encoded)) / double(std::max<qint64>(1, f.magick)));
        artExportTime = std::max(artExportTime, f.oursMs / std::max(1e-3, f.magickMs));
        artEncodeTime = std::max(artEncodeTime, f.encodedMs / std::max(1e-3, f.magickMs));
        std::printf(
            "  pixel art of %d colours, %d cells a side, x%d: export %lld B in %.1f ms, encodePNG %lld B in %.1f "
            "ms, ImageMagick %lld B in %.0f ms: size ratios %.2f and %.2f, time ratios %.2f and %.2f\n",
            f.colors, f.side, f.scale, f.ours, f.oursMs, f.encoded, f.encodedMs, f.magick, f.magickMs,
            double(f.ours) / double(std::max<qint64>(1, f.magick)),
            double(f.encoded) / double(std::max<qint64>(1, f.magick)), f.oursMs / f.magickMs, f.encodedMs / f.magickMs);
    }
    if (!g_art.empty())
        std::printf(
            "pixel art table (%zu pictures): largest size ratio %.2f (goal at most 1.1); largest time ratio "
            "of encodePNG %.2f (goal at most 0.5), of the export %.2f (its file synchronised to disk, which "
            "ImageMagick does not do: a few milliseconds that outweigh the encoding of the smallest pictures)\n",
            g_art.size(), artSize, artEncodeTime, artExportTime);
    std::printf("4K screenshot to first frame %.0f ms in the process's first window, %.0f ms later (budget 300 ms): "
                "ratio %.2f\n",
                g_firstOpenMs, g_openMs, std::max(g_firstOpenMs, g_openMs) / 300.0);
    std::printf("16-piece 4K board exported in %.0f ms on %d cores (budget 3000 ms on two): ratio %.2f; peak memory "
                "during the export %.0f MB (budget 1536 MB)\n",
                g_exportMs, QThread::idealThreadCount(), g_exportMs / 3000.0, g_exportPeakMB);
    std::printf(
        "16-piece 4K collage laid out and drawn at native size (%d x %d) in %.0f ms (budget 1500 ms): ratio %.2f\n",
        g_collageSize.width(), g_collageSize.height(), g_collageMs, g_collageMs / 1500.0);
    std::printf("dragging a piece on a 16-piece board: %.1f ms per frame (budget 16 ms): ratio %.2f\n", g_dragFrameMs,
                g_dragFrameMs / 16.0);
    std::printf("200 annotations on 1920 x 1080 in the editor's canvas: a whole render %.1f ms, a frame drawing a "
                "new rectangle over them %.1f ms (budget 16 ms): ratios %.2f and %.2f; ImageMagick drawing the same "
                "shapes %.0f ms\n",
                g_annotationColdMs, g_annotationFrameMs, g_annotationColdMs / 16.0, g_annotationFrameMs / 16.0,
                g_annotationMagickMs);
    return 0;
}
