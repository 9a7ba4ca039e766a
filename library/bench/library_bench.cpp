// The library's three speed goals, each beside a peer that does only the bare
// part of the same work with plain Qt, with the ratio and the budget:
//   loading 10,000 entries (peer: QJsonDocument parsing the same bytes)  <= 300 ms
//   one query over them (peer: a case-insensitive substring scan of the texts) <= 20 ms
//   archiving one 2880 x 1800 capture (peer: QImage::save as PNG)         <= 250 ms
#include "library/query/library_query.h"
#include "library/store/library_store.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

double median(int runs, const std::function<void()> &work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool report(const char *name, double ours, double peer, double budget) {
    const bool ok = ours <= budget;
    std::printf("%-32s ours %8.2f ms   peer %8.2f ms   ratio %6.2f   budget %6.0f ms   %s\n", name, ours, peer,
                ours / peer, budget, ok ? "ok" : "OVER BUDGET");
    return ok;
}

LibraryEntries makeEntries(int count) {
    QRandomGenerator random(7);
    static const QStringList words = {QStringLiteral("invoice"),  QStringLiteral("meeting"), QStringLiteral("error"),
                                      QStringLiteral("release"),  QStringLiteral("截图"),    QStringLiteral("报告"),
                                      QStringLiteral("terminal"), QStringLiteral("design"),  QStringLiteral("budget")};
    LibraryEntries entries;
    const QDateTime start = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        LibraryEntry e;
        e.id = QUuid::createUuid();
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        e.file = name + QStringLiteral(".png");
        e.thumb = name + QStringLiteral("@240.png");
        e.createdAt = start.addSecs(qint64(i) * 3700);
        e.width = 1440 + random.bounded(1440);
        e.height = 900 + random.bounded(3000);
        QStringList text;
        for (int w = 0; w < 60; ++w) text << words[random.bounded(words.size())];
        e.ocr = text.join(QLatin1Char(' '));
        e.tags = {words[random.bounded(words.size())], words[random.bounded(words.size())]};
        e.hash = QString::number(random.generate64(), 16).toUpper();
        e.digest = QStringLiteral("%1").arg(random.generate64(), 64, 16, QLatin1Char('0'));
        e.title = QStringLiteral("Screenshot %1").arg(i);
        e.titleOrigin = LibraryTitleOrigin::ocr;
        e.processing = LibraryProcessing::completed;
        if (i % 7 == 0) e.favorite = true;
        entries.push_back(e);
    }
    return entries;
}

QImage capture() {
    QImage image(2880, 1800, QImage::Format_RGB32);
    image.fill(QColor(246, 247, 249));
    QPainter p(&image);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 22));
    for (int y = 40; y < 1800; y += 44)
        p.drawText(40, y, QStringLiteral("Line %1: the quarterly numbers, an error log and some code").arg(y));
    p.fillRect(1900, 200, 800, 500, QColor(40, 110, 105));
    return image;
}

} // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSARON_RESOURCES", QByteArray(TESSARON_BUNDLE_DIR) + "/share/tessaron");
    QGuiApplication app(argc, argv);
    bool ok = true;
    QTemporaryDir dir;

    const LibraryEntries entries = makeEntries(10000);
    const QString folder = dir.path() + QStringLiteral("/library");
    {
        LibraryStore store(folder, tessaron::testing::testOcr());
        store.loadIndex();
        store.saveIndex(entries);
    }
    QFile indexFile(folder + QStringLiteral("/index.json"));
    indexFile.open(QIODevice::ReadOnly);
    const QByteArray indexBytes = indexFile.readAll();
    std::printf("index of 10,000 entries: %.1f MB\n", indexBytes.size() / 1e6);
    const double load = median(7, [&] {
        LibraryStore store(folder, tessaron::testing::testOcr());
        store.loadIndex();
    });
    const double parse = median(7, [&] { (void)QJsonDocument::fromJson(indexBytes).array().size(); });
    ok = report("load 10,000 entries", load, parse, 300) && ok;

    const double query = median(9, [&] {
        LibraryQueryCache cache(entries);
        (void)cache.result(QStringLiteral("invoice 报告"), false, LibraryFilter::all, false);
    });
    const double scan = median(9, [&] {
        int hits = 0;
        for (const LibraryEntry &e : entries)
            if (e.ocr.contains(QStringLiteral("invoice"), Qt::CaseInsensitive) &&
                e.ocr.contains(QStringLiteral("报告"), Qt::CaseInsensitive))
                ++hits;
        (void)hits;
    });
    ok = report("query over 10,000 entries", query, scan, 20) && ok;
    // The first query after launch builds every entry's search text.
    std::vector<double> firstTimes;
    for (int run = 0; run < 3; ++run) {
        const LibraryEntries fresh = makeEntries(10000);
        QElapsedTimer timer;
        timer.start();
        LibraryQueryCache cache(fresh);
        (void)cache.result(QStringLiteral("invoice 报告"), false, LibraryFilter::all, false);
        firstTimes.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(firstTimes.begin(), firstTimes.end());
    const double firstQuery = firstTimes[1];
    std::printf("first query after launch, 10,000 entries: %.1f ms (not a goal)\n", firstQuery);

    const QImage image = capture();
    int seed = 0;
    const double archive = median(5, [&] {
        QImage copy = image;
        copy.setPixel(seed % 2880, 0, qRgb(seed % 255, 0, 0)); // a new digest each time
        ++seed;
        LibraryStore store(dir.path() + QStringLiteral("/archive"), tessaron::testing::testOcr());
        store.addImage(copy);
    });
    const double save = median(5, [&] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    });
    ok = report("archive one 2880 x 1800 capture", archive, save, 250) && ok;
    return ok ? 0 : 1;
}
