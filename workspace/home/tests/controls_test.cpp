// The shared search field, input surface and empty state.
#include "workspace/home/workspace_controls.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

TEST(WorkspaceControls, BorderStrengthensOnHoverAndFocusInEachAppearance) {
    const struct {
        bool focused, hovered, dark;
        double opacity;
    } cases[] = {
        {false, false, false, 0.14}, {false, true, false, 0.18}, {true, false, false, 0.22}, {true, true, false, 0.22},
        {false, false, true, 0.20},  {false, true, true, 0.24},  {true, false, true, 0.28},  {true, true, true, 0.28},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(WorkspaceInputSurface::borderOpacity(c.focused, c.hovered, c.dark), c.opacity)
            << c.focused << c.hovered << c.dark;
}

TEST(WorkspaceControls, SearchFieldClearsAndFocusesAndEmptyStateShowsWhatItIsGiven) {
    QWidget window;
    auto *field = new WorkspaceSearchField(QStringLiteral("Search notes"), QStringLiteral("notes.search"), &window);
    auto *other = new QLineEdit(&window);
    other->move(0, 60);
    window.resize(300, 120);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QString reported;
    QObject::connect(field, &WorkspaceSearchField::textChanged, [&](const QString &text) { reported = text; });

    EXPECT_FALSE(field->clearButton()->isVisibleTo(&window));
    EXPECT_EQ(field->lineEdit()->objectName(), QStringLiteral("notes.search"));
    other->setFocus();
    QTest::keyClicks(field->lineEdit(), QStringLiteral("c"));
    EXPECT_TRUE(field->clearButton()->isVisibleTo(&window));
    EXPECT_EQ(reported, QStringLiteral("c"));

    other->setFocus();
    field->clearButton()->click();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_FALSE(field->clearButton()->isVisibleTo(&window));
    EXPECT_TRUE(field->lineEdit()->hasFocus());
    EXPECT_TRUE(field->surface()->focused());

    WorkspaceEmptyState bare(QStringLiteral("Nothing here"), QStringLiteral("folder"));
    EXPECT_EQ(bare.titleLabel()->text(), QStringLiteral("Nothing here"));
    EXPECT_EQ(bare.descriptionLabel(), nullptr);
    WorkspaceEmptyState described(QStringLiteral("No projects"), QStringLiteral("folder"),
                                  QStringLiteral("Give items a project."));
    ASSERT_NE(described.descriptionLabel(), nullptr);
    EXPECT_EQ(described.descriptionLabel()->text(), QStringLiteral("Give items a project."));
}

} // namespace
