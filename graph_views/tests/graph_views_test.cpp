#include "knowledge/graph/knowledge_graph_focus.h"
#include "graph_views/graph_motion_power.h"
#include "tests/support/private_portal_bus.h"
#include "tests/support/test_runtime.h"
#include "graph_views/workspace_graph_galaxy.h"
#include "graph_views/workspace_graph_sheet.h"
#include "graph_views/workspace_knowledge_graph.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/background_budget.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/desktop_settings.h"
#include "platform/power_profiles.h"
#include "platform/user_defaults.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

using namespace std::chrono_literals;
using tessaron::testing::waitUntil;

using namespace tessaron;

namespace {

// The machine state a graph page follows, of the test's own.
struct Machine {
    tessaron::testing::TestRuntime own;
    RuntimePreferences &runtime = own.preferences;
    GraphMotionPower power;
};

QUuid id(int n) {
    return QUuid::fromString(
        QStringLiteral("%1-0000-0000-0000-000000000000").arg(n, 8, 16, QLatin1Char('0')).toUpper());
}

KnowledgeGraph::Node node(int n, const QString &title, int degree = 0, const QString &project = {}) {
    KnowledgeGraph::Node node;
    node.draft = KnowledgeDraft(id(n), 0, title, QString());
    node.draft.project = project;
    node.degree = degree;
    node.x = 0.5 + 0.3 * std::cos(n);
    node.y = 0.5 + 0.3 * std::sin(n);
    return node;
}

KnowledgeGraph::Edge edge(int a, int b, QStringList reasons = {QStringLiteral("shared project")}) {
    KnowledgeGraph::Edge e;
    e.source = id(a);
    e.target = id(b);
    e.reasons = std::move(reasons);
    return e;
}

// 1 - 2 - 3 - 4, and 5 alone.
KnowledgeGraph chain() {
    KnowledgeGraph g;
    g.nodes = {node(1, QStringLiteral("Alpha"), 1, QStringLiteral("garden")), node(2, QStringLiteral("Beta"), 2),
               node(3, QStringLiteral("Gamma"), 2, QStringLiteral("kitchen")), node(4, QStringLiteral("Delta"), 1),
               node(5, QStringLiteral("Epsilon"), 0, QStringLiteral("garden"))};
    g.edges = {edge(1, 2, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}), edge(2, 3), edge(3, 4)};
    g.total = 5;
    return g;
}

KnowledgeDraft draft(int n, const QString &title, const QString &text, const QString &project = {}) {
    KnowledgeDraft d(id(n), 1000 + n, title, QString());
    d.text = text;
    d.project = project;
    d.recognition = KnowledgeDraft::Recognition::ready;
    return d;
}

} // namespace

TEST(GraphFocus, FocusSetsRelatedListAndTexts) {
    const KnowledgeGraph g = chain();
    using namespace KnowledgeGraphFocus;
    EXPECT_EQ(topics(g), QStringList({QStringLiteral("garden"), QStringLiteral("kitchen")}));
    EXPECT_EQ(topicCount(g, QStringLiteral("garden")), 2);
    EXPECT_FALSE(focusedIDs(g, std::nullopt, 1, std::nullopt));
    EXPECT_EQ(*focusedIDs(g, std::nullopt, 1, QStringLiteral("garden")), QSet<QUuid>({id(1), id(5)}));

    const auto walk = exploration(g, id(1));
    EXPECT_EQ(walk->maximumDepth(), 3);
    struct Case {
        int depth;
        QSet<QUuid> focus;
        QStringList related;
    };
    const Case cases[] = {
        {0, {id(1)}, {}},
        {1, {id(1), id(2)}, {QStringLiteral("Beta")}},
        {2, {id(1), id(2), id(3)}, {QStringLiteral("Beta"), QStringLiteral("Gamma")}},
        {9, {id(1), id(2), id(3), id(4)}, {QStringLiteral("Beta"), QStringLiteral("Gamma"), QStringLiteral("Delta")}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(*focusedIDs(g, walk, c.depth, QStringLiteral("garden")), c.focus) << c.depth;
        QStringList titles;
        for (const auto &n : focusedNodes(g, walk, c.depth)) titles << n.draft.title;
        EXPECT_EQ(titles, c.related) << c.depth;
    }
    EXPECT_EQ(pathText(g, walk, id(4)), QStringLiteral("Alpha \u2192 Beta \u2192 Gamma \u2192 Delta"));
    EXPECT_EQ(reasonsText(walk, id(2)), QStringLiteral("a \u00B7 b"));
    EXPECT_EQ(reasonsText(walk, id(5)), QString()) << "not reached";
    EXPECT_EQ(pathText(g, std::nullopt, id(4)), QString());
    EXPECT_FALSE(selectedNode(g, id(99)));

    // Ties in distance go by title as file browsers order names.
    KnowledgeGraph star;
    star.nodes = {node(1, QStringLiteral("Hub")), node(2, QStringLiteral("item 10")), node(3, QStringLiteral("item 9")),
                  node(4, QStringLiteral("Apple"))};
    star.edges = {edge(1, 2), edge(1, 3), edge(1, 4)};
    QStringList order;
    for (const auto &n : focusedNodes(star, exploration(star, id(1)), 1)) order << n.draft.title;
    EXPECT_EQ(order, QStringList({QStringLiteral("Apple"), QStringLiteral("item 9"), QStringLiteral("item 10")}));

    KnowledgeDraft plain = draft(1, QStringLiteral("t"), QString(250, QLatin1Char('x')));
    EXPECT_EQ(summary(plain).size(), 180);
    plain.confirmedSummary = QStringLiteral("Confirmed");
    EXPECT_EQ(summary(plain), QStringLiteral("Confirmed"));
}

TEST(GraphGalaxy, MotionStopsForEveryReasonAndTurningForInteraction) {
    GraphMotionPower power;
    WorkspaceGraphGalaxy galaxy(nullptr, &power);
    galaxy.resize(600, 400);
    galaxy.setInputs({chain(), true, true, std::nullopt, {}});
    EXPECT_FALSE(galaxy.shouldAnimate()) << "not shown yet";
    galaxy.show();
    galaxy.setApplicationActive(true);
    EXPECT_TRUE(galaxy.shouldAnimate());
    EXPECT_TRUE(galaxy.running());
    EXPECT_TRUE(galaxy.orbitRunning());

    struct Stop {
        const char *name;
        std::function<void(bool)> set;
    };
    const Stop stops[] = {
        {"on battery", [&](bool on) { power.setOnBattery(on); }},
        {"power saver", [&](bool on) { power.setPowerSaver(on); }},
        {"reduced motion", [&](bool on) { galaxy.setReduceMotion(on); }},
        {"application inactive", [&](bool on) { galaxy.setApplicationActive(!on); }},
        {"paused", [&](bool) { galaxy.togglePause(); }},
    };
    for (const Stop &s : stops) {
        s.set(true);
        EXPECT_FALSE(galaxy.running()) << s.name;
        EXPECT_FALSE(galaxy.orbitRunning()) << s.name;
        s.set(false);
        EXPECT_TRUE(galaxy.running()) << s.name;
    }
    galaxy.hide();
    EXPECT_FALSE(galaxy.running()) << "hidden";
    galaxy.show();
    galaxy.setApplicationActive(true); // appearing reads the application's state, which offscreen is never active

    // The pointer, a pick or a focus set stop only the turning; the angle is kept.
    galaxy.setPointerInside(true);
    EXPECT_TRUE(galaxy.running());
    EXPECT_FALSE(galaxy.orbitRunning());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const double held = galaxy.orbitAngle(now);
    EXPECT_DOUBLE_EQ(galaxy.orbitAngle(now.addSecs(60)), held);
    galaxy.setPointerInside(false);
    EXPECT_TRUE(galaxy.orbitRunning());
    galaxy.setSelected(id(1));
    EXPECT_FALSE(galaxy.orbitRunning());
    galaxy.setSelected(std::nullopt);
    EXPECT_TRUE(galaxy.orbitRunning());

    // Frames come while running, no more than 30 a second (a busy machine
    // only spaces them further), none while paused. The first few repaint
    // what the changes above touched; the frame clock's follow.
    ASSERT_TRUE(waitUntil([&] { return galaxy.framesDrawn() >= 4; }, 10s));
    const int first = galaxy.framesDrawn();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return galaxy.framesDrawn() >= first + 5; }, 10s));
    EXPECT_GE(clock.elapsed(), 4 * 30) << "five frames within four frame times";
    const int playing = galaxy.framesDrawn();
    galaxy.togglePause();
    ASSERT_TRUE(waitUntil([&] { return galaxy.framesDrawn() > playing; }, 5s)) << "the play button's new look";
    const int frozen = galaxy.framesDrawn();
    QTest::qWait(300); // nothing follows: nine frame times without one
    EXPECT_EQ(galaxy.framesDrawn(), frozen);
}

TEST(GraphGalaxy, HubsLabelsPicksAndPins) {
    GraphMotionPower power;
    WorkspaceGraphGalaxy galaxy(nullptr, &power);
    galaxy.resize(500, 324);
    KnowledgeGraph g = chain();
    g.nodes[3].degree = 2; // Delta ties with Beta and Gamma
    galaxy.setInputs({g, false, true, std::nullopt, {}});
    // Degree first, then the smaller UUID text; cut to three without `expanded`.
    EXPECT_EQ(galaxy.hubIDs(), QList<QUuid>({id(2), id(3), id(4)}));
    EXPECT_TRUE(galaxy.showsLabel(g.nodes[1], true)) << "the most linked hub is labelled";
    EXPECT_FALSE(galaxy.showsLabel(g.nodes[2], true));
    EXPECT_FALSE(galaxy.showsLabel(g.nodes[4], false));
    galaxy.setHovering(true, id(5));
    EXPECT_TRUE(galaxy.showsLabel(g.nodes[4], false)) << "emphasized";
    EXPECT_FALSE(galaxy.showsLabel(g.nodes[1], true)) << "hubs lose their label while something is hovered";
    galaxy.setHovering(false, id(5));

    // The most linked note is the labelled hub, whatever its id: ids sort
    // the other way round from the degrees here.
    {
        KnowledgeGraph linked = g;
        for (int i = 0; i < linked.nodes.size(); ++i) linked.nodes[i].degree = 1 + i;
        galaxy.setInputs({linked, false, true, std::nullopt, {}});
        const QUuid most = linked.nodes.last().id();
        ASSERT_EQ(galaxy.hubIDs().first(), most);
        for (const KnowledgeGraph::Node &n : linked.nodes)
            EXPECT_EQ(galaxy.showsLabel(n, galaxy.hubIDs().contains(n.id())), n.id() == most)
                << n.draft.title.toStdString();
        galaxy.setInputs({g, false, true, std::nullopt, {}});
    }

    KnowledgeGraph unlinked;
    unlinked.nodes = {node(1, QStringLiteral("a")), node(2, QStringLiteral("b"))};
    galaxy.setInputs({unlinked, false, true, std::nullopt, {}});
    EXPECT_TRUE(galaxy.hubIDs().isEmpty());
    galaxy.setInputs({g, false, true, std::nullopt, {}});

    struct Size {
        int degree;
        bool hub;
        double diameter;
    };
    for (const Size s : {Size{0, false, 3}, Size{11, false, 6}, Size{12, false, 7}, Size{3, true, 10},
                         Size{17, true, 14}, Size{18, true, 15}})
        EXPECT_EQ(WorkspaceGraphGalaxy::nodeDiameter(s.degree, s.hub), s.diameter) << s.degree;

    // A click picks and releases; not within 0.2 s of a drag.
    QDateTime clock = QDateTime::currentDateTimeUtc();
    galaxy.setClock([&] { return clock; });
    std::optional<QUuid> reported;
    QObject::connect(&galaxy, &WorkspaceGraphGalaxy::selectedChanged, [&](const auto &v) { reported = v; });
    galaxy.toggleSelection(id(2));
    EXPECT_EQ(reported, id(2));
    galaxy.toggleSelection(id(2));
    EXPECT_FALSE(reported);

    // A node dragged far out stays on the rim of the disc.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QPointF start = galaxy.positions(now).value(id(3));
    galaxy.moveNode(id(3), start, galaxy.orbitAngle(now), QPointF(5000, 0));
    galaxy.endNodeDrag();
    const KnowledgeGraphOrbit::Point pin = galaxy.overrides().value(id(3));
    EXPECT_NEAR(std::hypot(pin.x - 0.5, pin.y - 0.5), 0.48, 1e-9);
    galaxy.toggleSelection(id(3));
    EXPECT_FALSE(galaxy.selected()) << "a click right after a drag does nothing";
    clock = clock.addMSecs(200);
    galaxy.toggleSelection(id(3));
    EXPECT_FALSE(galaxy.selected()) << "nor one 0.2 s after it";
    clock = clock.addMSecs(50);
    galaxy.toggleSelection(id(3));
    EXPECT_EQ(galaxy.selected(), id(3));

    // A rebuilt graph keeps the pins of nodes that stay.
    galaxy.moveNode(id(2), galaxy.positions(now).value(id(2)), 0, QPointF(10, 10));
    galaxy.endNodeDrag();
    KnowledgeGraph smaller = g;
    smaller.nodes.removeAt(2); // Gamma goes
    galaxy.setInputs({smaller, false, true, std::nullopt, {}});
    EXPECT_FALSE(galaxy.overrides().contains(id(3)));
    EXPECT_TRUE(galaxy.overrides().contains(id(2)));

    // A turning drag of the view's width is one full turn; reset undoes everything.
    galaxy.setPointerInside(true);
    const double before = galaxy.orbitAngle(QDateTime::currentDateTimeUtc());
    galaxy.rotate(galaxy.width());
    EXPECT_NEAR(galaxy.orbitAngle(QDateTime::currentDateTimeUtc()) - before, 2 * M_PI, 1e-9);
    galaxy.endRotation();
    galaxy.reset();
    EXPECT_TRUE(galaxy.overrides().isEmpty());
    EXPECT_FALSE(galaxy.selected());
    EXPECT_DOUBLE_EQ(galaxy.orbitAngle(QDateTime::currentDateTimeUtc()), 0);
}

// Labels of crowded hubs: placed by rank, below their node, else above it,
// else left out; none covers another, and the picked node's always shows.
TEST(GraphGalaxy, LabelsNeverCoverOneAnother) {
    const auto label = [](double x, double y, int rank) {
        const QRectF below(x - 40, y + 10, 80, 16);
        return GraphLabel{below, below.translated(0, -40), rank};
    };
    struct Case {
        const char *name;
        std::vector<GraphLabel> labels;
        std::vector<int> expected; // 1 below, -1 above, 0 left out
    };
    const Case cases[] = {
        {"apart", {label(0, 0, 2), label(200, 0, 3)}, {1, 1}},
        {"side by side, the later hub moves above", {label(0, 0, 2), label(30, 0, 3)}, {1, -1}},
        {"three on one spot", {label(0, 0, 2), label(10, 5, 3), label(5, 2, 4)}, {1, -1, 0}},
        {"rank, not order, decides", {label(10, 5, 4), label(0, 0, 2)}, {-1, 1}},
        {"the picked node wins over a hub", {label(0, 0, 2), label(5, 0, 0), label(0, 10, 3)}, {-1, 1, 0}},
        {"a match before a hub", {label(0, 0, 3), label(5, 0, 1)}, {-1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::optional<QRectF>> placed = placeGraphLabels(c.labels);
        ASSERT_EQ(placed.size(), c.labels.size());
        for (size_t i = 0; i < placed.size(); ++i) {
            const int where = !placed[i] ? 0 : *placed[i] == c.labels[i].below ? 1 : -1;
            EXPECT_EQ(where, c.expected[i]) << "label " << i;
            for (size_t j = 0; j < i; ++j) {
                if (!placed[i] || !placed[j]) continue;
                EXPECT_FALSE(placed[i]->intersects(*placed[j])) << i << " and " << j;
            }
        }
    }
}

// A label keeps off the dots of other hubs (its own node's dot excepted):
// below, above, then beside its dot; the picked node's label shows anyway.
TEST(GraphGalaxy, LabelsKeepOffTheHubs) {
    const QRectF below(-40, 10, 80, 16), above = below.translated(0, -40);
    const QRectF own(-8, -8, 16, 16), under(-5, 12, 10, 10), over(-5, -30, 10, 10);
    const QRectF west(-120, -8, 100, 16), east(20, -8, 100, 16);
    struct Case {
        const char *name;
        std::vector<QRectF> hubs;
        int rank;
        int expected; // 1 below, -1 above, 2 right of the dot, 3 left of it, 0 left out
    };
    const Case cases[] = {
        {"clear of every hub", {own}, 2, 1},
        {"another hub below: above it", {own, under}, 2, -1},
        {"hubs above and below: beside the dot", {own, under, over}, 2, 2},
        {"and one on the right: the left", {own, under, over, east}, 2, 3},
        {"hubs all round: left out", {own, under, over, east, west}, 2, 0},
        {"the picked node's label always", {own, under, over, east, west}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto placed = placeGraphLabels({GraphLabel{below, above, c.rank, own}}, c.hubs);
        const int where = !placed[0]                        ? 0
                          : *placed[0] == below             ? 1
                          : *placed[0] == above             ? -1
                          : placed[0]->left() > own.right() ? 2
                                                            : 3;
        EXPECT_EQ(where, c.expected);
        if (placed[0] && c.rank != 0) {
            for (const QRectF &hub : c.hubs) EXPECT_TRUE(hub == own || !placed[0]->intersects(hub));
        }
    }
    // Its own dot never keeps a label away.
    EXPECT_EQ(placeGraphLabels({GraphLabel{below.translated(0, -6), above, 2, own}}, {own})[0],
              std::optional(below.translated(0, -6)));
}

TEST(GraphPage, TypingBuildsOnceAndEmptyTextsFollowTheQuery) {
    QList<KnowledgeDraft> drafts;
    for (int i = 1; i <= 6; ++i)
        drafts << draft(i, QStringLiteral("Orchard %1").arg(i), QStringLiteral("apples and pears orchard"),
                        i % 2 ? QStringLiteral("farm") : QStringLiteral("market"));
    QUuid opened;
    Machine machine;
    WorkspaceKnowledgeGraph page(machine.runtime, machine.power, drafts, QString(), true, false, nullptr,
                                 [&](const QUuid &i) { opened = i; });
    page.resize(700, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 10000));
    EXPECT_EQ(page.buildsStarted(), 1);
    EXPECT_EQ(page.graph().nodes.size(), 6);
    EXPECT_EQ(page.graph().total, 6);

    const int before = page.buildsStarted();
    for (const char *q : {"o", "or", "orc"}) {
        page.setQuery(QString::fromLatin1(q));
        QTest::qWait(40); // typing pace, well inside the pause before a rebuild
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 10000));
    EXPECT_EQ(page.buildsStarted() - before, 1) << "three quick changes cost one build";

    page.setSelectedTopic(QStringLiteral("farm"));
    page.setSelected(id(2));
    EXPECT_FALSE(page.selectedTopic()) << "a pick replaces the topic";
    EXPECT_EQ(page.focusDepth(), 1);
    page.findChild<QPushButton *>(QStringLiteral("knowledge.graph.open"))->click();
    EXPECT_EQ(opened, id(2));

    // A pick that drops out of the graph clears itself; an absent topic too.
    page.setSelectedTopic(QStringLiteral("market"));
    page.setQuery(QStringLiteral("zzzz-nothing"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 10000));
    EXPECT_TRUE(page.graph().nodes.isEmpty());
    EXPECT_FALSE(page.selected());
    EXPECT_FALSE(page.selectedTopic());
    bool noMatches = false;
    for (QLabel *l : page.findChildren<QLabel *>())
        if (l->text() == L10n::shell(ShellUIKey::home_noMatches) && l->isVisibleTo(&page)) noMatches = true;
    EXPECT_TRUE(noMatches);

    WorkspaceKnowledgeGraph empty(machine.runtime, machine.power, {}, QString(), true, false, nullptr, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !empty.loading(); }, 10000));
    bool emptyText = false;
    for (QLabel *l : empty.findChildren<QLabel *>())
        if (l->text() == L10n::shell(ShellUIKey::home_graphEmpty)) emptyText = true;
    EXPECT_TRUE(emptyText);
}

TEST(GraphPage, CountSaysWhenTheFolderWasIndexedOnlyInPart) {
    QList<KnowledgeDraft> drafts;
    for (int i = 1; i <= 4; ++i) drafts << draft(i, QStringLiteral("Note %1").arg(i), QStringLiteral("text"));
    Machine machine;
    WorkspaceKnowledgeGraph page(machine.runtime, machine.power, drafts, QString(), true, false, nullptr, {});
    page.resize(700, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 10000));
    auto *bound = page.findChild<QLabel *>(QStringLiteral("knowledge.graph.bound"));
    ASSERT_TRUE(bound);
    const QStringList numbers{QStringLiteral("4"), QStringLiteral("4")};
    struct Case {
        bool limited;
        QString count;
        bool boundShown;
    };
    const Case cases[] = {
        {true, L10n::shell(ShellUIKey::home_graphCountPart, numbers), true},
        {false, L10n::shell(ShellUIKey::home_graphCount, numbers), false},
    };
    for (const Case &c : cases) {
        page.setLibraryLimited(c.limited);
        EXPECT_EQ(page.countText(), c.count) << c.limited;
        EXPECT_EQ(bound->isVisible(), c.boundShown) << c.limited;
    }
    page.setLibraryLimited(true);
    EXPECT_EQ(bound->text(), L10n::shell(ShellUIKey::workspace_indexLimit));
    EXPECT_TRUE(bound->wordWrap()) << "the way to the other notes is read whole";
    EXPECT_NE(page.countText(), L10n::shell(ShellUIKey::home_graphCount, numbers));
}

TEST(GraphSheet, ClearButtonFollowsTheQueryAndEscapeCloses) {
    int closed = 0;
    Machine machine;
    WorkspaceGraphSheet sheet(machine.runtime, machine.power, {draft(1, QStringLiteral("One"), QStringLiteral("text"))},
                              nullptr, QString(), std::nullopt, [&] { ++closed; }, {});
    sheet.resize(760, 720);
    sheet.show();
    // The galaxy inside follows the machine state the sheet was handed.
    auto *galaxy = sheet.findChild<WorkspaceGraphGalaxy *>();
    ASSERT_NE(galaxy, nullptr);
    EXPECT_FALSE(galaxy->reduceMotion());
    machine.power.setReduceMotion(true);
    EXPECT_TRUE(galaxy->reduceMotion());
    auto *clear = sheet.findChild<QToolButton *>(QStringLiteral("knowledge.graph.clear"));
    EXPECT_FALSE(clear->isVisible());
    QTest::keyClick(sheet.searchField(), Qt::Key_O);
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(sheet.query(), QStringLiteral("o"));
    clear->click();
    EXPECT_TRUE(sheet.query().isEmpty());
    EXPECT_FALSE(clear->isVisible());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
}

namespace {

// The settings portal of a desktop where animations are off, on a private
// bus that stands in for the session bus.
class FakeSettingsPortal : public QDBusVirtualObject {
  public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        if (message.member() != QLatin1String("Read")) return false;
        // Read wraps the value in a second variant.
        connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(false)))))));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
};

} // namespace

TEST(GraphGalaxy, FollowsTheDesktopsAnimationSetting) {
    const tessaron::testing::PrivatePortalBus desktop(QStringLiteral("fake-portal"),
                                                      [] { return std::make_unique<FakeSettingsPortal>(); });
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << qPrintable(desktop.skipReason());
    ASSERT_TRUE(desktop.portalReady());
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";

    platform::DesktopSettings settings(QDBusConnection::sessionBus());
    platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    GraphMotionPower power(settings, profiles, QDBusConnection(QStringLiteral("no bus")));
    WorkspaceGraphGalaxy galaxy(nullptr, &power);
    // The portal answers after the galaxy is made.
    EXPECT_TRUE(QTest::qWaitFor([&] { return power.reduceMotion(); }, 10000));
    EXPECT_TRUE(galaxy.reduceMotion()) << "animations off on the desktop: no motion here";

    QDBusMessage changed =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations")
            << QVariant::fromValue(QDBusVariant(QVariant(true)));
    QDBusConnection(QStringLiteral("fake-portal")).send(changed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !galaxy.reduceMotion(); }, 10000));
}

TEST(GraphGalaxy, FocusChangesEaseInLaterTheFartherANodeLies) {
    // The usual ease in and out: slow at both ends, half way at half time.
    EXPECT_NEAR(WorkspaceGraphGalaxy::easeInOut(0.25), 0.129, 0.002);
    EXPECT_NEAR(WorkspaceGraphGalaxy::easeInOut(0.5), 0.5, 1e-6);
    EXPECT_NEAR(WorkspaceGraphGalaxy::easeInOut(0.75), 0.871, 0.002);

    GraphMotionPower power;
    WorkspaceGraphGalaxy galaxy(nullptr, &power);
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    QDateTime clock = t0;
    galaxy.setClock([&] { return clock; });
    galaxy.resize(600, 400);
    const KnowledgeGraph g = chain();
    galaxy.setInputs({g, true, true, std::nullopt, {}});
    // Nodes 3 and 4 lie two and nine links from the root (the delay stops at four), 5 is not reached.
    const QHash<QUuid, int> distances{{id(1), 0}, {id(2), 1}, {id(3), 2}, {id(4), 9}};
    galaxy.setInputs({g, true, true, QSet<QUuid>{id(1), id(2)}, distances});
    struct Case {
        int node;
        int ms;
        double level;
    };
    const Case cases[] = {
        {1, 0, 1},     {2, 300, 1}, {5, 0, 1},   {5, 200, 0.5}, {5, 400, 0}, {3, 140, 1},
        {3, 340, 0.5}, {3, 540, 0}, {4, 280, 1}, {4, 480, 0.5}, {4, 680, 0}, {4, 5000, 0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(galaxy.focusLevel(id(c.node), t0.addMSecs(c.ms)), c.level, 1e-6) << c.node << " at " << c.ms;
    EXPECT_TRUE(galaxy.focusChanging(t0.addMSecs(600)));
    EXPECT_FALSE(galaxy.focusChanging(t0.addMSecs(680)));

    // Released half way: node 3 turns back from where it is, at once (no distances now).
    clock = t0.addMSecs(340);
    galaxy.setInputs({g, true, true, std::nullopt, {}});
    EXPECT_NEAR(galaxy.focusLevel(id(3), clock), 0.5, 1e-6);
    EXPECT_NEAR(galaxy.focusLevel(id(3), clock.addMSecs(200)), 0.75, 1e-6);
    EXPECT_NEAR(galaxy.focusLevel(id(3), clock.addMSecs(400)), 1, 1e-6);

    // Frames come for a change even while the motion is paused, and stop after it.
    galaxy.show();
    galaxy.togglePause();
    ASSERT_FALSE(galaxy.running());
    clock = t0.addMSecs(10'000);
    galaxy.setInputs({g, true, true, QSet<QUuid>{id(1)}, {}});
    const int before = galaxy.framesDrawn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return galaxy.framesDrawn() >= before + 3; }, 10000));
    clock = clock.addMSecs(1000);
    const int changing = galaxy.framesDrawn();
    ASSERT_TRUE(waitUntil([&] { return galaxy.framesDrawn() > changing; }, 10s))
        << "the frame that sees the change over";
    const int settled = galaxy.framesDrawn();
    QTest::qWait(300); // nothing follows: nine frame times without one
    EXPECT_EQ(galaxy.framesDrawn(), settled);

    // With reduced motion a change jumps, and one under way ends at once.
    galaxy.setInputs({g, true, true, std::nullopt, {}});
    EXPECT_LT(galaxy.focusLevel(id(3), clock), 1);
    galaxy.setReduceMotion(true);
    EXPECT_EQ(galaxy.focusLevel(id(3), clock), 1);
    galaxy.setInputs({g, true, true, QSet<QUuid>{id(1)}, {}});
    EXPECT_EQ(galaxy.focusLevel(id(3), clock), 0);
    EXPECT_FALSE(galaxy.focusChanging(clock));
}

TEST(GraphGalaxy, TheGlowIsTheDotBlurredAsAShadowIs) {
    using G = WorkspaceGraphGalaxy;
    // A dot much larger than its blur: whole inside, half at its edge, nothing a little way out.
    EXPECT_NEAR(G::glowIntensity(50, 2, 0), 1, 1e-3);
    EXPECT_NEAR(G::glowIntensity(50, 2, 50), 0.5, 0.01);
    EXPECT_LT(G::glowIntensity(50, 2, 53), 0.01);
    // Without blur the glow is the dot.
    EXPECT_EQ(G::glowIntensity(4, 0, 3.9), 1);
    EXPECT_EQ(G::glowIntensity(4, 0, 4.1), 0);
    // At the sizes drawn: falling all the way out, under 1 % where it is cut off, and
    // the blur only spreads the dot (what it takes from the middle it gives to the rim).
    struct Dot {
        double radius, blur;
    };
    for (const Dot d : {Dot{7.5, 9}, Dot{4.5, 6}, Dot{1.5, 2}, Dot{7.5, 2}}) {
        double last = 2, total = 0;
        const double extent = d.radius + 1.25 * d.blur, step = 0.01;
        for (double r = 0; r <= d.radius + 5 * d.blur; r += step) {
            const double v = G::glowIntensity(d.radius, d.blur, r);
            if (r <= extent) {
                EXPECT_LE(v, last + 1e-9) << d.radius << "/" << d.blur << " at " << r;
                last = v;
            }
            total += v * 2 * M_PI * (r + step / 2) * step;
        }
        EXPECT_LT(G::glowIntensity(d.radius, d.blur, extent), 0.01 * G::glowIntensity(d.radius, d.blur, 0));
        EXPECT_NEAR(total, M_PI * d.radius * d.radius, 0.02 * M_PI * d.radius * d.radius) << d.radius << "/" << d.blur;
    }
}

TEST(GraphPage, TheExplorationBarTurnsIntoAColumnWhenNarrow) {
    QList<KnowledgeDraft> drafts;
    for (int i = 1; i <= 6; ++i)
        drafts << draft(i, QStringLiteral("Orchard %1").arg(i), QStringLiteral("apples and pears orchard"),
                        i % 2 ? QStringLiteral("farm") : QStringLiteral("market"));
    Machine machine;
    WorkspaceKnowledgeGraph page(machine.runtime, machine.power, drafts, QString(), true, false, nullptr, {});
    page.resize(900, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 10000));
    QWidget *bar = page.explorationBar();
    ASSERT_TRUE(bar->isVisible());
    const auto controls = [&] {
        QList<QWidget *> shown;
        for (QWidget *w : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w->isVisible()) shown << w;
        std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        return shown;
    };
    // Wide: the topic menu and the hint side by side.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.barIsRow() && controls().size() >= 2; }, 5000));
    for (QWidget *w : controls()) EXPECT_NEAR(w->geometry().center().y(), controls()[0]->geometry().center().y(), 1);

    // Narrow, before and after a topic rebuilds the bar: one under the other, each at the leading edge.
    for (bool topic : {false, true}) {
        if (topic) page.setSelectedTopic(QStringLiteral("farm"));
        page.resize(220, 700);
        const auto stacked = [&] {
            const QList<QWidget *> shown = controls();
            for (qsizetype i = 0; i < shown.size(); ++i)
                if (shown[i]->x() != 0 || (i && shown[i]->y() < shown[i - 1]->y() + shown[i - 1]->height()))
                    return false;
            return true;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.barIsRow() && controls().size() >= 2; }, 5000)) << topic;
        waitUntil(stacked, 5s); // the column's layout runs after the switch
        const QList<QWidget *> shown = controls();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i]->x(), 0) << topic << i;
            if (i) {
                EXPECT_GE(shown[i]->y(), shown[i - 1]->y() + shown[i - 1]->height()) << topic << i;
            }
        }
        page.resize(900, 700);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.barIsRow(); }, 5000)) << topic;
    }
    // The pick's shorter bar fits the same width in a row again.
    page.resize(220, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.barIsRow(); }, 5000));
    page.setSelected(id(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.barIsRow() && controls().size() >= 2; }, 5000));
}
