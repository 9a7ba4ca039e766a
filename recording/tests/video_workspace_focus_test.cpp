// Where the recordings page puts its library (column or popover) for each
// width class, with and without the preview's focus mode, and what focus mode
// removes from the editing panel.
#include "localization/generated/video_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_panel.h"
#include "recording/video_editor/video_preview_surface.h"
#include "recording/video_editor/video_timeline.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/recording_coordinator.h"
#include "recording/tests/test_clips.h"
#include "recording/workspace/video_workspace_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "platform/screen_source.h"
#include "tests/support/test_screen.h"

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

using tessaron::testing::testScreen;

struct FocusPage : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<RecordingCoordinator> recorder;
    std::vector<RecordingProject> projects;

    void SetUp() override {
        auto services = RecordingCoordinator::defaultServices(testScreen());
        services.readAvailableCapacity = [](const QString &) -> std::optional<long long> { return std::nullopt; };
        recorder = std::make_unique<RecordingCoordinator>(
            dir.path() + "/Recordings", [] {}, nullptr, false, services);
        // Two ready recordings with media that read: a recording whose media
        // do not read turns the page to recovery once its load ends, which
        // would race the layout checks below.
        RecordingStore store = recorder->store();
        for (const char *title : {"First", "Second"}) {
            RecordingProject project{QUuid::createUuid(), title, "Region"};
            project.phase = RecordingPhase::ready;
            project.duration = 2;
            project.segments << "A.mp4";
            project.created = QDateTime::currentDateTimeUtc();
            QDir().mkpath(store.folder(project.id));
            tessaron::testing::makeClip(store.media(project.id, "A.mp4"), 2, 1);
            store.save(project);
            projects.push_back(project);
        }
    }

    std::unique_ptr<VideoWorkspaceView> openPage(int width) {
        auto page = std::make_unique<VideoWorkspaceView>(*recorder);
        page->resize(width, 700);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }
};

QToolButton *focusButton(VideoWorkspaceView &page) {
    return page.panel()->findChild<QToolButton *>(QStringLiteral("video.preview.focus"));
}

void press(QToolButton *button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
}

bool popoverOnScreen(VideoWorkspaceView &page) {
    QWidget *popup = page.findChild<QWidget *>(QStringLiteral("video.library.popover"));
    return popup && popup->isVisible() && page.libraryPanel()->window() == popup;
}

} // namespace

TEST_F(FocusPage, LibraryPlacementByWidthClassFocusAndButtonPresses) {
    struct Case {
        int width;
        bool focus;
        int presses; // of the library button, after focus mode was set
        bool column;
        bool popover;
        VideoUIKey help;
        bool libraryVisible;
    };
    const Case cases[] = {
        {960, false, 0, true, false, VideoUIKey::library_toggle, true},
        {960, false, 1, false, false, VideoUIKey::library_toggle, false},
        {960, false, 2, true, false, VideoUIKey::library_toggle, true},
        {960, true, 0, false, false, VideoUIKey::library_select, true},
        {960, true, 1, false, true, VideoUIKey::library_select, true},
        {960, true, 2, false, false, VideoUIKey::library_select, true},
        {959, false, 0, false, false, VideoUIKey::library_select, true},
        {959, false, 1, false, true, VideoUIKey::library_select, true},
        {959, false, 2, false, false, VideoUIKey::library_select, true},
        {959, true, 0, false, false, VideoUIKey::library_select, true},
        {959, true, 1, false, true, VideoUIKey::library_select, true},
        {1400, true, 3, false, true, VideoUIKey::library_select, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " focus " << c.focus << " presses " << c.presses);
        auto page = openPage(c.width);
        ASSERT_EQ(page->wide(), c.width >= 960);
        if (c.focus) press(focusButton(*page));
        ASSERT_EQ(page->focusedPreview(), c.focus);
        for (int i = 0; i < c.presses; ++i) press(page->libraryButton());
        EXPECT_EQ(page->libraryColumnShown(), c.column);
        EXPECT_EQ(page->libraryPanel()->isVisible() && page->libraryPanel()->window() == page.get(), c.column);
        EXPECT_EQ(page->libraryPopover(), c.popover);
        EXPECT_EQ(popoverOnScreen(*page), c.popover);
        EXPECT_EQ(page->libraryButton()->toolTip(), L10n::video(c.help));
        EXPECT_EQ(page->libraryVisible(), c.libraryVisible);

        // Leaving focus mode brings the wide page's column back as it was.
        if (c.focus) {
            page->setLibraryPopover(false);
            press(focusButton(*page));
            EXPECT_FALSE(page->focusedPreview());
            EXPECT_EQ(page->libraryColumnShown(), c.width >= 960 && c.libraryVisible);
            EXPECT_EQ(page->libraryPanel()->isVisible(), c.width >= 960 && c.libraryVisible);
            EXPECT_EQ(page->libraryButton()->toolTip(),
                      L10n::video(c.width >= 960 ? VideoUIKey::library_toggle : VideoUIKey::library_select));
        }
    }
}

TEST_F(FocusPage, CrossingTheWidthClassClosesThePopoverAndKeepsTheColumnChoice) {
    struct Case {
        int from, to;
        bool focus;
        bool column; // after the resize
    };
    const Case cases[] = {
        {959, 960, false, true},  // narrow popover, then wide: column
        {960, 959, true, false},  // wide focus popover, then narrow
        {959, 1300, true, false}, // narrow focus popover, then wide focus: still no column
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " focus " << c.focus);
        auto page = openPage(c.from);
        if (c.focus) press(focusButton(*page));
        press(page->libraryButton());
        ASSERT_TRUE(page->libraryPopover());
        page->resize(c.to, 700);
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->libraryPopover());
        EXPECT_FALSE(popoverOnScreen(*page));
        EXPECT_EQ(page->libraryColumnShown(), c.column);
        EXPECT_EQ(page->libraryPanel()->isVisible(), c.column);
    }

    // A column hidden by the button stays hidden through focus mode and
    // through a narrow spell.
    auto page = openPage(1200);
    press(page->libraryButton());
    ASSERT_FALSE(page->libraryColumnShown());
    press(focusButton(*page));
    press(focusButton(*page));
    page->resize(900, 700);
    page->resize(1200, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->libraryVisible());
    EXPECT_FALSE(page->libraryPanel()->isVisible());
    press(page->libraryButton());
    EXPECT_TRUE(page->libraryPanel()->isVisible());
}

TEST_F(FocusPage, PickingARecordingInThePopoverClosesItAndFocusModeStays) {
    auto page = openPage(1200);
    press(focusButton(*page));
    press(page->libraryButton());
    ASSERT_TRUE(popoverOnScreen(*page));
    auto *list = page->libraryPanel()->findChild<QListWidget *>();
    ASSERT_NE(list, nullptr);
    const auto selected = recorder->selected();
    int other = -1;
    for (int row = 0; row < list->count(); ++row)
        if (QUuid::fromString(list->item(row)->data(Qt::UserRole).toString()) != selected) other = row;
    ASSERT_GE(other, 0);
    list->setCurrentRow(other);
    QCoreApplication::processEvents();
    EXPECT_NE(recorder->selected(), selected);
    EXPECT_FALSE(page->libraryPopover());
    EXPECT_FALSE(popoverOnScreen(*page));
    // Focus mode belongs to the page, not to the recording.
    EXPECT_TRUE(page->focusedPreview());
    EXPECT_TRUE(page->panel()->focusedPreview());
    EXPECT_FALSE(page->libraryColumnShown());
}

TEST_F(FocusPage, FocusModeRemovesTheLowerAreaAndOverlayEditing) {
    auto page = openPage(1200);
    VideoEditorPanel *panel = page->panel();
    QToolButton *focus = focusButton(*page);
    ASSERT_NE(focus, nullptr);
    struct State {
        bool focused;
        VideoUIKey help, label;
    };
    for (const State &s : {State{true, VideoUIKey::preview_return, VideoUIKey::preview_return},
                           State{false, VideoUIKey::preview_focusHint, VideoUIKey::preview_focus}}) {
        SCOPED_TRACE(s.focused);
        press(focus);
        EXPECT_EQ(page->focusedPreview(), s.focused);
        EXPECT_EQ(panel->timeline()->isVisible(), !s.focused);
        EXPECT_EQ(panel->surface()->allowsOverlayEditing(), !s.focused);
        EXPECT_EQ(focus->toolTip(), L10n::video(s.help));
        EXPECT_EQ(focus->accessibleName(), L10n::video(s.label));
        // The edit row goes with the timeline.
        for (QToolButton *b : panel->findChildren<QToolButton *>()) {
            if (b->text() == L10n::video(VideoUIKey::edit_split)) {
                EXPECT_EQ(b->isVisible(), !s.focused);
            }
        }
    }
}

// A finished recording whose second part no longer reads is not shown at
// its saved length with the first part played again: the page offers to
// recover it, which rebuilds it from the part that reads.
TEST_F(FocusPage, AFinishedRecordingWithADamagedPartOffersRecovery) {
    RecordingStore store = recorder->store();
    RecordingProject damaged{QUuid::createUuid(), "Damaged", "Region"};
    damaged.phase = RecordingPhase::ready;
    damaged.segments << "A.mp4"
                     << "B.mp4";
    damaged.duration = 2.0;
    damaged.created = QDateTime::currentDateTimeUtc().addSecs(60);
    QDir().mkpath(store.folder(damaged.id));
    tessaron::testing::makeClip(store.media(damaged.id, "A.mp4"), 1.0, 1);
    QFile broken(store.media(damaged.id, "B.mp4"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a video");
    broken.close();
    store.save(damaged);
    recorder->reloadProjects();
    recorder->select(damaged.id);

    auto page = openPage(1100);
    VideoEditorModel *editor = page->editor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->incomplete(); }, 20000)) << editor->status().toStdString();
    EXPECT_EQ(editor->player(), nullptr);
    QPushButton *recover = nullptr;
    for (QPushButton *button : page->findChildren<QPushButton *>())
        if (button->isVisible() && button->text() == L10n::video(VideoUIKey::recovery_action)) recover = button;
    ASSERT_NE(recover, nullptr);
    bool titled = false;
    for (QLabel *label : page->findChildren<QLabel *>())
        titled |= label->isVisible() && label->text() == L10n::video(VideoUIKey::recovery_damagedTitle);
    EXPECT_TRUE(titled);

    QTest::mouseClick(recover, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->recovering().isEmpty() && editor->player(); }, 20000));
    RecordingProject recovered = damaged;
    for (const RecordingProject &p : store.load())
        if (p.id == damaged.id) recovered = p;
    EXPECT_EQ(recovered.segments, QStringList{"A.mp4"});
    EXPECT_NEAR(recovered.duration, 1.0, 0.1);
    EXPECT_EQ(recovered.phase, RecordingPhase::ready);
    EXPECT_FALSE(editor->incomplete());
    EXPECT_NEAR(editor->project()->duration, 1.0, 0.1);
}

// A recording of which nothing reads is shown as damaged, without a
// recovery that would keep nothing; one shorter than the shortest edit plays
// but says why it cannot be exported; the Mute box is there only for sound.
TEST_F(FocusPage, EachRecordingShowsItsTrueState) {
    enum class Media { random, truncated, oneFrame, silent, soundOnly };
    struct Case {
        const char *name;
        Media media;
        double savedDuration;
        bool damaged;
        bool tooShort;
        bool hasSound;
    };
    const Case cases[] = {
        {"a megabyte of random bytes", Media::random, 2.0, true, false, false},
        {"an MP4 cut off before its index", Media::truncated, 2.0, true, false, false},
        {"a clip of one frame", Media::oneFrame, 1.0 / 30, false, true, true},
        {"a clip without sound", Media::silent, 1.0, false, false, false},
        // Sound alone reads well: there is no picture, which is what it says.
        {"an MP4 of sound alone", Media::soundOnly, 1.0, false, false, true},
    };
    RecordingStore store = recorder->store();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingProject project{QUuid::createUuid(), QString::fromLatin1(c.name), "Region"};
        project.phase = RecordingPhase::ready;
        project.segments << "A.mp4";
        project.duration = c.savedDuration;
        project.created = QDateTime::currentDateTimeUtc().addSecs(60);
        QDir().mkpath(store.folder(project.id));
        const QString media = store.media(project.id, "A.mp4");
        switch (c.media) {
        case Media::random: {
            QFile file(media);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            QByteArray bytes(1 << 20, Qt::Uninitialized);
            quint32 x = 2463534242u;
            for (char &b : bytes) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                b = char(x);
            }
            file.write(bytes);
            break;
        }
        case Media::truncated: {
            tessaron::testing::makeClip(media, 2.0, 1);
            QFile file(media);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.resize(file.size() * 6 / 10));
            break;
        }
        case Media::oneFrame:
            tessaron::testing::makeClip(media, 1.0 / 30, 1);
            break;
        case Media::silent:
            tessaron::testing::makeClip(media, 1.0, 0);
            break;
        case Media::soundOnly:
            tessaron::testing::makeSoundOnlyClip(media, 1.0);
            break;
        }
        store.save(project);
        recorder->reloadProjects();
        recorder->select(project.id);

        auto page = openPage(1100);
        VideoEditorModel *editor = page->editor();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->loading() && editor->project(); }, 20000));
        const auto shown = [&](const QString &text) {
            for (QLabel *label : page->findChildren<QLabel *>())
                if (label->isVisible() && label->text() == text) return true;
            return false;
        };
        const auto visibleButton = [&](const QString &text) -> QAbstractButton * {
            for (QAbstractButton *button : page->findChildren<QAbstractButton *>())
                if (button->isVisible() && button->text() == text) return button;
            return nullptr;
        };
        EXPECT_EQ(editor->damaged(), c.damaged) << editor->status().toStdString();
        EXPECT_FALSE(shown(L10n::video(VideoUIKey::preview_preparing)));
        if (c.damaged) {
            EXPECT_EQ(editor->player(), nullptr);
            EXPECT_TRUE(shown(L10n::video(VideoUIKey::recovery_damagedTitle)));
            EXPECT_TRUE(shown(L10n::video(VideoUIKey::error_invalidFile)));
            EXPECT_EQ(visibleButton(L10n::video(VideoUIKey::recovery_action)), nullptr);
            continue;
        }
        if (c.media == Media::soundOnly) {
            EXPECT_EQ(editor->player(), nullptr);
            EXPECT_EQ(editor->status(), L10n::video(VideoUIKey::error_noVideo));
            EXPECT_FALSE(shown(L10n::video(VideoUIKey::recovery_damagedTitle)));
            EXPECT_FALSE(shown(L10n::video(VideoUIKey::error_invalidFile)));
            continue;
        }
        ASSERT_NE(editor->player(), nullptr) << editor->status().toStdString();
        EXPECT_FALSE(shown(L10n::video(VideoUIKey::recovery_damagedTitle)));
        EXPECT_EQ(editor->tooShort(), c.tooShort);
        QAbstractButton *exportButton = visibleButton(L10n::video(VideoUIKey::export_title));
        ASSERT_NE(exportButton, nullptr);
        EXPECT_EQ(exportButton->isEnabled(), !c.tooShort);
        QAbstractButton *mute = visibleButton(L10n::video(VideoUIKey::sticker_mute));
        ASSERT_NE(mute, nullptr);
        EXPECT_EQ(mute->isEnabled(), c.hasSound);
        if (c.tooShort) {
            EXPECT_EQ(exportButton->toolTip(), L10n::video(VideoUIKey::error_tooShort));
            EXPECT_EQ(editor->status(), L10n::video(VideoUIKey::error_tooShort));
            EXPECT_FALSE(editor->status().contains(L10n::video(VideoUIKey::error_invalidEdit)));
            // Asked anyway (a shortcut), the export says the same and writes nothing.
            editor->exportEditedVideo(false, store);
            EXPECT_FALSE(editor->exporting());
            EXPECT_EQ(editor->status(), L10n::video(VideoUIKey::error_tooShort));
        }
    }
}

// Each row leads with a 56 x 38 poster (a placeholder without one); the
// count line counts every recording, whatever the search leaves.
TEST_F(FocusPage, RowsShowPostersAndTheCountLineCountsAll) {
    RecordingStore store = recorder->store();
    QImage poster(480, 270, QImage::Format_RGB32);
    poster.fill(QColor(200, 30, 30));
    ASSERT_TRUE(poster.save(store.media(projects[0].id, "poster.png")));
    auto page = openPage(1100);
    auto *list = page->findChild<QListWidget *>();
    ASSERT_NE(list, nullptr);
    auto *count = page->findChild<QLabel *>(QStringLiteral("video.library.count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), L10n::count(VideoUIKey::library_count, 2));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->iconSize(), QSize(56, 38));
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        const bool hasPoster = item->data(Qt::UserRole).toString() == projects[0].id.toString();
        const QImage icon = item->icon().pixmap(QSize(56, 38)).toImage();
        ASSERT_FALSE(icon.isNull());
        // The poster's red fills the middle; the placeholder is a faint plate.
        EXPECT_EQ(qRed(icon.pixel(icon.width() / 2, icon.height() / 2)) > 150, hasPoster) << i;
    }
    auto *search = page->findChild<QLineEdit *>();
    ASSERT_NE(search, nullptr);
    search->setText("Second");
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(count->text(), L10n::count(VideoUIKey::library_count, 2));
}

// The output settings of the loaded recording: its format and a quality
// slider, each change saved into the recording.
TEST_F(FocusPage, TheOutputControlsSaveFormatAndQuality) {
    auto page = openPage(1100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->editor()->project().has_value(); }, 5000));
    const QUuid id = page->editor()->project()->id;
    QToolButton *output = nullptr;
    for (QToolButton *button : page->findChildren<QToolButton *>())
        if (button->toolTip() == L10n::video(VideoUIKey::output_settings)) output = button;
    ASSERT_NE(output, nullptr);
    ASSERT_NE(output->menu(), nullptr);
    output->menu()->popup(output->mapToGlobal(QPoint(0, output->height())));
    QWidget *controls = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (controls = output->menu()->findChild<QWidget *>("video.output.controls")) != nullptr; }, 5000));
    EXPECT_EQ(controls->width(), 360);
    const auto saved = [&] {
        for (const RecordingProject &p : recorder->store().load())
            if (p.id == id) return p.output;
        return std::optional<RecordingOutputSettings>();
    };
    QToolButton *gif = nullptr;
    for (QToolButton *button : controls->findChildren<QToolButton *>())
        if (button->text() == "GIF") gif = button;
    ASSERT_NE(gif, nullptr);
    EXPECT_FALSE(gif->isChecked()); // no output stored: MP4 at 100 %
    gif->click();
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->format, RecordingOutputFormat::gif);
    EXPECT_EQ(saved()->quality, 100);
    auto *quality = controls->findChild<QSlider *>();
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->value(), 10);
    quality->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(saved()->quality, 90);
    EXPECT_EQ(saved()->format, RecordingOutputFormat::gif);
    output->menu()->close();
}
