#include "appearance/app_appearance.h"
#include "appearance/bundled_fonts.h"
#include "appearance/reading_typography.h"
#include "appearance/shared_view_styles.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include "platform/settings_schema.h"
#include "platform/user_defaults.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QToolBar>
#include <QThreadPool>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace tessaron;

namespace {
QString freshDefaultsPath(const char *name) {
    return tessaron::testing::testHome() + QStringLiteral("/ui-") + QString::fromLatin1(name) + QStringLiteral(".json");
}
} // namespace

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

namespace {
bool imagePluginsLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}
} // namespace

// A window with a menu bar and a toolbar is made without reading a picture
// by name (the first such read loads every image plugin, before the first
// frame); the arrows of an overflowing bar are Fusion's own once drawn.
TEST(AppAppearance, BarsAreMadeWithoutReadingTheirOverflowArrows) {
    applyApplicationAppearance(std::nullopt);
    ASSERT_FALSE(imagePluginsLoaded()) << "loaded before the test";
    QMainWindow window;
    QMenuBar *bar = window.menuBar();
    for (const QString &title : {QStringLiteral("Tessaron"), QStringLiteral("Edit"), QStringLiteral("View")})
        bar->addMenu(title);
    QToolBar *tools = window.addToolBar(QStringLiteral("Tools"));
    for (int i = 0; i < 12; ++i) tools->addAction(QStringLiteral("Action %1").arg(i));
    EXPECT_FALSE(imagePluginsLoaded()) << "a bar read its arrows as it was made";

    // Too narrow for its menus and actions: both bars show their arrows.
    window.resize(120, 200);
    window.show();
    QCoreApplication::processEvents();
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    for (QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        SCOPED_TRACE(int(which));
        const QIcon deferred = QApplication::style()->standardIcon(which);
        const QImage drawn = deferred.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage own =
            fusion->standardIcon(which).pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(own.isNull());
        EXPECT_EQ(drawn, own);
        EXPECT_EQ(deferred.availableSizes(), fusion->standardIcon(which).availableSizes());
    }
    bool arrowShown = false;
    for (QToolButton *button : window.findChildren<QToolButton *>())
        if (button->isVisible() && !button->icon().isNull() && !button->icon().pixmap(QSize(16, 16)).isNull())
            arrowShown = true;
    EXPECT_TRUE(arrowShown) << "no overflow arrow drawn";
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

// A symbol's icon is drawn when first shown: it must show what the pictures
// drawn at once show, in every mode and at either density, and say at once
// whether it holds a picture (a button leaves room for an icon that is not null).
TEST(SymbolIcon, ShowsWhatThePicturesDrawnAtOnceShow) {
    struct Case {
        const char *name;
        int pixels;
        QColor color;
    };
    const Case cases[] = {
        {"magnifyingglass", 14, QColor(0x1F, 0x6F, 0xEB)},
        {"xmark.circle.fill", 13, QColor(120, 120, 120, 140)},
        {"chevron.left", 12, Qt::black},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hasSymbol(name));
        QIcon eager;
        for (double dpr : {1.0, 2.0}) eager.addPixmap(symbolPixmap(name, c.pixels, c.color, dpr));
        const QIcon icon = symbolIcon(name, c.color, c.pixels);
        EXPECT_FALSE(icon.isNull());
        const QSize size(c.pixels, c.pixels);
        // Smaller, equal and larger sizes than the symbol's own, at either
        // density: the denser picture is drawn only when first asked for,
        // and each answer is the one both pictures give.
        for (const QSize asked : {QSize(c.pixels / 2, c.pixels / 2), size, QSize(c.pixels + 6, c.pixels + 6)})
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
                for (double dpr : {1.0, 2.0}) {
                    const QIcon fresh = symbolIcon(name, c.color, c.pixels);
                    for (const QIcon *drawnBy : {&fresh, &icon}) {
                        const QPixmap drawn = drawnBy->pixmap(asked, dpr, mode);
                        const QPixmap expected = eager.pixmap(asked, dpr, mode);
                        ASSERT_FALSE(expected.isNull());
                        EXPECT_EQ(drawn.devicePixelRatio(), expected.devicePixelRatio())
                            << mode << " " << dpr << " " << asked.width();
                        EXPECT_EQ(drawn.toImage(), expected.toImage()) << mode << " " << dpr << " " << asked.width();
                    }
                    EXPECT_EQ(fresh.actualSize(asked, mode), eager.actualSize(asked, mode)) << asked.width();
                }
        // Painted straight onto a device of either density, as a view's paint does.
        for (double dpr : {1.0, 2.0})
            for (const QSize asked : {size, QSize(c.pixels + 6, c.pixels + 6)}) {
                const QIcon fresh = symbolIcon(name, c.color, c.pixels);
                QImage drawn(asked * dpr, QImage::Format_ARGB32_Premultiplied), expected = drawn;
                drawn.setDevicePixelRatio(dpr);
                expected.setDevicePixelRatio(dpr);
                drawn.fill(Qt::white);
                expected.fill(Qt::white);
                {
                    QPainter a(&drawn), b(&expected);
                    fresh.paint(&a, QRect(QPoint(0, 0), asked));
                    eager.paint(&b, QRect(QPoint(0, 0), asked));
                }
                EXPECT_EQ(drawn, expected) << "painted at " << dpr << " " << asked.width();
            }
        EXPECT_EQ(icon.actualSize(size), eager.actualSize(size));
        EXPECT_EQ(icon.availableSizes(), eager.availableSizes());

        // On a button as a user sees it, enabled and not.
        for (bool enabled : {true, false}) {
            QPushButton a(QStringLiteral("Search")), b(QStringLiteral("Search"));
            a.setIcon(symbolIcon(name, c.color, c.pixels));
            b.setIcon(eager);
            a.setEnabled(enabled);
            b.setEnabled(enabled);
            EXPECT_EQ(a.sizeHint(), b.sizeHint());
            a.resize(b.sizeHint());
            b.resize(b.sizeHint());
            EXPECT_EQ(a.grab().toImage(), b.grab().toImage()) << "enabled " << enabled;
        }
    }
}

// Views draw their symbols on every paint: each size, density and colour is
// drawn once and kept, and a picture kept for one never stands in for another.
TEST(SymbolIcon, EachSizeDensityAndColourIsDrawnOnceAndKeptApart) {
    struct Case {
        const char *name;
        int pixels;
        QColor color;
        double dpr;
    };
    const Case cases[] = {
        {"magnifyingglass", 14, QColor(0x1F, 0x6F, 0xEB), 1.0},
        {"magnifyingglass", 14, QColor(0x1F, 0x6F, 0xEC), 1.0},      // another colour, one step apart
        {"magnifyingglass", 14, QColor(0x1F, 0x6F, 0xEB, 204), 1.0}, // the same colour, less opaque
        {"magnifyingglass", 15, QColor(0x1F, 0x6F, 0xEB), 1.0},
        {"magnifyingglass", 14, QColor(0x1F, 0x6F, 0xEB), 2.0},
        {"magnifyingglass", 14, QColor(0x1F, 0x6F, 0xEB), 1.5},
        {"trash", 14, QColor(0x1F, 0x6F, 0xEB), 1.0},
    };
    QPixmapCache::clear();
    std::vector<QPixmap> first;
    for (const Case &c : cases) first.push_back(symbolPixmap(QString::fromLatin1(c.name), c.pixels, c.color, c.dpr));
    QSet<qint64> keys;
    for (size_t i = 0; i < first.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.pixels << " "
                                          << c.color.name(QColor::HexArgb).toStdString() << " " << c.dpr);
        ASSERT_FALSE(first[i].isNull());
        keys.insert(first[i].cacheKey());
        const QPixmap again = symbolPixmap(QString::fromLatin1(c.name), c.pixels, c.color, c.dpr);
        EXPECT_EQ(again.cacheKey(), first[i].cacheKey()) << "drawn again";
        EXPECT_EQ(again.devicePixelRatio(), c.dpr);
    }
    EXPECT_EQ(keys.size(), qsizetype(first.size())) << "one picture stands in for another";
    // What is kept is what a fresh drawing shows.
    QPixmapCache::clear();
    for (size_t i = 0; i < first.size(); ++i) {
        const Case &c = cases[i];
        const QPixmap fresh = symbolPixmap(QString::fromLatin1(c.name), c.pixels, c.color, c.dpr);
        EXPECT_NE(fresh.cacheKey(), first[i].cacheKey());
        EXPECT_EQ(fresh.toImage(), first[i].toImage()) << c.name << " " << c.pixels << " " << c.dpr;
    }
}

// Symbols named ahead are read and drawn on a worker while the GUI thread
// may ask for the same ones at once: either way each shows as when drawn
// on the GUI thread alone, at the sizes drawn ahead and at others.
TEST(SymbolIcon, SymbolsReadAheadShowAsThoseDrawnWhenShown) {
    const QStringList names = {QStringLiteral("sidebar.left"), QStringLiteral("folder"), QStringLiteral("gearshape"),
                               QStringLiteral("doc.text")};
    const QString unknown = QStringLiteral("no.such.symbol.read.ahead");
    readSymbolAhead(unknown, 18);
    EXPECT_FALSE(unknownSymbolsAsked().contains(unknown)) << "reading ahead is not asking to draw";
    const double densities[] = {1.0, 2.0, 1.5};
    auto drawAll = [&] {
        std::vector<QImage> images;
        QPixmapCache::clear();
        for (const QString &name : names)
            for (double dpr : densities) images.push_back(symbolPixmap(name, 18, Qt::darkCyan, dpr).toImage());
        return images;
    };
    // Drawn on the GUI thread before anything is read ahead.
    const std::vector<QImage> alone = drawAll();
    for (const QString &name : names) readSymbolAhead(name, 18);
    const std::vector<QImage> raced = drawAll();
    QThreadPool::globalInstance()->waitForDone();
    const std::vector<QImage> settled = drawAll();
    ASSERT_EQ(alone.size(), settled.size());
    ASSERT_EQ(raced.size(), settled.size());
    for (size_t i = 0; i < settled.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << names.at(qsizetype(i / 3)).toStdString() << " " << densities[i % 3]);
        ASSERT_FALSE(alone[i].isNull());
        EXPECT_EQ(raced[i], alone[i]);
        EXPECT_EQ(settled[i], alone[i]);
        EXPECT_EQ(settled[i].width(), int(std::ceil(18 * densities[i % 3])));
    }
    // A drawing made ahead serves every colour, each tinted apart.
    QPixmapCache::clear();
    const QImage red = symbolPixmap(names.first(), 18, Qt::red, 1.0).toImage();
    const QImage cyan = symbolPixmap(names.first(), 18, Qt::darkCyan, 1.0).toImage();
    EXPECT_EQ(cyan, alone.front());
    EXPECT_NE(red, cyan);
    EXPECT_EQ(red.pixelColor(red.width() / 2, red.height() / 2).alpha(),
              cyan.pixelColor(cyan.width() / 2, cyan.height() / 2).alpha());
    EXPECT_TRUE(symbolPixmap(unknown, 18, Qt::darkCyan).isNull());
}

TEST(SymbolIcon, AnUnknownNameIsANullIconAndIsNotedBeforeAnyPaint) {
    const QString name = QStringLiteral("no.such.symbol.for.icons");
    const QIcon icon = symbolIcon(name, Qt::black, 16);
    EXPECT_TRUE(icon.isNull());
    EXPECT_TRUE(unknownSymbolsAsked().contains(name));
    EXPECT_TRUE(symbolIcon(QStringLiteral("magnifyingglass"), Qt::black, 0).isNull());
    QPushButton plain(QStringLiteral("Search")), withUnknown(QStringLiteral("Search"));
    withUnknown.setIcon(icon);
    EXPECT_EQ(withUnknown.sizeHint(), plain.sizeHint()) << "room left for an icon that shows nothing";
}

// A symbol in a palette role is drawn in that role's colour of the moment,
// and a widget under a style sheet takes the new palette of a switch: both
// kept the colours of the appearance they were made in.
TEST(AppAppearance, SymbolsAndStyledWidgetsFollowASwitch) {
    applyApplicationAppearance(std::nullopt);
    const QString name = QStringLiteral("trash");
    const QIcon icon = symbolIcon(name, QPalette::ButtonText, 16);
    QWidget bar;
    bar.setObjectName(QStringLiteral("bar"));
    bar.setStyleSheet(QStringLiteral("#bar { background: rgba(0,0,0,0.05); }"));
    auto *button = new QPushButton(QStringLiteral("Delete"), &bar);
    bar.ensurePolished();
    button->ensurePolished();
    for (bool dark : {true, false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        applyApplicationAppearance(dark ? std::optional(AppAppearance::Appearance::dark) : std::nullopt);
        const QColor ink = QApplication::palette().color(QPalette::ButtonText);
        EXPECT_EQ(icon.pixmap(QSize(16, 16), 1.0).toImage(), symbolPixmap(name, 16, ink, 1.0).toImage());
        EXPECT_EQ(button->palette().color(QPalette::Button), QApplication::palette().color(QPalette::Button));
        EXPECT_EQ(button->palette().color(QPalette::ButtonText), ink);
    }
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol.for.icons"), QPalette::Text).isNull());
}
