// The library page's state objects and the page itself, headless (offscreen).
#include "library/page/library_browsing_session.h"
#include "library/page/library_entry_model.h"
#include "library/page/library_grid_view.h"
#include "library/page/library_inspector.h"
#include "library/page/library_management.h"
#include "library/page/library_original_image.h"
#include "library/page/library_page_view.h"
#include "library/page/library_preview_window.h"
#include "library/page/library_recently_deleted_view.h"
#include "library/query/combined_image_document.h"
#include "library/store/library_store.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QPromise>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "tests/support/wait.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

template <typename F> bool eventually(F condition) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(10000));
}

LibraryEntry entry(int n, const QDateTime &at, qint64 w = 800, qint64 h = 600, const QString &ocr = {}) {
    LibraryEntry e;
    e.id = QUuid::createUuid();
    e.file = QStringLiteral("e%1.png").arg(n);
    e.thumb = QStringLiteral("e%1@240.png").arg(n);
    e.createdAt = at;
    e.width = w;
    e.height = h;
    e.ocr = ocr;
    e.hash = QStringLiteral("0");
    return e;
}

// Library service stand-in: records calls and completes when told to.
struct FakeService {
    std::vector<LibraryEntries> removed, restored;
    std::vector<std::pair<LibraryEntries, bool>> favorites;
    std::vector<LibraryManagement::Completion> pending;
    LibraryEntries deleted;

    LibraryManagement::Operations operations() {
        LibraryManagement::Operations ops;
        ops.remove = [this](const LibraryEntries &e, LibraryManagement::Completion c) {
            removed.push_back(e);
            pending.push_back(std::move(c));
        };
        ops.restore = [this](const LibraryEntries &e, LibraryManagement::Completion c) {
            restored.push_back(e);
            pending.push_back(std::move(c));
        };
        ops.favorite = [this](const LibraryEntries &e, bool v, LibraryManagement::Completion c) {
            favorites.push_back({e, v});
            pending.push_back(std::move(c));
        };
        ops.deletedSnapshot = [this](const LibraryEntries &) { return deleted; };
        return ops;
    }
    void complete(bool ok) {
        auto c = std::move(pending.front());
        pending.erase(pending.begin());
        c(ok);
    }
};

} // namespace

TEST(LibraryBrowsingSessionTest, SelectRevealAndSearchReplaceTheRightState) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    LibraryBrowsingSession fresh;
    EXPECT_TRUE(fresh.selection().ids.isEmpty());
    LibraryBrowsingSession session(a);
    EXPECT_EQ(session.selection().ids, QSet<QUuid>{a});
    EXPECT_EQ(session.selection().anchor, a);

    session.setQuery(QStringLiteral("invoice"));
    session.setFavoritesOnly(true);
    session.setFilter(LibraryFilter::unread);
    session.setOldest(true);
    session.reveal(b);
    EXPECT_TRUE(session.query().isEmpty());
    EXPECT_FALSE(session.favoritesOnly());
    EXPECT_EQ(session.filter(), LibraryFilter::all);
    EXPECT_TRUE(session.oldest()); // the order is the user's
    EXPECT_EQ(session.selection(), (LibrarySelection{{b}, b, b}));

    session.searchFor(QStringLiteral("receipt"));
    EXPECT_EQ(session.query(), QStringLiteral("receipt"));
    EXPECT_EQ(session.selection(), LibrarySelection{});

    EXPECT_EQ(libraryBrowsingSession(&session, a), &session);
    std::unique_ptr<LibraryBrowsingSession> made(libraryBrowsingSession(nullptr, a));
    EXPECT_EQ(made->selection().focus, a);
}

// Combining takes the pictures in the order they were picked; those
// selected otherwise (select all) follow in display order.
TEST(LibrarySelectionTest, PickedOrderFollowsTheClicks) {
    LibraryEntries entries;
    std::vector<QUuid> order;
    for (int i = 0; i < 5; ++i) {
        LibraryEntry e;
        e.id = QUuid::createUuid();
        e.file = QStringLiteral("%1.png").arg(i);
        entries.push_back(e);
        order.push_back(e.id);
    }
    auto files = [&](const LibrarySelection &s) {
        QStringList out;
        for (const LibraryEntry &e : s.entriesInPickedOrder(entries)) out << e.file;
        return out.join(QLatin1Char(' '));
    };
    struct Click {
        int index;
        bool toggle, extend;
    };
    const struct {
        std::vector<Click> clicks;
        const char *picked;
    } cases[] = {
        {{{3, false, false}, {0, true, false}, {4, true, false}}, "3.png 0.png 4.png"},
        {{{3, false, false}, {0, true, false}, {3, true, false}, {3, true, false}}, "0.png 3.png"},
        {{{4, false, false}, {1, false, true}}, "4.png 3.png 2.png 1.png"},
        {{{1, false, false}, {3, false, true}, {0, true, false}}, "1.png 2.png 3.png 0.png"},
    };
    for (const auto &c : cases) {
        LibrarySelection s;
        for (const Click &k : c.clicks) s.click(order[size_t(k.index)], order, k.toggle, k.extend);
        EXPECT_EQ(files(s), QLatin1String(c.picked));
        // Other commands keep the display order.
        EXPECT_EQ(s.selectedEntries(entries, std::nullopt).front().id, [&] {
            for (const QUuid &id : order)
                if (s.ids.contains(id)) return id;
            return QUuid();
        }());
    }
    LibrarySelection all;
    all.click(order[4], order, false, false);
    for (const QUuid &id : order) all.ids.insert(id);
    EXPECT_EQ(files(all), QStringLiteral("4.png 0.png 1.png 2.png 3.png"));
}

TEST(LibraryManagementTest, DeletesWithConfirmationAndOneLevelOfUndo) {
    FakeService service;
    LibraryManagement management(service.operations());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const LibraryEntry one = entry(1, now), two = entry(2, now), three = entry(3, now);

    // One entry goes at once.
    management.requestDelete({one});
    ASSERT_EQ(service.removed.size(), 1u);
    EXPECT_TRUE(management.busy());
    service.deleted = {one};
    service.complete(true);
    EXPECT_FALSE(management.busy());
    EXPECT_EQ(management.undoEntries().size(), 1u);

    // Several ask first; cancelling deletes nothing; a new request has a new id.
    management.requestDelete({two, three});
    ASSERT_TRUE(management.showingDeleteConfirmation());
    const QUuid firstRequest = management.deletion()->id;
    management.requestDelete({one}); // ignored while confirming
    management.cancelDelete();
    EXPECT_FALSE(management.deletion());
    EXPECT_EQ(service.removed.size(), 1u);
    management.requestDelete({two, three});
    EXPECT_NE(management.deletion()->id, firstRequest);

    // Confirming replaces the undo list with the new batch.
    management.confirmDelete();
    service.deleted = {two, three};
    service.complete(true);
    EXPECT_EQ(management.undoEntries().size(), 2u);

    // A failed deletion keeps the undo list of the one before.
    management.requestDelete({one});
    service.complete(false);
    EXPECT_EQ(management.undoEntries().size(), 2u);

    // Undo restores the batch; a click on delete meanwhile does nothing; a
    // second undo does nothing.
    management.undoDelete();
    management.requestDelete({one});
    EXPECT_EQ(service.removed.size(), 3u);
    service.complete(true);
    EXPECT_TRUE(management.undoEntries().empty());
    management.undoDelete();
    EXPECT_EQ(service.restored.size(), 1u);
    EXPECT_EQ(service.restored.front().size(), 2u);
}

// Entries restored from the trash by another road leave the undo offer; the
// offer goes when none is left in the trash.
TEST(LibraryManagementTest, TheUndoOfferFollowsWhatIsStillInTheTrash) {
    FakeService service;
    LibraryManagement management(service.operations());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const LibraryEntry one = entry(1, now), two = entry(2, now);
    management.requestDelete({one, two});
    management.confirmDelete();
    service.deleted = {one, two};
    service.complete(true);
    ASSERT_EQ(management.undoEntries().size(), 2u);
    struct Row {
        LibraryEntries stillDeleted;
        std::size_t offered;
    };
    for (const Row &row : {Row{{one, two}, 2u}, Row{{two}, 1u}, Row{{}, 0u}}) {
        service.deleted = row.stillDeleted;
        management.refreshUndo();
        EXPECT_EQ(management.undoEntries().size(), row.offered);
    }
    EXPECT_TRUE(service.restored.empty()); // nothing restored by the offer itself
}

TEST(LibraryManagementTest, FavouritesAndRefusedRequests) {
    FakeService service;
    LibraryManagement management(service.operations());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    LibraryEntry fav1 = entry(1, now), fav2 = entry(2, now), plain = entry(3, now);
    fav1.favorite = true;
    fav2.favorite = true;

    management.toggleFavorite({fav1, fav2, plain});
    service.complete(true);
    management.toggleFavorite({fav1, fav2});
    service.complete(false); // the outcome does not matter to the busy flag
    ASSERT_EQ(service.favorites.size(), 2u);
    EXPECT_TRUE(service.favorites[0].second);
    EXPECT_FALSE(service.favorites[1].second);
    EXPECT_FALSE(management.busy());

    LibraryEntry deleted = entry(4, now), moving = entry(5, now);
    deleted.deletedAt = now;
    moving.vaultTransferID = QUuid::createUuid();
    for (const LibraryEntries &refused : std::vector<LibraryEntries>{{}, {plain, deleted}, {moving}}) {
        EXPECT_FALSE(LibraryManagement::canManage(refused));
        management.requestDelete(refused);
        management.toggleFavorite(refused);
    }
    EXPECT_EQ(service.removed.size(), 0u);
    EXPECT_EQ(service.favorites.size(), 2u);

    // A completion after the object went does nothing.
    auto gone = std::make_unique<LibraryManagement>(service.operations());
    gone->requestDelete({plain});
    gone.reset();
    service.complete(true);
}

TEST(LibraryPreviewModelTest, PagesWithinBoundsAndDropsStaleImages) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const LibraryEntries entries = {entry(1, now), entry(2, now, 100, 201), entry(3, now, 100, 200)};
    EXPECT_EQ(LibraryPreviewModel::create(entries, QUuid::createUuid()), nullptr);
    auto model = LibraryPreviewModel::create(entries, entries[0].id);
    ASSERT_TRUE(model);

    std::vector<std::shared_ptr<QPromise<QImage>>> promises;
    model->loadImage = [&](const LibraryEntry &) {
        auto promise = std::make_shared<QPromise<QImage>>();
        promise->start();
        promises.push_back(promise);
        return promise->future();
    };
    std::vector<QUuid> selected;
    model->onSelect = [&](const LibraryEntry &e) { selected.push_back(e.id); };

    model->step(-1); // nothing before the first
    EXPECT_TRUE(selected.empty());
    model->load();
    model->step(1);
    model->step(1);
    model->step(1); // nothing after the last
    EXPECT_EQ(selected, (std::vector<QUuid>{entries[1].id, entries[2].id}));
    ASSERT_EQ(promises.size(), 3u);

    // The first decode finishing late never replaces the last one's.
    QImage late(10, 10, QImage::Format_RGB32), current(20, 20, QImage::Format_RGB32);
    promises[2]->addResult(current);
    promises[2]->finish();
    promises[0]->addResult(late);
    promises[0]->finish();
    ASSERT_TRUE(eventually([&] { return !model->loading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->image().size(), QSize(20, 20));

    // A missing original shows the message; zoom labels follow the mode.
    model->load();
    promises.back()->addResult(QImage());
    promises.back()->finish();
    ASSERT_TRUE(eventually([&] { return !model->error().isEmpty(); }));
    EXPECT_TRUE(model->image().isNull());
    model->setViewport(ImageBoardViewport::scaled(1.0));
    EXPECT_EQ(model->zoomLabel(), QStringLiteral("100%"));
    model->setViewport(ImageBoardViewport::scaled(0.125));
    EXPECT_EQ(model->zoomLabel(), QStringLiteral("13%"));
    model->setViewport(ImageBoardViewport::width());
    EXPECT_EQ(model->zoomLabel(), L10n::image(ImageUIKey::zoom_fitWidth));
    for (auto &p : promises)
        if (!p->future().isFinished()) p->finish();
}

TEST(LibraryPreviewWindowTest, MissingOriginalOffersReloadAndEscapeCloses) {
    // Entries whose files are not in the library: every load fails.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const LibraryEntries entries = {entry(1, now), entry(2, now)};
    LibraryPreviewController preview;
    std::vector<QUuid> selected;
    preview.show(
        entries, entries[1].id, [&](const QUuid &id) { selected.push_back(id); }, {}, nullptr);
    ASSERT_TRUE(preview.isVisible());
    EXPECT_EQ(selected, std::vector<QUuid>{entries[1].id});
    QPushButton *reload = nullptr;
    for (QPushButton *b : preview.findChildren<QPushButton *>())
        if (b->text() == L10n::image(ImageUIKey::preview_reload)) reload = b;
    ASSERT_TRUE(reload);
    ASSERT_TRUE(eventually([&] { return reload->isVisible(); }));
    // Escape closes the window wherever the focus is, here on the reload button.
    preview.activateWindow();
    QApplication::setActiveWindow(&preview);
    reload->setFocus();
    QTest::keyClick(reload, Qt::Key_Escape);
    EXPECT_FALSE(preview.isVisible());
}

TEST(LibraryPageGeometryTest, ColumnsPinSizesAndSceneHints) {
    struct Case {
        double width, tile;
        int columns;
    };
    for (const Case &c : {Case{600, 190, 2}, Case{600, 260, 2}, Case{250, 190, 1}, Case{1200, 150, 7},
                          Case{600, -10, 1}, Case{600, std::numeric_limits<double>::quiet_NaN(), 1}})
        EXPECT_EQ(LibraryGridView::columns(c.width, c.tile), c.columns) << c.width << " " << c.tile;

    EXPECT_EQ(pinnedImageSize({4000, 1000}, {1440, 875}), QSize(1008, 252));
    EXPECT_EQ(pinnedImageSize({200, 100}, {1440, 875}), QSize(200, 100));
    EXPECT_EQ(pinnedImageSize({0, 100}, {1440, 875}), QSize(0, 0));

    const QString filler(130, QLatin1Char('a'));
    struct Hint {
        QString text, key;
    };
    for (const Hint &h :
         {Hint{QStringLiteral("Traceback (most recent call last)"), QStringLiteral("ai.scene.technical")},
          Hint{QStringLiteral("ERROR: disk full"), QStringLiteral("ai.scene.technical")},
          Hint{QStringLiteral("fatal [x]"), QStringLiteral("ai.scene.technical")},
          Hint{QStringLiteral("two errors: none"), QStringLiteral("ai.scene.general")},
          Hint{QString(119, QLatin1Char('b')), QStringLiteral("ai.scene.general")},
          Hint{QString(120, QLatin1Char('b')), QStringLiteral("ai.scene.article")},
          Hint{QString(8000, QLatin1Char('c')) + QStringLiteral(" Traceback"), QStringLiteral("ai.scene.article")}})
        EXPECT_EQ(LibraryInspector::sceneHintKey(h.text), h.key) << h.text.left(40).toStdString();
    EXPECT_EQ(LibraryInspector::normalizedTitle(QStringLiteral("  two\n\twords ")), QStringLiteral("two words"));
    EXPECT_TRUE(LibraryInspector::normalizedTitle(QStringLiteral(" \n ")).isEmpty());
    EXPECT_EQ(LibraryInspector::normalizedTitle(QString(200, QLatin1Char('x'))).size(), 120);
}

TEST(CombinedImageDocumentTest, StacksPiecesInOrderWithFreshIds) {
    std::vector<std::pair<QImage, QString>> images;
    for (QSize s : {QSize(1200, 800), QSize(1200, 3000), QSize(600, 400)}) {
        QImage image(s, QImage::Format_RGB32);
        image.fill(Qt::red);
        images.emplace_back(image, QStringLiteral("%1.png").arg(s.height()));
    }
    const auto [document, map] = makeCombinedImageDocument(images);
    ASSERT_EQ(document.pieces.size(), 3u);
    EXPECT_EQ(document.pieces[1].logicalSize, QSizeF(1200, 3000));
    EXPECT_EQ(document.pieces[2].source, QStringLiteral("400.png"));
    EXPECT_EQ(map.size(), 3);
    EXPECT_EQ(document.collageMode, QStringLiteral("stitch"));
    const auto again = makeCombinedImageDocument(images);
    EXPECT_NE(again.first.id, document.id);
    EXPECT_NE(again.first.pieces[0].id, document.pieces[0].id);

    const QImage rendered = renderCombinedImage(document, map);
    EXPECT_EQ(rendered.size(), QSize(1200 + 24, 800 + 3000 + 400 + 2 * 12 + 24));
    EXPECT_EQ(rendered.pixel(5, 5), qRgb(240, 242, 247));
    EXPECT_EQ(QColor(rendered.pixel(12 + 600, 12 + 10)), QColor(Qt::red));
    EXPECT_TRUE(renderCombinedImage({}, {}).isNull());
}

class LibraryPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QDateTime today(QDate::currentDate(), QTime(15, 0));
        const QDateTime yesterday(QDate::currentDate().addDays(-1), QTime(23, 59));
        // Display order: a, b, c (today), d, e (yesterday).
        a = entry(1, today, 800, 600, QStringLiteral("invoice total"));
        b = entry(2, today.addSecs(-60), 100, 201);
        c = entry(3, today.addSecs(-120), 800, 600, QStringLiteral("meeting notes"));
        d = entry(4, yesterday, 800, 600, QStringLiteral("invoice draft"));
        e = entry(5, yesterday.addSecs(-60));
        b.favorite = true;
        management = new LibraryManagement(service.operations());
        LibraryPageOptions options;
        options.previewEntries = LibraryEntries{e, c, a, d, b};
        options.management = management;
        options.directory = QDir::tempPath() + QStringLiteral("/tessaron-no-library");
        page = std::make_unique<LibraryPageView>(library, combine, LibraryPageServices{}, preview, options);
        management->setParent(page.get());
        page->resize(1000, 700);
        page->show();
        ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 5; }));
        page->gridView()->setTileWidth(190);
    }
    void TearDown() override { page.reset(); }

    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, k, mods);
        QApplication::sendEvent(page->gridView(), &event);
    }
    std::vector<QUuid> ids(const LibraryEntries &list) {
        std::vector<QUuid> out;
        for (const LibraryEntry &x : list) out.push_back(x.id);
        return out;
    }

    FakeService service;
    LibraryManagement *management = nullptr;
    QTemporaryDir libraryFolder; // the entries are the page's preview: nothing is read from it
    LibraryStore library{libraryFolder.path(), tessaron::testing::testOcr()};
    LibraryCombineLoader combine;
    LibraryPreviewController preview;
    std::unique_ptr<LibraryPageView> page;
    LibraryEntry a, b, c, d, e;
};

TEST_F(LibraryPageTest, ShowsDaysInOrderAndSearchesNarrowTheSelection) {
    ASSERT_EQ(page->presentation().sections.size(), 2u);
    EXPECT_EQ(ids(page->presentation().entries), (std::vector<QUuid>{a.id, b.id, c.id, d.id, e.id}));

    page->choose(a, Qt::NoModifier);
    page->choose(d, Qt::ControlModifier);
    EXPECT_EQ(page->selectedEntries().size(), 2u);

    page->session()->setQuery(QStringLiteral("MEETING"));
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 1; }));
    EXPECT_TRUE(page->selectedEntries().empty()); // both selected entries are hidden

    page->session()->setQuery(QStringLiteral("invoice"));
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 2; }));
    page->selectAll();
    EXPECT_EQ(ids(page->selectedEntries()), (std::vector<QUuid>{a.id, d.id}));
    page->session()->setQuery(QStringLiteral("draft"));
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 1; }));
    EXPECT_EQ(page->session()->selection(), (LibrarySelection{{d.id}, d.id, d.id}));

    page->session()->setQuery(QStringLiteral("nothing-like-this"));
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.empty(); }));
    page->session()->setQuery(QString());
    page->session()->setFavoritesOnly(true);
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 1; }));
    page->session()->setFavoritesOnly(false);
    page->session()->setFilter(LibraryFilter::longImage);
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 1; }));
    EXPECT_EQ(page->presentation().entries.front().id, b.id);
}

TEST_F(LibraryPageTest, SearchFieldFocusAndClearing) {
    page->activateWindow();
    QApplication::setActiveWindow(page.get());
    auto *field = page->findChild<QLineEdit *>(QStringLiteral("library.search"));
    auto *glass = page->findChild<QToolButton *>(QStringLiteral("library.searchGlass"));
    ASSERT_TRUE(field && glass);
    // Every way into the field: the magnifying glass, the find shortcut, the clear button.
    const std::vector<std::pair<const char *, std::function<void()>>> ways = {
        {"glass", [&] { QTest::mouseClick(glass, Qt::LeftButton); }},
        {"find shortcut", [&] { QTest::keyClick(page->gridView(), Qt::Key_F, Qt::ControlModifier); }},
        {"clear",
         [&] {
             QTest::keyClicks(field, QStringLiteral("inv"));
             QToolButton *clear = nullptr;
             for (QToolButton *b : page->findChildren<QToolButton *>())
                 if (b->isVisible() && b->toolTip() == L10n::image(ImageUIKey::library_clearSearch)) clear = b;
             ASSERT_TRUE(clear);
             page->gridView()->setFocus();
             QTest::mouseClick(clear, Qt::LeftButton);
             EXPECT_TRUE(page->session()->query().isEmpty());
             EXPECT_FALSE(clear->isVisible());
         }},
    };
    for (const auto &[name, way] : ways) {
        page->gridView()->setFocus();
        ASSERT_TRUE(page->gridView()->hasFocus()) << name;
        way();
        EXPECT_TRUE(field->hasFocus()) << name;
    }
}

TEST_F(LibraryPageTest, KeyboardMovesExtendsSelectsAllAndDeletes) {
    const int columns = page->gridView()->columns(); // from the measured width
    ASSERT_GE(columns, 1);

    key(Qt::Key_Right); // no focus: the first entry
    EXPECT_EQ(page->session()->selection().focus, a.id);
    key(Qt::Key_Right);
    EXPECT_EQ(page->session()->selection().focus, b.id);
    // Rows never span days: with three or more columns today is one row and
    // down lands in yesterday's, in the same column.
    key(Qt::Key_Down);
    EXPECT_EQ(page->session()->selection().focus, columns >= 3 ? e.id : c.id);
    const QUuid anchor = *page->session()->selection().focus; // a plain arrow anchors its target
    key(Qt::Key_Left, Qt::ShiftModifier);                     // extends from there
    EXPECT_EQ(page->session()->selection().ids.size(), 2);
    EXPECT_EQ(page->session()->selection().anchor, anchor);

    key(Qt::Key_A); // the letter alone does nothing
    EXPECT_LT(page->session()->selection().ids.size(), 5);
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(page->session()->selection().ids.size(), 5);
    EXPECT_EQ(page->session()->selection().focus, a.id);

    // Delete asks first for several; escape clears everything.
    key(Qt::Key_Backspace);
    EXPECT_TRUE(management->showingDeleteConfirmation());
    management->cancelDelete();
    key(Qt::Key_Escape);
    EXPECT_TRUE(page->session()->selection().ids.isEmpty());

    // One entry goes at once; the undo bar's undo restores what was deleted.
    page->choose(c, Qt::NoModifier);
    key(Qt::Key_Delete);
    ASSERT_EQ(service.removed.size(), 1u);
    EXPECT_EQ(service.removed.front().front().id, c.id);
    LibraryEntry gone = c;
    gone.deletedAt = QDateTime::currentDateTimeUtc();
    service.deleted = {gone};
    service.complete(true);
    management->undoDelete();
    ASSERT_EQ(service.restored.size(), 1u);
    EXPECT_EQ(service.restored.front().front().deletedAt, gone.deletedAt);
}

namespace {

// A paint device that keeps the texts drawn on it and nothing else.
class TextRecorder : public QPaintDevice {
  public:
    QStringList texts;
    QPaintEngine *paintEngine() const override { return &engine_; }

  protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 2000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

  private:
    class Engine : public QPaintEngine {
      public:
        explicit Engine(TextRecorder &owner) : owner_(owner) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &, const QTextItem &item) override { owner_.texts << item.text(); }
        Type type() const override { return User; }

      private:
        TextRecorder &owner_;
    };
    mutable Engine engine_{*this};
};

// The texts the grid's delegate paints into the cell of `entry` at the cell size the grid lays out.
QStringList paintedTexts(LibraryPageView &page, const LibraryEntry &entry) {
    LibraryGridView *grid = page.gridView();
    auto *model = static_cast<LibraryEntryModel *>(grid->model());
    for (int row = 0; row < model->rowCount(); ++row) {
        const LibraryEntry *shown = model->entryAt(row);
        if (!shown || shown->id != entry.id) continue;
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(0, 0), grid->visualRect(model->index(row, 0)).size());
        TextRecorder recorder;
        QPainter painter(&recorder);
        grid->itemDelegate()->paint(&painter, option, model->index(row, 0));
        painter.end();
        return recorder.texts;
    }
    return {};
}

} // namespace

// Rows and cards are as tall as their fonts need: the list row keeps the start
// of the recognised text under the title, size and tag lines.
TEST_F(LibraryPageTest, TilesAreTallEnoughForEveryLine) {
    LibraryEntry tagged = c;
    tagged.tagProcessing = LibraryTagStatus::waiting;
    ASSERT_TRUE(tagged.tagStatusText().has_value());
    LibraryPageOptions options;
    options.previewEntries = LibraryEntries{a, tagged};
    options.directory = QDir::tempPath() + QStringLiteral("/tessaron-no-library");
    QTemporaryDir folder;
    LibraryStore library(folder.path(), tessaron::testing::testOcr());
    LibraryCombineLoader combine;
    LibraryPreviewController preview;
    LibraryPageView view(library, combine, LibraryPageServices{}, preview, options);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(eventually([&] { return view.presentation().entries.size() == 2; }));
    for (bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "grid");
        view.setListMode(list);
        ASSERT_TRUE(eventually([&] { return view.gridView()->listMode() == list; }));
        QCoreApplication::processEvents();
        const QStringList plain = paintedTexts(view, a);
        const QStringList full = paintedTexts(view, tagged);
        ASSERT_FALSE(plain.isEmpty());
        ASSERT_FALSE(full.isEmpty());
        EXPECT_TRUE(full.contains(*tagged.tagStatusText())) << full.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(plain.contains(a.ocr), list) << plain.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(full.contains(tagged.ocr), list) << full.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(LibraryPageTest, ContextMenuActsOnTheClickedEntryOrTheSelection) {
    page->choose(a, Qt::NoModifier);
    page->choose(b, Qt::ControlModifier);
    page->choose(c, Qt::ControlModifier);
    // Tiles tell assistive technology whether they are selected.
    const auto *rows = static_cast<const LibraryEntryModel *>(page->gridView()->model());
    for (const auto &[id, selected] : {std::pair{b.id, true}, std::pair{d.id, false}}) {
        const QModelIndex tile = rows->indexOf(id);
        EXPECT_EQ(tile.data(Qt::AccessibleDescriptionRole).toString(),
                  L10n::image(selected ? ImageUIKey::selection_selected : ImageUIKey::selection_notSelected));
        EXPECT_EQ(tile.data(Qt::ToolTipRole).toString(), L10n::image(ImageUIKey::library_itemHint));
    }
    EXPECT_FALSE(rows->index(rows->headerRow(0)).data(Qt::ToolTipRole).isValid());
    std::unique_ptr<QMenu> outside(page->contextMenu(d, nullptr));
    std::unique_ptr<QMenu> inside(page->contextMenu(b, nullptr));
    // The single-entry menu is long; the selection menu opens with its count.
    EXPECT_GT(outside->actions().size(), 10);
    ASSERT_FALSE(inside->actions().isEmpty());
    EXPECT_FALSE(inside->actions().front()->isEnabled());
    EXPECT_TRUE(inside->actions().front()->text().contains(QStringLiteral("3")));

    // Combine mode: plain clicks toggle.
    page->setCombining(true);
    page->choose(a, Qt::NoModifier);
    EXPECT_EQ(page->session()->selection().ids.size(), 2);
    page->setCombining(false);
}

TEST(LibraryRecentlyDeletedTest, RowsShowTextOrSizeAndTheTrashAsksFirst) {
    LibraryEntry withText = entry(1, QDateTime::currentDateTimeUtc(), 10, 20, QString(80, QLatin1Char('t')));
    LibraryEntry without = entry(2, QDateTime::currentDateTimeUtc(), 640, 480);
    // Fifty characters and a mark that the text goes on; a cut never splits a character.
    EXPECT_EQ(LibraryRecentlyDeletedView::firstLine(withText), QString(50, QLatin1Char('t')) + QChar(0x2026));
    LibraryEntry accented = withText;
    accented.ocr = QString(47, QLatin1Char('x')) + QStringLiteral("café au lait");
    EXPECT_EQ(LibraryRecentlyDeletedView::firstLine(accented),
              QString(47, QLatin1Char('x')) + QStringLiteral("caf") + QChar(0x2026));
    accented.ocr = QString(46, QLatin1Char('x')) + QStringLiteral("café au lait");
    EXPECT_EQ(LibraryRecentlyDeletedView::firstLine(accented),
              QString(46, QLatin1Char('x')) + QStringLiteral("café") + QChar(0x2026));
    EXPECT_TRUE(LibraryRecentlyDeletedView::firstLine(without).contains(QStringLiteral("640")));
    QTemporaryDir folder;
    LibraryStore library(folder.path(), tessaron::testing::testOcr());
    LibraryRecentlyDeletedView view(library, {withText, without}, folder.path());
    view.show();
    ASSERT_EQ(view.list()->model()->rowCount(), 2);

    // The second row's trash button asks about that one entry; cancelling keeps it.
    const QRect row = view.list()->visualRect(view.list()->model()->index(1, 0));
    const QRect trash = LibraryRecentlyDeletedView::buttonRect(row, LibraryRecentlyDeletedView::RowButton::remove);
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, trash.center());
    QMessageBox *alert = nullptr;
    ASSERT_TRUE(eventually([&] { return (alert = view.findChild<QMessageBox *>()) != nullptr; }));
    EXPECT_TRUE(alert->text().contains(QStringLiteral("1")));
    alert->reject();
    EXPECT_EQ(view.entries().size(), 2u);

    view.setEntries({});
    EXPECT_EQ(view.list()->model()->rowCount(), 0);
}

TEST(LibraryWatermarkTest, SwitchesTheShownTextAndListsRemovedLines) {
    LibraryEntry e = entry(1, QDateTime::currentDateTimeUtc());
    e.ocrOriginal = QStringLiteral("invoice total\nCONFIDENTIAL");
    e.ocrCleaned = QStringLiteral("invoice total");
    e.ocr = *e.ocrCleaned;
    QStringList lines;
    for (int i = 39; i >= 0; --i) lines << QStringLiteral("mark %1").arg(i, 2, 10, QLatin1Char('0'));
    lines << QStringLiteral("mark 05"); // a duplicate: counted, listed once
    e.ocrWatermarkLines = lines;
    ASSERT_TRUE(e.hasFilteredWatermarkLines());

    const QStringList shown = LibraryInspector::removedWatermarkLines(e).split(QLatin1Char('\n'));
    ASSERT_EQ(shown.size(), 30);
    EXPECT_EQ(shown.front(), QStringLiteral("mark 00"));
    EXPECT_EQ(shown.back(), QStringLiteral("mark 29"));

    LibraryEntry unfiltered = e;
    unfiltered.applyWatermarkFiltering(false);
    EXPECT_EQ(unfiltered.ocr, *e.ocrOriginal);
    EXPECT_EQ(unfiltered.ocrWatermarkFiltering, false);
    EXPECT_FALSE(unfiltered.hasFilteredWatermarkLines());
    EXPECT_FALSE(unfiltered.tags.isEmpty());
    LibraryEntry refiltered = unfiltered;
    refiltered.applyWatermarkFiltering(true);
    EXPECT_EQ(refiltered.ocr, *e.ocrCleaned);
    EXPECT_TRUE(refiltered.hasFilteredWatermarkLines());
    LibraryEntry partial = e;
    partial.ocrCleaned.reset();
    partial.applyWatermarkFiltering(false);
    EXPECT_EQ(partial, [&] {
        LibraryEntry same = e;
        same.ocrCleaned.reset();
        return same;
    }());

    // The notice: the count includes duplicates; the switch names the other form.
    QTemporaryDir folder;
    LibraryStore library(folder.path(), tessaron::testing::testOcr());
    LibraryInspector inspector(library, LibraryPageServices{}, folder.path());
    const auto button = [&](ImageUIKey key) -> QPushButton * {
        for (QPushButton *b : inspector.findChildren<QPushButton *>())
            if (b->text() == L10n::image(key) && b->isVisibleTo(&inspector)) return b;
        return nullptr;
    };
    inspector.setEntry(e);
    EXPECT_NE(button(ImageUIKey::ocr_restore), nullptr);
    EXPECT_NE(button(ImageUIKey::ocr_compare), nullptr);
    bool counted = false;
    for (QLabel *label : inspector.findChildren<QLabel *>())
        counted |= label->text() == L10n::image(ImageUIKey::ocr_filteredCount, {QStringLiteral("41")});
    EXPECT_TRUE(counted);
    inspector.setWatermarkComparison(true);
    EXPECT_NE(button(ImageUIKey::ocr_hideComparison), nullptr);
    inspector.setEntry(unfiltered);
    EXPECT_NE(button(ImageUIKey::ocr_filtered), nullptr);
    e.processing = LibraryProcessing::recognizing;
    inspector.setEntry(e);
    ASSERT_NE(button(ImageUIKey::ocr_restore), nullptr);
    EXPECT_FALSE(button(ImageUIKey::ocr_restore)->isEnabled());
}

// An index that cannot be read is not an empty library: the page says the
// library could not be loaded, why, and offers to look at the folder or load again.
TEST(LibraryLoadFailureTest, PageSaysTheLibraryCouldNotBeReadAndLoadsAgain) {
    QTemporaryDir temporary;
    const QString folder = temporary.filePath(QStringLiteral("library"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write(LibraryStore::indexName(), "[{\"id\": 12");
    write(LibraryStore::backupName(), "not an index");
    // The failure's alert is answered as a user would.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) box->accept();
    });
    answer.start(50);

    LibraryStore library(folder, tessaron::testing::testOcr());
    LibraryCombineLoader combine;
    LibraryPreviewController preview;
    LibraryPageView page{library, combine, LibraryPageServices{}, preview};
    page.resize(900, 600);
    page.show();
    library.loadInBackground();
    ASSERT_TRUE(eventually([&] { return page.emptyTitle() == L10n::image(ImageUIKey::library_loadFailed); }));
    EXPECT_EQ(page.emptyDescription(), library.loadFailure().value_or(QString()));
    EXPECT_FALSE(page.emptyDescription().isEmpty());
    auto *retry = page.findChild<QPushButton *>(QStringLiteral("library.retryLoad"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_TRUE(page.findChild<QPushButton *>(QStringLiteral("library.openFolder"))->isVisible());

    // Repaired, the library loads again from the page.
    write(LibraryStore::indexName(), "[]");
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return page.emptyTitle() == L10n::image(ImageUIKey::library_emptyTitle); }));
    EXPECT_FALSE(retry->isVisible());
    EXPECT_FALSE(library.loadFailure().has_value());
}

// The page says when the library's folder cannot be written: here a file
// stands where the folder should be, which no user, root included, can write
// into. Once the folder is back the page says nothing.
TEST(LibraryFolderNoticeTest, ThePageSaysWhenItsFolderCannotBeWritten) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString folder = parent.filePath(QStringLiteral("library"));
    ASSERT_TRUE(QDir().mkpath(folder));
    LibraryStore library(folder, tessaron::testing::testOcr());
    LibraryCombineLoader combine;
    LibraryPreviewController preview;
    LibraryPageOptions options;
    options.previewEntries = LibraryEntries{};
    options.directory = folder;
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LibraryPageView view(library, combine, LibraryPageServices{}, preview, options);
    view.resize(1000, 700);
    view.show();
    auto *notice = view.findChild<QLabel *>(QStringLiteral("library.folderNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), L10n::image(ImageUIKey::library_folderReadOnly, {QDir::toNativeSeparators(folder)}));

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    view.reloadEntries();
    EXPECT_FALSE(notice->isVisible());
}
