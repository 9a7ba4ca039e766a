// The quick search panel over 20,000 notes and 10,000 library pictures, as a
// user meets it: a fresh panel per showing (the hotkey), keys typed into its
// field, the list painted. Beside ripgrep over the same texts written as files.
//   first hits painted after the hotkey                       <= 50 ms
//   a keystroke's result painted after the 180 ms typing pause <= 30 ms,
//       also for one-letter queries
//   memory over 50 showings                                   flat (<= 5 % from the 10th to the 50th)
#include "quicksearch/quick_search_view.h"

#include "core/json_coding.h"
#include "quicksearch/quick_search_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace tessaron;

namespace {

constexpr int kNotes = 20000;
constexpr int kPictures = 10000;
constexpr int kShowings = 50;

QString sentence(QRandomGenerator &random, int words) {
    static const QStringList vocabulary = [] {
        QStringList list = {"harbour", "ledger", "orchard", "compass", "meridian", "quarry",  "tide",
                            "granite", "ember",  "saffron", "vellum",  "invoice",  "meeting", "budget",
                            "kernel",  "数据库", "会议",    "截图",    "café",     "Zürich"};
        static const char *syllables[] = {"ka",  "lo",  "mi", "tren", "sor", "vi",
                                          "pel", "dun", "ra", "zo",   "qua", "ber"};
        for (const char *a : syllables)
            for (const char *b : syllables)
                for (const char *c : syllables)
                    list << QString::fromLatin1(a) + QString::fromLatin1(b) + QString::fromLatin1(c);
        return list;
    }();
    QStringList out;
    for (int i = 0; i < words; ++i) out << vocabulary[random.bounded(vocabulary.size())];
    return out.join(QLatin1Char(' '));
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double residentMegabytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(::sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

// Counts the paints of the result list, so a figure ends when the user sees the hits.
class PaintWatch : public QObject {
  public:
    QElapsedTimer clock;
    int paints = 0;
    qint64 lastPaint = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastPaint = clock.nsecsElapsed();
        }
        return false;
    }
};

template <typename F> bool waitFor(F condition, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!condition()) QThread::usleep(100);
    }
    return condition();
}

double ripgrep(const QString &rg, const QStringList &arguments) {
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(rg, arguments);
    if (!process.waitForFinished(60000)) return -1;
    process.readAllStandardOutput();
    return double(clock.nsecsElapsed()) / 1e6;
}

struct Panel {
    std::unique_ptr<QWidget> window;
    QuickSearchView *view = nullptr;
    QListWidget *list = nullptr;
    QLineEdit *field = nullptr;
};

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QString folder = home.filePath(QStringLiteral("texts"));
    QDir().mkpath(folder);
    QRandomGenerator random(59);
    QList<KnowledgeDraft> drafts;
    for (int i = 0; i < kNotes; ++i) {
        KnowledgeDraft d(QUuid::createUuid(), 780000000.0 + i * 40,
                         sentence(random, 4) + QStringLiteral(" note %1").arg(i, 5, 10, QLatin1Char('0')), QString());
        d.text = sentence(random, 220);
        d.project = QStringLiteral("Project %1").arg(i % 40);
        d.recognition = KnowledgeDraft::Recognition::ready;
        drafts << d;
        QFile f(QStringLiteral("%1/note-%2.md").arg(folder).arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(("# " + d.title + "\n\n" + d.text + "\n").toUtf8());
    }
    auto pictures = std::make_shared<LibraryEntries>();
    for (int i = 0; i < kPictures; ++i) {
        LibraryEntry e;
        e.id = QUuid::createUuid();
        e.file = QStringLiteral("%1.png").arg(i);
        e.thumb = QStringLiteral("%1@240.png").arg(i);
        e.createdAt = core::fromReferenceSeconds(780000000.0 + i * 50);
        e.ocr = sentence(random, 60);
        e.tags = {QStringLiteral("screen"), QStringLiteral("tag%1").arg(i % 30)};
        if (i % 2) e.title = sentence(random, 4);
        pictures->push_back(e);
        QFile f(QStringLiteral("%1/picture-%2.txt").arg(folder).arg(i));
        f.open(QIODevice::WriteOnly);
        f.write((e.title.value_or(QString()) + "\n" + e.ocr + "\n").toUtf8());
    }
    // What the application keeps: the workspace's notes index, and the pictures
    // index that outlives the panel.
    const KnowledgeSearchIndex notes(drafts, true);
    auto cache = std::make_shared<QuickSearchImageCache>([pictures] { return *pictures; });
    const auto notesLoader = [notes] {
        return QtFuture::makeReadyFuture(QuickSearchModel::NotesLoad{notes, QString()});
    };

    // One showing: the controller's work for the hotkey, until the list shows hits.
    auto show = [&](double *firstHits, double *published = nullptr) {
        Panel panel;
        PaintWatch watch;
        watch.clock.start();
        panel.window = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        panel.window->setFixedSize(722, 462);
        auto *layout = new QVBoxLayout(panel.window.get());
        layout->setContentsMargins(1, 1, 1, 1);
        panel.view = new QuickSearchView(std::make_unique<QuickSearchModel>(
                                             notesLoader, [pictures] { return *pictures; }, nullptr, cache),
                                         panel.window.get());
        layout->addWidget(panel.view);
        panel.list = panel.view->findChild<QListWidget *>(QStringLiteral("quickSearch.list"));
        panel.field = panel.view->findChild<QLineEdit *>(QStringLiteral("quickSearch.field"));
        panel.list->viewport()->installEventFilter(&watch);
        const double built = double(watch.clock.nsecsElapsed()) / 1e6;
        panel.window->show();
        const double shown = double(watch.clock.nsecsElapsed()) / 1e6;
        panel.view->start();
        const double started = double(watch.clock.nsecsElapsed()) / 1e6;
        if (qEnvironmentVariableIsSet("QS_PROFILE"))
            std::printf("built %.1f shown %.1f started %.1f\n", built, shown, started);
        waitFor([&] { return !panel.view->model().hits().empty() && !panel.view->model().isBusy(); });
        if (published) *published = double(watch.clock.nsecsElapsed()) / 1e6;
        waitFor([&] { return watch.paints > 0; });
        // The paint that shows the hits.
        const int before = watch.paints;
        waitFor([&] { return watch.paints > before; }, 30);
        if (firstHits) *firstHits = double(watch.lastPaint) / 1e6;
        panel.list->viewport()->removeEventFilter(&watch);
        return panel;
    };

    if (qEnvironmentVariableIsSet("QS_PROFILE")) {
        QuickSearchImageIndex images(*pictures);
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            auto a = notes.search(QString(), std::nullopt, QString(), KnowledgeSearchIndex::Kind::all,
                                  KnowledgeSearchIndex::Order::relevance, {}, false);
            const double searchMs = double(t.nsecsElapsed()) / 1e6;
            t.restart();
            auto b = quickSearchResults(notes, images, QString(), QuickSearchScope::all, {}, 50);
            std::printf("notes.search %.1f ms (%lld), results %.1f ms (%zu)\n", searchMs, qint64(a.size()),
                        double(t.nsecsElapsed()) / 1e6, b.size());
            t.restart();
            auto c = quickSearchResults(notes, images, QStringLiteral("h"), QuickSearchScope::all, {}, 50);
            std::printf("results h %.1f ms (%zu)\n", double(t.nsecsElapsed()) / 1e6, c.size());
            t.restart();
            auto r1 = notes.rank(QStringLiteral("h"));
            const double n1 = double(t.nsecsElapsed()) / 1e6;
            t.restart();
            auto r2 = images.index.rank(QStringLiteral("h"));
            const double n2 = double(t.nsecsElapsed()) / 1e6;
            t.restart();
            sortHits(c);
            const double n3 = double(t.nsecsElapsed()) / 1e6;
            t.restart();
            for (auto &h : c) h.excerptMade = false;
            fillExcerpts(c, 0, 50, QStringLiteral("h"));
            std::printf("rank notes %.1f (%zu) pictures %.1f (%zu) sort %.1f excerpts %.1f\n", n1, r1.size(), n2,
                        r2.size(), n3, double(t.nsecsElapsed()) / 1e6);
        }
    }
    // Showings: the first hits and the memory.
    std::vector<double> firstHits;
    double firstMemory = 0, warmMemory = 0, lastMemory = 0;
    for (int showing = 0; showing < kShowings; ++showing) {
        double at = 0, published = 0;
        Panel panel = show(&at, &published);
        firstHits.push_back(at);
        if (showing < 3) std::printf("showing %d: published %.1f ms, painted %.1f ms\n", showing, published, at);
        panel.window.reset();
        QCoreApplication::processEvents();
        if (showing == 0) firstMemory = residentMegabytes();
        if (showing == 9) warmMemory = residentMegabytes();
        lastMemory = residentMegabytes();
        if (qEnvironmentVariableIsSet("QS_PROFILE") && showing % 5 == 4)
            std::printf("rss after %d: %.1f MB\n", showing + 1, lastMemory);
    }

    // Keystrokes in one showing: each query typed from an empty field, and a
    // word typed letter by letter.
    std::vector<double> keystrokes, oneLetter;
    {
        Panel panel = show(nullptr);
        PaintWatch watch;
        watch.clock.start();
        panel.list->viewport()->installEventFilter(&watch);
        auto type = [&](const QString &text, bool fresh) {
            if (fresh) panel.field->selectAll();
            const QChar c = text.back();
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            const qint64 typed = watch.clock.nsecsElapsed();
            QCoreApplication::sendEvent(panel.field, &press);
            QCoreApplication::sendEvent(panel.field, &release);
            QuickSearchModel &model = panel.view->model();
            waitFor([&] { return !model.isBusy(); });
            // Published now; on screen with the paint that follows, if the rows changed.
            qint64 shown = watch.clock.nsecsElapsed();
            const qint64 published = shown;
            const int before = watch.paints;
            if (waitFor([&] { return watch.paints > before; }, 30)) shown = watch.lastPaint;
            if (qEnvironmentVariableIsSet("QS_PROFILE"))
                std::printf("%s: published %.1f painted %.1f after the pause\n", qPrintable(text),
                            double(published - typed) / 1e6 - 180, double(shown - typed) / 1e6 - 180);
            return double(shown - typed) / 1e6 - QuickSearchModel::kDebounceMilliseconds;
        };
        for (const char *letter : {"h", "m", "k", "s", "t", "v", "q"})
            oneLetter.push_back(type(QString::fromLatin1(letter), true));
        for (int round = 0; round < 3; ++round) {
            panel.field->clear();
            QString word;
            for (QChar c : QStringLiteral("harbour")) {
                word += c;
                keystrokes.push_back(type(word, false));
            }
        }
    }

    const QString rg = QStandardPaths::findExecutable(QStringLiteral("rg"));
    std::vector<double> peerFirst, peerKey;
    if (!rg.isEmpty()) {
        for (int i = 0; i < 7; ++i) {
            // The first screenful of lines, and a search for the word.
            peerFirst.push_back(ripgrep(rg, {QStringLiteral("-m1"), QStringLiteral("--max-count=1"),
                                             QStringLiteral("-l"), QStringLiteral("note"), folder}));
            peerKey.push_back(ripgrep(
                rg, {QStringLiteral("-i"), QStringLiteral("-F"), QStringLiteral("-l"), QStringLiteral("h"), folder}));
        }
    }
    const double first = median(firstHits), key = median(keystrokes), letter = median(oneLetter);
    const double pf = median(peerFirst), pk = median(peerKey);
    std::printf("quick search over %d notes and %d pictures, %d showings\n", kNotes, kPictures, kShowings);
    std::printf("%-44s ours %8.2f ms   peer %8.2f ms   ratio %6.2f   budget 50 ms   %s\n",
                "first hits after the hotkey (median)", first, pf, pf > 0 ? first / pf : 0.0,
                first <= 50 ? "ok" : "OVER BUDGET");
    std::printf("%-44s ours %8.2f ms   peer %8.2f ms   ratio %6.2f   budget 30 ms   %s\n",
                "keystroke after the pause (median)", key, pk, pk > 0 ? key / pk : 0.0,
                key <= 30 ? "ok" : "OVER BUDGET");
    std::printf("%-44s ours %8.2f ms   peer %8.2f ms   ratio %6.2f   budget 30 ms   %s\n",
                "one-letter query after the pause (median)", letter, pk, pk > 0 ? letter / pk : 0.0,
                letter <= 30 ? "ok" : "OVER BUDGET");
    // The first showings fill the caches every later one reuses (fonts, glyphs,
    // the worker threads' heaps): flat means no growth from the tenth on.
    const double growth = warmMemory > 0 ? (lastMemory - warmMemory) / warmMemory : 0;
    std::printf("%-44s 1st %7.1f MB   10th %7.1f MB   %dth %7.1f MB   growth %5.1f %%   budget 5 %%   %s\n",
                "memory over the showings", firstMemory, warmMemory, kShowings, lastMemory, growth * 100,
                growth <= 0.05 ? "ok" : "OVER BUDGET");
    std::printf("pictures index built %d time(s) in %d showings\n", cache->builds(), kShowings + 1);
    if (rg.isEmpty()) std::printf("ripgrep not found: no peer figure\n");
    return 0;
}
