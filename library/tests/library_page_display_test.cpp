// The library page as a user meets it, on a real X server: 300 captures,
// search, keyboard selection, deletion and undo, the preview window, and
// screenshots in the light and the dark appearance.
#include "library/page/library_browsing_session.h"
#include "library/page/library_grid_view.h"
#include "library/page/library_management.h"
#include "library/page/library_page_style.h"
#include "library/page/library_page_view.h"
#include "library/page/library_recently_deleted_view.h"
#include "library/page/library_preview_window.h"
#include "library/store/library_store.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/app_appearance.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include "tests/support/wait.h"
#include "tests/support/pool_wait.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

template <typename F> bool eventually(F condition, int ms = 15000) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(ms));
}

// Before a picture: the thumbnails the page asked for are decoded and handed
// over (the workers of the shared pool are done and their results handled).
void settle() {
    EXPECT_TRUE(tessaron::testing::waitForPoolWork());
}

const QStringList kWords = {QStringLiteral("invoice"),   QStringLiteral("meeting"), QStringLiteral("roadmap"),
                            QStringLiteral("error log"), QStringLiteral("receipt"), QStringLiteral("design")};

// A capture-like picture: a window with a title bar and a few text lines.
QImage capture(int n) {
    const int w = 480 + (n % 5) * 40, h = n % 17 == 0 ? 1400 : 300 + (n % 4) * 30;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 40, 245));
    QPainter p(&image);
    p.fillRect(0, 0, w, 28, QColor::fromHsv((n * 37) % 360, 120, 160));
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 16));
    p.drawText(QRect(16, 40, w - 32, 40), Qt::AlignLeft, QStringLiteral("Capture %1 · %2").arg(n).arg(kWords[n % 6]));
    for (int line = 0; line < 6; ++line)
        p.fillRect(16, 100 + line * 26, (w - 32) * (3 + (n + line) % 5) / 8, 12, QColor(0, 0, 0, 50));
    return image;
}

// Screenshots are kept only when asked for (TESSARON_SCREENSHOT_DIR); the
// window is grabbed either way, so painting runs in every case.
bool shoot(QWidget &widget, const QString &name) {
    const QImage image = widget.grab().toImage();
    if (image.isNull()) return false;
    const QString folder = qEnvironmentVariable("TESSARON_SCREENSHOT_DIR");
    if (folder.isEmpty()) return true;
    return image.save(folder + QStringLiteral("/library-page-%1.png").arg(name));
}

bool onX11() {
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

} // namespace

TEST(LibraryPageDisplayTest, BrowseSearchSelectDeleteUndoAndPreview) {
    if (!onX11()) GTEST_SKIP() << "no virtual display";
    // A store of the test's own over the library folder, where the preview reads.
    LibraryStore store(LibraryStore::libraryDirectory(), tessaron::testing::testOcr());
    LibraryCombineLoader combine;
    store.loadIndex();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < 300; ++n) {
        const LibraryEntry added = store.addImage(capture(n));
        store.updateEntry(added.id, [&](LibraryEntry &e) {
            e.createdAt = now.addSecs(-qint64(n) * 1800); // about six days of captures
            e.ocr = QStringLiteral("Capture %1 %2").arg(n).arg(kWords[n % 6]);
            e.processing = std::nullopt;
            if (n % 7 == 0) e.favorite = true;
            if (n == 0) {
                e.ocrOriginal = e.ocr + QStringLiteral("\nCONFIDENTIAL DRAFT\nwww.example.org");
                e.ocrCleaned = e.ocr;
                e.ocrWatermarkLines =
                    QStringList{QStringLiteral("CONFIDENTIAL DRAFT"), QStringLiteral("www.example.org")};
            }
        });
    }
    ASSERT_EQ(store.visibleSnapshot().size(), 300u);

    LibraryPreviewController preview;
    QWidget window;
    window.resize(1180, 780);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new LibraryPageView(store, combine, {}, preview, {}, &window);
    layout->addWidget(page);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 300; }));
    EXPECT_GE(page->presentation().sections.size(), 6u);
    settle();
    ASSERT_TRUE(shoot(window, QStringLiteral("light")));

    // Search by typing.
    auto *search = page->findChild<QLineEdit *>(QStringLiteral("library.search"));
    ASSERT_TRUE(search);
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("roadmap"));
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 50; }));
    search->clear();
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 300; }));

    // Keyboard selection: the first entry, then two more with shift.
    page->gridView()->setFocus();
    QTest::keyClick(page->gridView(), Qt::Key_Right);
    QTest::keyClick(page->gridView(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(page->gridView(), Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(page->selectedEntries().size(), 3u);
    settle();
    ASSERT_TRUE(shoot(window, QStringLiteral("selection")));

    // Delete asks for three; confirming moves them to recently deleted.
    QTest::keyClick(page->gridView(), Qt::Key_Delete);
    ASSERT_TRUE(page->management()->showingDeleteConfirmation());
    QMessageBox *alert = nullptr;
    ASSERT_TRUE(eventually([&] { return (alert = page->findChild<QMessageBox *>()) && alert->isVisible(); }));
    for (QAbstractButton *b : alert->buttons())
        if (alert->buttonRole(b) == QMessageBox::DestructiveRole) b->click();
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 297; }));
    EXPECT_EQ(store.deletedSnapshot().size(), 3u);
    ASSERT_TRUE(eventually([&] { return !page->management()->undoEntries().empty(); }));
    page->showRecentlyDeleted();
    auto *deleted = page->findChild<LibraryRecentlyDeletedView *>();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->entries().size(), 3u);
    settle();
    ASSERT_TRUE(shoot(*deleted, QStringLiteral("recently-deleted")));
    deleted->close();

    // Undo brings them back.
    page->management()->undoDelete();
    ASSERT_TRUE(eventually([&] { return page->presentation().entries.size() == 300; }));
    EXPECT_TRUE(store.deletedSnapshot().empty());

    // Space opens the preview on the focused entry; paging moves the selection.
    QTest::keyClick(page->gridView(), Qt::Key_Escape);
    QTest::keyClick(page->gridView(), Qt::Key_Right);
    const QUuid first = *page->session()->selection().focus;
    QTest::keyClick(page->gridView(), Qt::Key_Space);
    ASSERT_TRUE(
        eventually([&] { return preview.isVisible() && preview.model() && !preview.model()->image().isNull(); }));
    EXPECT_EQ(preview.model()->entry().id, first);
    preview.model()->step(1);
    EXPECT_NE(*page->session()->selection().focus, first);
    ASSERT_TRUE(eventually([&] { return !preview.model()->image().isNull(); }));
    settle();
    ASSERT_TRUE(shoot(preview, QStringLiteral("preview")));
    preview.close();
    EXPECT_FALSE(preview.model());

    // The newest capture's inspector: its watermark notice, compared.
    page->session()->select(page->presentation().entries.front().id);
    ASSERT_EQ(page->selectedEntries().size(), 1u);
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->isVisible() && b->text() == L10n::image(ImageUIKey::ocr_compare)) b->click();
    settle();
    ASSERT_TRUE(shoot(window, QStringLiteral("inspector")));

    // The dark appearance.
    applyApplicationAppearance(AppAppearance::Appearance::dark);
    auto *dark = new LibraryPageView(store, combine, {}, preview, {}, &window);
    delete layout->replaceWidget(page, dark); // the old item is ours to free
    delete page;
    dark->show();
    ASSERT_TRUE(eventually([&] { return dark->presentation().entries.size() == 300; }));
    settle();
    ASSERT_TRUE(shoot(window, QStringLiteral("dark")));
    dark->setListMode(true);
    settle();
    ASSERT_TRUE(shoot(window, QStringLiteral("dark-list")));
    dark->setListMode(false);
    applyApplicationAppearance(std::nullopt);
}
