#include "ui/app_appearance.h"

#include "platform/settings_schema.h"
#include "ui/app_notification.h"
#include "ui/bundled_fonts.h"
#include "ui/color_format.h"
#include "ui/effect_images.h"
#include "ui/feedback_hud.h"
#include "ui/font_size_control.h"
#include "ui/reading_typography.h"
#include "ui/shared_view_styles.h"
#include "ui/theme.h"

#include "core/notification_center.h"
#include "platform/user_defaults.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

using namespace tessaron;

namespace {
QString freshDefaultsPath(const char *name) {
    return tessaron::testing::testHome() + QStringLiteral("/ui-") + QString::fromLatin1(name) + QStringLiteral(".json");
}
template <typename Pred> bool waitFor(Pred pred, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}
} // namespace

TEST(ColorFormat, TextsOfTheFiveFormats) {
    struct Case {
        double r, g, b, a;
        const char *rgb, *hex, *rgbaHex, *hsl, *integer;
    };
    const Case cases[] = {
        {1, 0, 0, 1, "RGB(255, 0, 0)", "#FF0000", "#FF0000FF", "hsl(0, 100%, 50%)", "0xFF0000"},
        {0.8, 0.6, 0.2, 0.5, "RGB(204, 153, 51)", "#CC9933", "#CC993380", "hsl(40, 60%, 50%)", "0xCC9933"},
        {0.5, 0.5, 0.5, 1, "RGB(128, 128, 128)", "#808080", "#808080FF", "hsl(0, 0%, 50%)", "0x808080"},
        {0, 0, 1, 1, "RGB(0, 0, 255)", "#0000FF", "#0000FFFF", "hsl(240, 100%, 50%)", "0xFF"},
        {0, 0, 0, 0, "RGB(0, 0, 0)", "#000000", "#00000000", "hsl(0, 0%, 0%)", "0x0"},
        {1, 0, 0.0035, 1, "RGB(255, 0, 1)", "#FF0001", "#FF0001FF", "hsl(0, 100%, 50%)", "0xFF0001"}, // hue 359.8 -> 0
        {1.4, -0.2, NAN, 1, "RGB(255, 0, 0)", "#FF0000", "#FF0000FF", "hsl(0, 100%, 50%)", "0xFF0000"},
    };
    for (const Case &c : cases) {
        using namespace ColorFormats;
        EXPECT_EQ(string(ColorFormat::rgb, c.r, c.g, c.b, c.a), QString::fromUtf8(c.rgb));
        EXPECT_EQ(string(ColorFormat::hex, c.r, c.g, c.b, c.a), QString::fromUtf8(c.hex));
        EXPECT_EQ(string(ColorFormat::rgbaHex, c.r, c.g, c.b, c.a), QString::fromUtf8(c.rgbaHex));
        EXPECT_EQ(string(ColorFormat::hsl, c.r, c.g, c.b, c.a), QString::fromUtf8(c.hsl));
        EXPECT_EQ(string(ColorFormat::int_, c.r, c.g, c.b, c.a), QString::fromUtf8(c.integer));
    }
    EXPECT_EQ(ColorFormats::fromRawValue(QStringLiteral("int")), ColorFormat::int_);
    EXPECT_FALSE(ColorFormats::fromRawValue(QStringLiteral("HEX")).has_value());
}

TEST(EffectImages, KeysMosaicSizeBlurAndCache) {
    EXPECT_EQ(EffectImages::cacheKey(QStringLiteral("mosaic"), 0.4), QStringLiteral("mosaic-1"));
    EXPECT_EQ(EffectImages::cacheKey(QStringLiteral("blur"), 7.5), QStringLiteral("blur-8"));
    EXPECT_EQ(EffectImages::cacheKey(QStringLiteral("blur"), 11), QStringLiteral("blur-10"));
    EXPECT_EQ(EffectImages::cacheKey(QStringLiteral("mosaic"), NAN), QStringLiteral("mosaic-5"));
    EXPECT_FALSE(EffectImages::cacheKey(QStringLiteral("rect"), 5).has_value());

    QImage source(1000, 400, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, ((x / 50 + y / 50) % 2) ? 0xffffffff : 0xff000000);
    EffectImages effects(source, 500); // scale 2
    EXPECT_DOUBLE_EQ(effects.scale(), 2.0);
    const auto mosaic = effects.image(QStringLiteral("mosaic"), 5);
    ASSERT_TRUE(mosaic.has_value());
    EXPECT_EQ(mosaic->width(), 25); // 40-pixel blocks
    EXPECT_EQ(mosaic->height(), 10);
    EXPECT_FALSE(effects.image(QStringLiteral("text"), 5).has_value());

    const auto blur = effects.image(QStringLiteral("blur"), 2);
    ASSERT_TRUE(blur.has_value());
    EXPECT_EQ(blur->size(), source.size());
    // A checkerboard edge becomes grey; the far edge repeats outwards (no dark border).
    const QColor mid = blur->pixelColor(100, 25);
    EXPECT_GT(mid.red(), 40);
    EXPECT_LT(mid.red(), 215);
    EXPECT_LT(blur->pixelColor(0, 0).red(), 60);

    EffectImages narrow(QImage(10, 10, QImage::Format_RGB32), 10);
    EXPECT_EQ(narrow.image(QStringLiteral("mosaic"), 5)->width(), 1);
    for (int s = 1; s <= 6; ++s) effects.image(QStringLiteral("mosaic"), s);
    EXPECT_LE(effects.cachedCount(), EffectImages::kCountLimit);
}

TEST(SelectionEdge, ResizeByGrip) {
    const QRectF rect(0, 0, 100, 100), bounds(0, 0, 500, 500);
    EXPECT_EQ(SelectionEdges::resize(SelectionEdge::br, rect, {300, 50}, bounds), QRectF(0, 0, 300, 50));
    EXPECT_EQ(SelectionEdges::resize(SelectionEdge::tl, rect, {150, 150}, bounds), QRectF(98, 98, 2, 2));
    EXPECT_EQ(SelectionEdges::resize(SelectionEdge::t, rect, {40, -30}, bounds), QRectF(0, 0, 100, 100));
    EXPECT_EQ(SelectionEdges::resize(SelectionEdge::r, rect, {-50, 10}, bounds).width(), 2);
    EXPECT_EQ(SelectionEdges::resize(SelectionEdge::l, QRectF(-20, 0, 100, 100), {10, 10}, bounds),
              QRectF(10, 0, 70, 100));
    EXPECT_EQ(SelectionEdges::allCases().size(), 8u);
}

TEST(ReadingTypography, NormalisedReadsAndWrites) {
    platform::UserDefaults defaults(freshDefaultsPath("typography"));
    KnowledgeTypography typography(defaults);
    EXPECT_EQ(typography.value(), KnowledgeTypography::Value{});
    const std::pair<double, double> sizes[] = {{30, 24}, {3, 12}, {NAN, 12}, {12.5, 12.5}, {INFINITY, 12}};
    for (const auto &[stored, read] : sizes) {
        defaults.setDouble(platform::Settings::readingFontSize.key(), stored);
        EXPECT_EQ(typography.value().size, read) << stored;
    }
    defaults.setString(platform::Settings::readingTypeface.key(), QStringLiteral("serif"));
    EXPECT_EQ(typography.value().typeface, NoteTypeface::song);
    defaults.setString(platform::Settings::readingTypeface.key(), QStringLiteral("lorvanite"));
    EXPECT_EQ(typography.value().typeface, NoteTypeface::lorvanite);
    EXPECT_EQ(defaults.stringValue(platform::Settings::readingTypeface.key()), QStringLiteral("lorvanite"));
    EXPECT_EQ(NoteTypefaces::resolved(NoteTypeface::lorvanite), NoteTypeface::song);
    EXPECT_EQ(NoteTypefaces::available(), (std::vector<NoteTypeface>{NoteTypeface::system, NoteTypeface::song}));
    typography.setValue({NoteTypeface::system, 100, NoteInk::graphite});
    EXPECT_EQ(defaults.doubleValue(platform::Settings::readingFontSize.key()), 24.0);
    EXPECT_EQ(defaults.stringValue(platform::Settings::readingInk.key()), QStringLiteral("graphite"));

    DocumentTypographyButton button({NoteTypeface::lorvanite, 14, NoteInk::automatic}, QStringLiteral("scope"));
    button.openPopover();
    EXPECT_NE(button.popover(), nullptr);
    button.reset();
    EXPECT_EQ(button.value(), KnowledgeTypography::Value{});
}

TEST(FontSizeControl, ParsingAndCommit) {
    auto checkParsing = [] {
        EXPECT_EQ(FontSizeControl::parsedSize(QStringLiteral("  20 \n")), 20.0);
        EXPECT_EQ(FontSizeControl::parsedSize(QStringLiteral("12.5")), 12.5);
        EXPECT_EQ(FontSizeControl::parsedSize(QStringLiteral("1e2")), 100.0);
        for (const char *bad : {"7", "145", "12pt", "12,5", "", "nan", "inf"})
            EXPECT_FALSE(FontSizeControl::parsedSize(QString::fromLatin1(bad)).has_value()) << bad;
    };
    checkParsing();
    {
        // The same under a locale whose decimal separator is a comma.
        QTemporaryDir locales;
        QProcess build;
        build.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     locales.filePath(QStringLiteral("de_DE.UTF-8"))});
        build.waitForFinished(60000);
        const QByteArray savedPath = qgetenv("LOCPATH");
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        const std::string savedNumeric = std::setlocale(LC_NUMERIC, nullptr);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            SCOPED_TRACE("de_DE");
            checkParsing();
            std::setlocale(LC_NUMERIC, savedNumeric.c_str());
        } else {
            std::cerr << "no German locale here (localedef or its sources missing); checked only the C locale\n";
        }
        if (savedPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", savedPath);
    }
    int applied = 0;
    FontSizeControl control(12, [&](double) { ++applied; });
    control.commit(QStringLiteral("144"));
    EXPECT_EQ(control.value(), 144);
    control.commit(QStringLiteral("144"));
    control.commit(QStringLiteral("12pt"));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(control.currentText(), QStringLiteral("144"));
}

TEST(FeedbackHUD, DurationSizeAndReplacement) {
    EXPECT_EQ(FeedbackHUD::defaultDuration(QString(28, QLatin1Char('a'))), 1.0);
    EXPECT_EQ(FeedbackHUD::defaultDuration(QString(29, QLatin1Char('a'))), 3.0);
    // 28 user-perceived characters made of several code points each.
    QString flags;
    for (int i = 0; i < 28; ++i) flags += QStringLiteral("e\u0301");
    EXPECT_EQ(FeedbackHUD::defaultDuration(flags), 1.0);
    EXPECT_EQ(FeedbackHUD::panelSize(QString(), false), QSize(96, 36));
    const QSize longOne = FeedbackHUD::panelSize(QStringLiteral("word ").repeated(60), false);
    EXPECT_EQ(longOne.width(), 360);
    EXPECT_GT(longOne.height(), 36);
    const QString medium = QStringLiteral("Saved to the library");
    EXPECT_EQ(FeedbackHUD::panelSize(medium, true).width() - FeedbackHUD::panelSize(medium, false).width(), 22);

    FeedbackHUD::show(QStringLiteral("first"));
    FeedbackHUD::show(QStringLiteral("second"));
    ASSERT_TRUE(waitFor([] { return FeedbackHUD::currentMessage() == QStringLiteral("second"); }));
    QWidget *panel = FeedbackHUD::currentPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    FeedbackHUD::show(QStringLiteral("gone soon"), std::nullopt, FeedbackAnchor::none(), 0.05);
    ASSERT_TRUE(waitFor([] { return FeedbackHUD::currentMessage() == QStringLiteral("gone soon"); }));
    EXPECT_TRUE(waitFor([] { return FeedbackHUD::currentPanel() == nullptr; }));
}

// An alert raised from a worker thread is painted while it waits for the
// user, and the application's own event loop keeps running meanwhile.
TEST(ErrorAlert, IsPaintedWhileTheApplicationRunsOn) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Paint && qobject_cast<QMessageBox *>(watched)) ++paints;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    std::thread worker(
        [] { presentErrorAlert(QStringLiteral("Could Not Save"), QStringLiteral("The disk is full.")); });
    worker.join();
    QMessageBox *box = nullptr;
    bool loopRan = false;
    QTimer::singleShot(0, [&] { loopRan = true; }); // runs only if nothing blocks the loop
    // A blocked loop is ended by closing the box from a timer.
    QTimer::singleShot(3000, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w)) b->close();
    });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && !(box && counter.paints > 0 && loopRan)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) box = b;
    }
    qApp->removeEventFilter(&counter);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible()) << "still waiting for the user";
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(box->text(), QStringLiteral("Could Not Save"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("The disk is full."));
    box->close();
}

// The same failure three times (a save retried) is one alert; another
// failure is one more. Also while a capture holds alerts back.
TEST(ErrorAlert, TheSameFailureAgainIsOneAlert) {
    const auto open = [] {
        std::vector<QMessageBox *> boxes;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) boxes.push_back(b);
        return boxes;
    };
    const auto settle = [] {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held back by a capture" : "shown at once");
        auto hold = held ? std::make_unique<AlertHold>() : nullptr;
        for (int i = 0; i < 3; ++i)
            presentErrorAlert(QStringLiteral("Could Not Save"), QStringLiteral("The folder is read-only."));
        presentErrorAlert(QStringLiteral("Could Not Save"), QStringLiteral("The disk is full."));
        settle();
        if (held) {
            EXPECT_TRUE(open().empty());
            hold.reset();
        }
        ASSERT_TRUE(waitFor([&] { return open().size() >= 2; }));
        settle();
        std::vector<QString> details;
        for (QMessageBox *box : open()) details.push_back(box->informativeText());
        std::sort(details.begin(), details.end());
        EXPECT_EQ(details, (std::vector<QString>{QStringLiteral("The disk is full."),
                                                 QStringLiteral("The folder is read-only.")}));
        // Once closed, the failure is told again.
        for (QMessageBox *box : open()) box->close();
        ASSERT_TRUE(waitFor([&] { return open().empty(); }));
    }
    presentErrorAlert(QStringLiteral("Could Not Save"), QStringLiteral("The disk is full."));
    ASSERT_TRUE(waitFor([&] { return open().size() == 1; }));
    for (QMessageBox *box : open()) box->close();
}

TEST(SharedPreferences, SwitchDefaultsAndMenuBarNotification) {
    auto &defaults = platform::UserDefaults::standard();
    EXPECT_FALSE(menuBarShowsName());
    EXPECT_FALSE(restoreSelectionEnabled());
    EXPECT_TRUE(autoArchiveEnabled());
    EXPECT_TRUE(libraryFiltersWatermarks());
    EXPECT_TRUE(autoOCREnabled());
    EXPECT_TRUE(selectionToolbarEnabled());
    defaults.setString(QStringLiteral("corvane.autoOCR"), QStringLiteral("no"));
    EXPECT_TRUE(autoOCREnabled());
    int posts = 0;
    auto &center = core::NotificationCenter::defaultCenter();
    core::ObserverToken token(center, center.addObserver(AppNotification::menuBarAppearanceChanged(),
                                                         [&](const QString &, const QVariantMap &) { ++posts; }));
    setMenuBarShowsName(true);
    EXPECT_TRUE(menuBarShowsName());
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(AppNotification::changedPublicImageIDs({}).isEmpty());
    EXPECT_TRUE(
        AppNotification::changedPublicImageIDs({{QStringLiteral("publicImageIDs"), QStringLiteral("x")}}).isEmpty());
    const QSet<QUuid> ids = {QUuid::createUuid()};
    EXPECT_EQ(AppNotification::changedPublicImageIDs(AppNotification::libraryChangeUserInfo(ids)), ids);
}

TEST(AppAppearance, ModeIsStoredAndApplied) {
    platform::UserDefaults defaults(freshDefaultsPath("appearance"));
    std::vector<bool> applied;
    auto recorder = [&](std::optional<AppAppearance::Appearance> a) { applied.push_back(a.has_value()); };
    defaults.setString(platform::Settings::appearanceMode.key(), QStringLiteral("light"));
    AppAppearance appearance(defaults, recorder);
    EXPECT_EQ(appearance.mode(), AppAppearance::Mode::system);
    appearance.apply();
    appearance.setMode(AppAppearance::Mode::dark);
    EXPECT_EQ(defaults.stringValue(platform::Settings::appearanceMode.key()), QStringLiteral("dark"));
    appearance.setMode(AppAppearance::Mode::dark);
    EXPECT_EQ(applied, (std::vector<bool>{false, true, true}));
    AppAppearance reread(defaults, recorder);
    EXPECT_EQ(reread.mode(), AppAppearance::Mode::dark);
    applyApplicationAppearance(AppAppearance::Appearance::dark);
    EXPECT_TRUE(applicationIsDark());
    EXPECT_NE(WorkspaceTheme::current(ThemeColor::accent), QColor::fromRgbF(0.18f, 0.46f, 0.44f));
    applyApplicationAppearance(std::nullopt);
    EXPECT_FALSE(applicationIsDark());
}

TEST(BundledFonts, EntriesFollowTheShippedFiles) {
    // The test run points the resources at the build's runtime layout.
    const auto &entries = BundledFonts::entries();
    for (const auto &e : entries) {
        EXPECT_EQ(e.id, e.fileName);
        EXPECT_TRUE(e.licenseName.endsWith(QStringLiteral("-OFL")));
        EXPECT_TRUE(e.url().has_value());
    }
    BundledFonts::registerAll();
    BundledFonts::registerAll();
    if (entries.size() == 2) {
        const QString thinFamily = BundledFonts::registeredFamily(QStringLiteral("LXGWWenKai-Light"));
        ASSERT_FALSE(thinFamily.isEmpty());
        QFont thin(thinFamily);
        thin.setWeight(QFont::Light);
        EXPECT_GE(BundledFonts::withFallbacks(thin).families().size(), 1);
        QFont other(QStringLiteral("DejaVu Sans"));
        EXPECT_EQ(BundledFonts::withFallbacks(other), other);
    }
}

#include "ui/accessibility_recovery_view.h"
#include "ui/authorization_toggle.h"
#include "ui/brand_icon.h"
#include "ui/theme.h"

TEST(PermissionViews, RecoveryBlockFollowsThePermissionAndToggleFlips) {
    bool granted = false;
    int rechecks = 0;
    AccessibilityRecoveryView view([&] { return granted; }, [&] { ++rechecks; });
    EXPECT_FALSE(view.isHidden());
    EXPECT_FALSE(view.disclosure()->isExpanded());
    view.disclosure()->row()->click();
    EXPECT_TRUE(view.disclosure()->isExpanded());
    granted = true;
    view.refresh();
    EXPECT_TRUE(view.isHidden());

    AuthorizationToggle toggle(QStringLiteral("Share usage data"));
    toggle.resize(toggle.sizeHint());
    EXPECT_FALSE(toggle.isChecked());
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());

    BrandIcon icon(64);
    EXPECT_EQ(icon.size(), QSize(64, 64)); // keeps its square even without artwork
    // The shipped icon, rendered from its SVG into the runtime layout.
    const QImage &image = BrandIcon::image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(512, 512));
    EXPECT_EQ(qAlpha(image.pixel(256, 256)), 255);
    EXPECT_EQ(qAlpha(image.pixel(3, 3)), 0); // rounded corners
    const QList<QSize> sizes = BrandIcon::applicationIcon().availableSizes();
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

TEST(MakeLabel, ShowsAFileNameAsItIsNeverAsMarkup) {
    // A name someone chose to look like markup: shown as markup it would be
    // a broken picture, a decoded entity and a lost quote.
    const QString name = QStringLiteral("x<img src=x onerror=alert(1)>&amp;'q.txt");
    QLabel *plain = makeLabel(name, QFont());
    QLabel *rich = makeLabel(QStringLiteral("<b>bold</b>"), QFont(), nullptr, {.richText = true});
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_EQ(rich->textFormat(), Qt::RichText);
    // What the label draws is the whole name: it is as wide as the name's text.
    plain->adjustSize();
    EXPECT_GE(plain->sizeHint().width(), QFontMetrics(plain->font()).horizontalAdvance(name));
    delete plain;
    delete rich;
}
