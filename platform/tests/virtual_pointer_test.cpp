// Wheel turns through the compositor's virtual pointer on a headless sway:
// they reach the window under the point, as a user's wheel does, down and up.
#include "platform/wayland/virtual_pointer.h"

#include "tests/support/wayland_session.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using tessaron::platform::VirtualPointer;
using tessaron::testing::WaylandSession;

namespace {

std::optional<QRect> viewOf(const QJsonObject &node, qint64 pid) {
    if (node.value(QLatin1String("pid")).toInteger() == pid) {
        const QJsonObject r = node.value(QLatin1String("rect")).toObject();
        return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                     r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
    }
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (const auto found = viewOf(child.toObject(), pid)) return found;
    return std::nullopt;
}

QImage screen(const WaylandSession &session) {
    QProcess grim;
    grim.setProcessEnvironment(session.clientEnvironment());
    grim.start(QStringLiteral("grim"), {QStringLiteral("-")});
    if (!grim.waitForFinished(10000)) return {};
    return QImage::fromData(grim.readAllStandardOutput(), "PNG");
}

// The screen once two looks in a row agree.
QImage settled(const WaylandSession &session) {
    QImage last;
    for (int i = 0; i < 40; ++i) {
        const QImage now = screen(session);
        if (!now.isNull() && now == last) return now;
        last = now;
        QTest::qWait(100);
    }
    return {};
}

} // namespace

TEST(VirtualPointer, TheWheelScrollsTheWindowUnderThePoint) {
    WaylandSession session(QSize(640, 480));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    // No compositor there: no pointer, and no hang.
    EXPECT_EQ(VirtualPointer::connect(QStringLiteral("/nonexistent/wayland-9")), nullptr);

    auto pointer = VirtualPointer::connect(session.waylandDisplay());
    ASSERT_NE(pointer, nullptr) << "sway offers virtual pointers";
    QString text;
    for (int i = 1; i <= 400; ++i) text += QStringLiteral("line %1\n").arg(i);
    QProcess editor;
    editor.setProcessEnvironment(session.clientEnvironment());
    editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT), {text, QStringLiteral("line 1\n")});
    ASSERT_TRUE(editor.waitForStarted());
    std::optional<QRect> place;
    QElapsedTimer waited;
    waited.start();
    while (!(place = viewOf(session.tree(), editor.processId())) && waited.elapsed() < 20000) QTest::qWait(100);
    ASSERT_TRUE(place);
    const QImage top = settled(session);
    ASSERT_FALSE(top.isNull());

    // Nothing sent for nothing, nor outside the layout.
    EXPECT_FALSE(pointer->scrollDown(place->center(), session.layout(), 0));
    EXPECT_FALSE(pointer->scrollDown(place->center(), QRect(), 3));

    ASSERT_TRUE(pointer->scrollDown(place->center(), session.layout(), 3));
    QImage scrolled;
    waited.restart();
    while ((scrolled = settled(session)) == top && waited.elapsed() < 10000) QTest::qWait(100);
    EXPECT_NE(scrolled, top) << "three notches down moved nothing";
    // Each notch goes on from there.
    ASSERT_TRUE(pointer->scrollDown(place->center(), session.layout(), 3));
    QImage further;
    waited.restart();
    while ((further = settled(session)) == scrolled && waited.elapsed() < 10000) QTest::qWait(100);
    EXPECT_NE(further, scrolled);
    EXPECT_NE(further, top);
    // As many up goes back as far.
    ASSERT_TRUE(pointer->scrollDown(place->center(), session.layout(), -3));
    QImage back;
    waited.restart();
    while ((back = settled(session)) != scrolled && waited.elapsed() < 10000) QTest::qWait(100);
    EXPECT_EQ(back, scrolled) << "three notches up did not undo three down";

    editor.kill();
    editor.waitForFinished(5000);
}

// A toolkit takes each frame the compositor sends as one turn of the wheel
// (GTK 4 as one step of its view, however many notches it holds): a step
// of several notches comes as a wheel event for each, down and up.
TEST(VirtualPointer, EachNotchComesAsAWheelEventOfItsOwn) {
    WaylandSession session(QSize(640, 480));
    if (!session.start()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session.skipReason());
    auto pointer = VirtualPointer::connect(session.waylandDisplay());
    ASSERT_NE(pointer, nullptr) << "sway offers virtual pointers";
    QString text;
    for (int i = 1; i <= 400; ++i) text += QStringLiteral("line %1\n").arg(i);
    QProcess editor;
    editor.setProcessEnvironment(session.clientEnvironment());
    editor.start(QStringLiteral(TESSARON_WAYLAND_TEXT_CLIENT),
                 {text, QStringLiteral("line 1\n"), QStringLiteral("--wheel")});
    ASSERT_TRUE(editor.waitForStarted());
    std::optional<QRect> place;
    QElapsedTimer waited;
    waited.start();
    while (!(place = viewOf(session.tree(), editor.processId())) && waited.elapsed() < 20000) QTest::qWait(100);
    ASSERT_TRUE(place);
    ASSERT_FALSE(settled(session).isNull());
    QStringList lines;
    const auto wheels = [&] {
        for (const QByteArray &line : editor.readAllStandardOutput().split('\n'))
            if (line.startsWith("wheel: ")) lines << QString::fromLatin1(line.mid(7));
    };
    wheels();
    lines.clear();
    for (const int notches : {1, 3, 7, -4, -1}) {
        SCOPED_TRACE(testing::Message() << notches << " notches");
        ASSERT_TRUE(pointer->scrollDown(place->center(), session.layout(), notches));
        waited.restart();
        while (lines.size() < std::abs(notches) && waited.elapsed() < 10000) {
            QTest::qWait(100);
            wheels();
        }
        // Whatever came late would be counted with the next step.
        QTest::qWait(300);
        wheels();
        EXPECT_EQ(lines.join(QLatin1Char(' ')).toStdString(),
                  QStringList(std::abs(notches), QString::number(notches < 0 ? 120 : -120))
                      .join(QLatin1Char(' '))
                      .toStdString());
        lines.clear();
    }
    editor.kill();
    editor.waitForFinished(5000);
}
