// The inline text editor's keys and growth, and the loupe panel.
#include "capture/annotations/annotation_text_view.h"
#include "capture/pixels/capture_pixel_source.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessaron;

TEST(AnnotationTextViewKeys, ShortcutsCommitCancelAndNewLines) {
    AnnotationTextView view;
    QStringList styles;
    int commits = 0, cancels = 0;
    view.onStyleShortcut = [&](const QString &s) { styles << s; };
    view.onCommit = [&] { ++commits; };
    view.onCancel = [&] { ++cancels; };
    view.resize(200, 40);
    QTest::keyClicks(&view, "ab");
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClicks(&view, "c");
    EXPECT_EQ(view.toPlainText(), QStringLiteral("ab\nc"));
    QTest::keyClick(&view, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(styles, (QStringList{"b", "b", "u"}));
    QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("ab\nc"));
}

TEST(AnnotationTextViewFit, WidthAndHeightLimits) {
    AnnotationTextView view;
    view.automaticallyFitsWidth = true;
    view.resize(10, 10);
    view.fitToText();
    EXPECT_EQ(view.width(), 80);
    EXPECT_GE(view.height(), 30);
    view.setPlainText(QStringLiteral("a long line of text that goes well beyond the widest editor we allow here"));
    EXPECT_EQ(view.width(), 360);
    view.maximumEditorHeight = 50;
    view.setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
    EXPECT_EQ(view.height(), 50);
    view.annotationBackground = QColor(Qt::yellow);
    view.setPlainText(QString());
    EXPECT_GT(view.measuredHeight(), 5); // an empty editor still shows one line of backdrop
    view.grab();                         // paints the previews without complaint
}
