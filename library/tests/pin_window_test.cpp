#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
#include "core/serial_queue.h"
#include "library/store/library_store.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "platform/user_defaults.h"
#include "library/pins/pin_services.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "platform/key_layout.h"
#include "platform/screen_source.h"
#include "shortcuts/shortcut_store.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QMenu>
#include <QPainter>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>
#include "tests/support/wait.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

QImage image(int w, int h, QColor color = Qt::darkCyan) {
    QImage out(w, h, QImage::Format_ARGB32);
    out.fill(color);
    return out;
}

void wheel(QWidget *w, int angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWheelEvent event(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// Runs events until the condition holds (the snapshot writer and its
// follow-ups on the main thread); gives up after a generous wait.
template <typename F> bool waitFor(F condition) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(10000));
}

class PinTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (PinWindow *pin : PinWindowStack::pins()) pin->closeDiscard();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PinWindowStack::dropClosedPins();
    }
};

} // namespace

TEST_F(PinTest, ZoomFadeMiniAndLock) {
    auto *pin = new PinWindow(image(1600, 900), QRect(100, 100, 1600, 900), nullptr);
    pin->show();
    wheel(pin, 120); // one notch: three lines
    EXPECT_NEAR(pin->scaleFactor(), 1.03, 1e-9);
    EXPECT_LE((pin->frame().center() - QRect(100, 100, 1600, 900).center()).manhattanLength(), 2);
    for (int i = 0; i < 400; ++i) wheel(pin, 400);
    EXPECT_DOUBLE_EQ(pin->scaleFactor(), 8.0);
    for (int i = 0; i < 400; ++i) wheel(pin, -400);
    EXPECT_DOUBLE_EQ(pin->scaleFactor(), 0.1);
    pin->resetScale();
    EXPECT_EQ(pin->frame().size(), QSize(1600, 900));

    QTest::keyClick(pin, Qt::Key_3);
    EXPECT_NEAR(pin->windowOpacity(), 0.3, 0.01);
    QTest::keyClick(pin, Qt::Key_0);
    EXPECT_NEAR(pin->windowOpacity(), 1.0, 0.01);
    for (int i = 0; i < 100; ++i) wheel(pin, -120, Qt::MetaModifier);
    EXPECT_NEAR(pin->windowOpacity(), 0.15, 0.01);
    pin->setPinOpacity(1);

    const QRect full = pin->frame();
    pin->toggleMini();
    EXPECT_EQ(pin->frame(), QRect(full.topLeft(), QSize(160, 90)));
    pin->toggleMini();
    EXPECT_EQ(pin->frame(), full);
    pin->toggleMini();
    pin->setScale(1); // zooming leaves mini form without restoring
    EXPECT_FALSE(pin->isMini());

    pin->toggleLock();
    const double before = pin->scaleFactor();
    wheel(pin, 120);
    EXPECT_EQ(pin->scaleFactor(), before);
    const QPoint origin = pin->pos();
    QTest::mousePress(pin, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(pin, QPoint(60, 60));
    QTest::mouseRelease(pin, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(pin->pos(), origin);

    auto *small = new PinWindow(image(100, 80), QRect(0, 0, 100, 80), nullptr);
    small->toggleMini();
    EXPECT_EQ(small->frame().size(), QSize(100, 80));

    std::unique_ptr<QMenu> menu(pin->buildContextMenu());
    QStringList titles;
    for (QAction *a : menu->actions())
        if (!a->isSeparator()) titles << a->text().section(QLatin1Char('\t'), 0, 0);
    EXPECT_EQ(titles.size(), 13);

    PinWindowStack::restorePins(nullptr);
    EXPECT_FALSE(pin->locked());
}

// A pin files its image in the library its services name, archived at once
// or on Close and Archive; a bare pin has no library and offers no Archive.
TEST_F(PinTest, ArchivesIntoTheLibraryItWasHanded) {
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setBool(QStringLiteral("corvane.autoArchive"), true);
    defaults.setBool(QStringLiteral("corvane.autoOCR"), false);
    QTemporaryDir folder;
    LibraryStore library(folder.filePath(QStringLiteral("library")), tessaron::testing::testOcr());
    ImageSaveQueue saves;
    const std::unique_ptr<platform::ScreenSource> screen = platform::makeUnavailableScreenSource();
    ShortcutStore shortcuts(defaults);
    const PinServices services =
        std::make_shared<const PinWindowServices>(PinWindowServices{*screen, shortcuts, library, saves});

    auto *kept = new PinWindow(image(30, 20), QRect(0, 0, 30, 20), services);
    kept->archiveNow();
    auto *closed = new PinWindow(image(40, 20), QRect(0, 0, 40, 20), services);
    closed->closeWindow();
    auto *bare = new PinWindow(image(50, 20), QRect(0, 0, 50, 20), nullptr);
    const std::unique_ptr<QMenu> menu(bare->buildContextMenu());
    QAction *archive = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == L10n::image(ImageUIKey::pin_archive)) archive = action;
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->isEnabled());
    bare->closeWindow();
    library.ioQueue().waitForIdle();

    std::vector<qint64> widths;
    for (const LibraryEntry &entry : library.visibleSnapshot()) widths.push_back(entry.width);
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<qint64>{30, 40}));
    kept->closeDiscard();
    defaults.remove(QStringLiteral("corvane.autoArchive"));
    defaults.remove(QStringLiteral("corvane.autoOCR"));
}

TEST_F(PinTest, ClosedPinsReopenNewestFirstWithFrameAndScale) {
    platform::UserDefaults::standard().setBool(QStringLiteral("corvane.autoArchive"), false);
    auto *a = new PinWindow(image(300, 200), QRect(10, 20, 300, 200), nullptr);
    auto *b = new PinWindow(image(200, 100, Qt::red), QRect(50, 60, 200, 100), nullptr);
    b->setScale(2);
    const QRect bFrame = b->frame();
    a->closeDiscard();
    b->closeWindow();
    EXPECT_TRUE(PinWindowStack::pins().isEmpty());
    ASSERT_EQ(PinWindowStack::closedPins().size(), 2u);
    EXPECT_TRUE(waitFor([] { return !PinWindowStack::closedPins().back()->image.has_value(); }));
    const QString bFile = PinWindowStack::closedPins().back()->file;
    EXPECT_FALSE(PinWindowStack::closedPins().back()->image.has_value());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(bFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QFileInfo(bFile).absolutePath(),
              qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/tessaron-pins"));

    PinWindowStack::pinLastCapture(nullptr);
    ASSERT_EQ(PinWindowStack::pins().size(), 1);
    PinWindow *reopened = PinWindowStack::pins().first();
    EXPECT_EQ(reopened->frame(), bFrame);
    EXPECT_DOUBLE_EQ(reopened->scaleFactor(), 2.0);
    EXPECT_EQ(reopened->baseSize(), QSizeF(200, 100));
    EXPECT_EQ(reopened->image().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(QFileInfo::exists(bFile));
    PinWindowStack::pinLastCapture(nullptr);
    PinWindowStack::pinLastCapture(nullptr); // none left: a message only
    EXPECT_EQ(PinWindowStack::pins().size(), 2);
}

TEST_F(PinTest, ClosedPinsAreBounded) {
    for (int i = 0; i < 21; ++i) (new PinWindow(image(40, 40), QRect(0, 0, 40, 40), nullptr))->closeDiscard();
    EXPECT_EQ(PinWindowStack::closedPins().size(), 20u);
    // An image larger than the memory bound alone empties the list.
    QImage huge(8200, 8200, QImage::Format_ARGB32);
    auto *big = new PinWindow(huge, QRect(0, 0, 820, 820), nullptr);
    big->closeDiscard();
    EXPECT_TRUE(PinWindowStack::closedPins().empty());
    PinWindowStack::dropClosedPins();
    EXPECT_TRUE(waitFor([] {
        return QDir(PinRecoverySnapshot::folder()).entryList({QStringLiteral("tessaron-pin-*")}, QDir::Files).isEmpty();
    }));
}

TEST_F(PinTest, PasteAsPinFitsHalfTheScreenAndFallsBackToReopening) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QGuiApplication::clipboard()->setImage(image(screen.width() * 4, screen.height() * 4));
    PinWindowStack::pasteAsPin(nullptr);
    ASSERT_EQ(PinWindowStack::pins().size(), 1);
    const QRect frame = PinWindowStack::pins().first()->frame();
    EXPECT_EQ(frame.size(), QSize(screen.width() / 2, screen.height() / 2));
    EXPECT_EQ(frame.center(), screen.center());
    PinWindowStack::pins().first()->closeDiscard();

    QGuiApplication::clipboard()->setText(QStringLiteral("text"));
    PinWindowStack::pasteAsPin(nullptr);
    ASSERT_EQ(PinWindowStack::pins().size(), 1);
    EXPECT_EQ(PinWindowStack::pins().first()->frame(), frame);

    PinWindowStack::setAllHidden(true);
    auto *fresh = new PinWindow(image(30, 30), QRect(0, 0, 30, 30), nullptr);
    EXPECT_FALSE(PinWindowStack::pinsHidden());
    fresh->show();
    PinWindowStack::setAllHidden(!PinWindowStack::pinsHidden());
    for (PinWindow *pin : PinWindowStack::pins()) EXPECT_FALSE(pin->isVisible());
}

TEST_F(PinTest, SavesWriteOneAtATimeAndCountUntilDone) {
    const QString folder = qEnvironmentVariable("HOME") + QStringLiteral("/saved");
    QDir().mkpath(folder);
    std::vector<PinWindowStack::SaveOutcome> outcomes;
    const auto handler = [&](PinWindowStack::SaveOutcome o, const std::exception *) { outcomes.push_back(o); };
    QTemporaryDir home;
    platform::UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
    ShortcutStore shortcuts(defaults);
    LibraryStore library(home.filePath(QStringLiteral("library")), tessaron::testing::testOcr());
    ImageSaveQueue saves;
    const std::unique_ptr<platform::ScreenSource> screen = platform::makeUnavailableScreenSource();
    const PinServices services =
        std::make_shared<const PinWindowServices>(PinWindowServices{*screen, shortcuts, library, saves});
    // Without services nothing is written: it counts as cancelled.
    PinWindowStack::completeSave(folder + QStringLiteral("/none.png"), handler, image(10, 10), nullptr);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/none.png")));
    PinWindowStack::completeSave(QString(), handler, image(10, 10), services);
    EXPECT_EQ(PinWindowStack::savesInProgress(), 0);
    PinWindowStack::completeSave(folder + QStringLiteral("/one.png"), handler, image(10, 10), services);
    PinWindowStack::completeSave(folder + QStringLiteral("/two.png"), handler, image(20, 10), services);
    EXPECT_EQ(PinWindowStack::savesInProgress(), 2);
    // The failure alert is modal: close it as soon as it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
    });
    closer.start(20);
    PinWindowStack::completeSave(folder + QStringLiteral("/missing/three.png"), handler, image(10, 10), services);
    saves.waitForIdle();
    for (int i = 0; i < 100 && PinWindowStack::savesInProgress() > 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(PinWindowStack::savesInProgress(), 0);
    EXPECT_EQ(outcomes, (std::vector<PinWindowStack::SaveOutcome>{
                            PinWindowStack::SaveOutcome::cancelled, PinWindowStack::SaveOutcome::cancelled,
                            PinWindowStack::SaveOutcome::saved, PinWindowStack::SaveOutcome::saved,
                            PinWindowStack::SaveOutcome::failed}));
    EXPECT_EQ(QImage(folder + QStringLiteral("/two.png")).size(), QSize(20, 10));
}

// A pin answers to the chords of the store it was handed and names them in
// its menu; a bare pin, handed none, neither names nor takes any.
TEST_F(PinTest, KeysAndMenuFollowTheStoreThePinWasHanded) {
    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    ShortcutStore shortcuts(defaults);
    LibraryStore library(folder.filePath(QStringLiteral("library")), tessaron::testing::testOcr());
    ImageSaveQueue saves;
    const ShortcutChord shiftL{37, ShortcutChord::shift};
    ShortcutConfiguration changed = shortcuts.configuration();
    changed.overrides[rawValue(AppShortcut::pinLock)] = ShortcutOverride{shiftL};
    ASSERT_FALSE(shortcuts.save(changed).has_value());
    const std::unique_ptr<platform::ScreenSource> screen = platform::makeUnavailableScreenSource();
    const PinServices services =
        std::make_shared<const PinWindowServices>(PinWindowServices{*screen, shortcuts, library, saves});
    const std::optional<quint8> nativeL = platform::x11KeyCodeForMacKeyCode(shiftL.keyCode);
    ASSERT_TRUE(nativeL.has_value());
    const auto press = [&](PinWindow *pin) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_L, Qt::ShiftModifier, *nativeL, 0, 0, QStringLiteral("L"));
        QCoreApplication::sendEvent(pin, &event);
    };
    const auto lockItem = [](PinWindow *pin) {
        std::unique_ptr<QMenu> menu(pin->buildContextMenu());
        for (QAction *a : menu->actions())
            if (a->text().section(QLatin1Char('\t'), 0, 0) == L10n::image(ImageUIKey::pin_lock)) return a->text();
        return QString();
    };

    auto *handed = new PinWindow(image(200, 100), QRect(0, 0, 200, 100), services);
    auto *bare = new PinWindow(image(200, 100), QRect(0, 0, 200, 100), nullptr);
    EXPECT_EQ(lockItem(handed), L10n::image(ImageUIKey::pin_lock) + QLatin1Char('\t') + shiftL.displayText());
    EXPECT_EQ(lockItem(bare), L10n::image(ImageUIKey::pin_lock));
    press(handed);
    press(bare);
    EXPECT_TRUE(handed->locked());
    EXPECT_FALSE(bare->locked());
    // The store goes with this test: its pins go first.
    handed->closeDiscard();
    bare->closeDiscard();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// A desktop whose compositor shows windows' transparency.
class CompositedScreen final : public platform::WindowlessScreenSource {
  public:
    bool available() const override { return true; }
    QImage grab(const QRect &) override { return {}; }
    bool compositingManagerRunning() override { return true; }
};

double luma(QColor c) {
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

} // namespace

// The pin's edge lies around its picture, never on it: the picture keeps
// the place it was taken from through zoom, mini form and reopening. Where
// the desktop shows transparency the edge is a shadow fading outwards with
// a line at the picture; elsewhere an opaque line of one pixel. The line
// stands out against the picture's own edge, light or dark, and a picture
// with transparent pixels shows no shadow through them.
TEST_F(PinTest, TheEdgeLiesAroundThePictureWhichStaysWhereItWasTaken) {
    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    ShortcutStore shortcuts(defaults);
    LibraryStore library(folder.filePath(QStringLiteral("library")), tessaron::testing::testOcr());
    ImageSaveQueue saves;
    CompositedScreen composited;
    const std::unique_ptr<platform::ScreenSource> plain = platform::makeUnavailableScreenSource();
    const auto servicesOn = [&](platform::ScreenSource &screen) {
        return std::make_shared<const PinWindowServices>(PinWindowServices{screen, shortcuts, library, saves});
    };
    const PinServices withShadow = servicesOn(composited), withoutShadow = servicesOn(*plain);
    const auto framed = [](QColor fill, QColor border) {
        QImage out = image(200, 120, border);
        QPainter p(&out);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(out.rect().adjusted(4, 4, -4, -4), fill);
        return out;
    };
    struct Case {
        const char *name;
        bool composited;
        QImage picture;
        bool hollow; // transparent inside its border
    };
    const Case cases[] = {
        {"shadow, light picture", true, image(200, 120, QColor(250, 250, 250)), false},
        {"shadow, dark picture", true, image(200, 120, QColor(18, 18, 22)), false},
        {"shadow, mid-grey picture", true, image(200, 120, QColor(128, 128, 128)), false},
        {"shadow, light edge round a dark middle", true, framed(QColor(10, 10, 10), QColor(240, 240, 240)), false},
        {"shadow, hollow picture", true, framed(Qt::transparent, QColor(240, 240, 240)), true},
        {"line, light picture", false, image(200, 120, QColor(250, 250, 250)), false},
        {"line, dark picture", false, image(200, 120, QColor(18, 18, 22)), false},
        {"line, coloured picture", false, image(200, 120, QColor(30, 120, 200)), false},
    };
    const QRect taken(100, 80, 200, 120);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *pin = new PinWindow(c.picture, taken, c.composited ? withShadow : withoutShadow);
        const int reach = c.composited ? 12 : 1;
        EXPECT_EQ(pin->shadowed(), c.composited);
        EXPECT_EQ(pin->edge(), QMargins(reach, reach, reach, reach));
        EXPECT_EQ(pin->frame(), taken);
        EXPECT_EQ(pin->geometry(), taken.marginsAdded(pin->edge()));

        const QImage shot = pin->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(shot.size(), taken.marginsAdded(pin->edge()).size());
        // The picture, pixel for pixel, where it was.
        int wrong = 0;
        const QImage picture = c.picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < taken.height(); ++y)
            for (int x = 0; x < taken.width(); ++x)
                if (shot.pixel(x + reach, y + reach) != picture.pixel(x, y)) ++wrong;
        EXPECT_EQ(wrong, 0);
        if (c.hollow) {
            EXPECT_EQ(qAlpha(shot.pixel(reach + 100, reach + 60)), 0);
        }

        // The line just outside, on every side, against the picture's edge.
        const double edgeLuma = luma(c.picture.pixelColor(0, 0));
        const QPoint line[] = {{reach - 1, reach + 60},
                               {reach + 100, reach - 1},
                               {reach + taken.width(), reach + 60},
                               {reach + 100, reach + taken.height()}};
        for (const QPoint &p : line) {
            const QColor seen = shot.pixelColor(p);
            EXPECT_GE(seen.alpha(), c.composited ? 150 : 255) << p.x() << "," << p.y();
            EXPECT_GT(std::abs(luma(seen) - edgeLuma), 0.3) << p.x() << "," << p.y();
        }
        if (c.composited) {
            // Fading outwards, gone at the window's edge.
            const int y = reach + 60;
            const int near = qAlpha(shot.pixel(reach - 3, y)), mid = qAlpha(shot.pixel(reach - 8, y)),
                      outer = qAlpha(shot.pixel(0, y));
            EXPECT_GT(near, mid);
            EXPECT_GT(mid, outer);
            EXPECT_LT(outer, 24);
            EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
        } else {
            // No transparency on such a desktop: the margin is opaque all round.
            for (int x = 0; x < shot.width(); ++x) {
                EXPECT_EQ(qAlpha(shot.pixel(x, 0)), 255);
                EXPECT_EQ(qAlpha(shot.pixel(x, shot.height() - 1)), 255);
            }
        }

        // Zoomed around the picture's centre, shrunk from its corner, reopened where it was.
        pin->setScale(2);
        EXPECT_EQ(pin->frame(), QRect(0, 20, 400, 240));
        EXPECT_EQ(pin->geometry(), pin->frame().marginsAdded(pin->edge()));
        pin->setScale(1);
        pin->toggleMini();
        EXPECT_EQ(pin->frame(), QRect(taken.topLeft(), QSize(160, 96)));
        pin->toggleMini();
        EXPECT_EQ(pin->frame(), taken);
        const QMargins edge = pin->edge();
        pin->closeDiscard();
        PinWindowStack::pinLastCapture(c.composited ? withShadow : withoutShadow);
        ASSERT_EQ(PinWindowStack::pins().size(), 1);
        EXPECT_EQ(PinWindowStack::pins().first()->frame(), taken);
        EXPECT_EQ(PinWindowStack::pins().first()->geometry(), taken.marginsAdded(edge));
        PinWindowStack::pins().first()->closeDiscard();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PinWindowStack::dropClosedPins();
    }
}
