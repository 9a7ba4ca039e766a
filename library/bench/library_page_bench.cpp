// The library page's speed goals beside a plain Qt peer, with the ratio:
//   first frame of the page over 10,000 entries (peer: a QListWidget of
//   10,000 titles shown and painted)                                <= 400 ms
//   a search update over them, from the end of the 180 ms typing pause to
//   the grid painted with the result (peer: the same texts scanned with
//   QString::contains)                                              <= 20 ms
#include "library/page/library_browsing_session.h"
#include "library/page/library_grid_view.h"
#include "library/page/library_page_view.h"
#include "library/store/library_store.h"
#include "library/page/library_preview_window.h"
#include "library/query/library_query.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

double median(int runs, const std::function<double()> &work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(work());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool report(const char *name, double ours, double peer, double budget) {
    const bool ok = ours <= budget;
    std::printf("%-36s ours %8.2f ms   peer %8.2f ms   ratio %6.2f   budget %6.0f ms   %s\n", name, ours, peer,
                ours / peer, budget, ok ? "ok" : "OVER BUDGET");
    return ok;
}

LibraryEntries makeEntries(int count) {
    QRandomGenerator random(11);
    static const QStringList words = {QStringLiteral("invoice"),  QStringLiteral("meeting"), QStringLiteral("error"),
                                      QStringLiteral("release"),  QStringLiteral("截图"),    QStringLiteral("报告"),
                                      QStringLiteral("terminal"), QStringLiteral("design"),  QStringLiteral("budget")};
    LibraryEntries entries;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        LibraryEntry e;
        e.id = QUuid::createUuid();
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        e.file = name + QStringLiteral(".png");
        e.thumb = name + QStringLiteral("@240.png");
        e.createdAt = start.addSecs(-qint64(i) * 1900);
        e.width = 1440 + random.bounded(1440);
        e.height = 900 + random.bounded(3000);
        QStringList text;
        for (int w = 0; w < 60; ++w) text << words[random.bounded(words.size())];
        e.ocr = text.join(QLatin1Char(' '));
        e.title = QStringLiteral("Screenshot %1").arg(i);
        e.hash = QStringLiteral("0");
        entries.push_back(e);
    }
    return entries;
}

// Counts the paints of a widget, so a measurement can end when the user
// sees the result rather than at a grab that paints it once more.
class PaintCounter : public QObject {
  public:
    PaintCounter() { clock.start(); }
    QElapsedTimer clock;
    int paints = 0;
    qint64 lastPaint = 0; // nanoseconds on `clock`
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastPaint = clock.nsecsElapsed();
        }
        return false;
    }
};

bool waitFor(const std::function<bool()> &condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSARON_RESOURCES", QByteArray(TESSARON_BUNDLE_DIR) + "/share/tessaron");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8() + "/config");
    qputenv("XDG_DATA_HOME", home.path().toUtf8() + "/data");
    QApplication app(argc, argv);
    bool ok = true;
    const LibraryEntries entries = makeEntries(10000);
    LibraryStore library(home.path() + QStringLiteral("/library"), tessaron::testing::testOcr());
    LibraryCombineLoader combine;

    // First frame: built, queried off the main thread, laid out and painted.
    const double first = median(5, [&] {
        QElapsedTimer clock;
        clock.start();
        LibraryPageOptions options;
        options.previewEntries = entries;
        options.directory = home.path(); // no thumbnail files: placeholders only
        LibraryPreviewController preview;
        LibraryPageView page(library, combine, LibraryPageServices{}, preview, options);
        page.resize(1200, 800);
        page.show();
        if (!waitFor([&] { return page.presentation().entries.size() == entries.size(); })) return 1e9;
        (void)page.grab();
        return clock.nsecsElapsed() / 1e6;
    });
    const double peerFirst = median(5, [&] {
        QElapsedTimer clock;
        clock.start();
        QListWidget list;
        list.setUniformItemSizes(true);
        for (const LibraryEntry &e : entries) list.addItem(e.displayTitle());
        list.resize(1200, 800);
        list.show();
        (void)list.grab();
        return clock.nsecsElapsed() / 1e6;
    });
    ok = report("page first frame, 10,000 entries", first, peerFirst, 400) && ok;

    // Search: from the end of the typing pause to the painted result.
    LibraryPageOptions options;
    options.previewEntries = entries;
    options.directory = home.path();
    LibraryPreviewController preview;
    LibraryPageView page(library, combine, LibraryPageServices{}, preview, options);
    page.resize(1200, 800);
    page.show();
    waitFor([&] { return page.presentation().entries.size() == entries.size(); });
    const QStringList queries = {QStringLiteral("invoice 报告"), QStringLiteral("meeting"),
                                 QStringLiteral("design budget"), QStringLiteral("terminal"),
                                 QStringLiteral("release error")};
    PaintCounter painted;
    page.gridView()->viewport()->installEventFilter(&painted);
    int turn = 0;
    const double search = median(9, [&] {
        const QString query = queries[turn++ % queries.size()];
        // Ends at the grid's first paint after the result reached the page,
        // which often comes in the same turn of the event loop.
        const qint64 start = painted.clock.nsecsElapsed();
        int before = -1;
        const QMetaObject::Connection arrived = QObject::connect(&page, &LibraryPageView::presentationChanged, [&] {
            if (before < 0 && page.searchCriteria().query == query &&
                page.presentation().entries.size() < entries.size())
                before = painted.paints;
        });
        page.session()->setQuery(query);
        const bool shown = waitFor([&] { return before >= 0 && painted.paints > before; });
        QObject::disconnect(arrived);
        if (!shown) return 1e9;
        const double total = (painted.lastPaint - start) / 1e6;
        page.session()->setQuery(QString());
        waitFor([&] { return page.presentation().entries.size() == entries.size(); });
        return total - 180;
    });
    const double scan = median(9, [&] {
        QElapsedTimer clock;
        clock.start();
        int hits = 0;
        for (const LibraryEntry &e : entries)
            if (e.ocr.contains(QStringLiteral("meeting"), Qt::CaseInsensitive)) ++hits;
        (void)hits;
        return clock.nsecsElapsed() / 1e6;
    });
    ok = report("search update, 10,000 entries", search, scan, 20) && ok;
    return ok ? 0 : 1;
}
