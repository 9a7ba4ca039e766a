// The delivery model: file names, the private folder under the runtime
// folder, reuse of an unchanged project's copy, a new folder for a changed
// one, failures shown and folders removed, the sweep with its leases and the
// clipboard's files, and Save As refusing the recordings folder.
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/project/recording_error.h"
#include "recording/tests/test_clips.h"
#include "recording/workspace/video_delivery_actions.h"
#include "recording/workspace/video_delivery_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace tessaron;

namespace {

bool settle(const std::function<bool()> &done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct DeliveryFixture : ::testing::Test {
    QTemporaryDir dir;
    RecordingStore store{dir.path() + "/Recordings"};
    RecordingProject project{QUuid::createUuid(), "Demo", "Region"};
    QString root = dir.path() + "/runtime/tessaron-video-deliveries";
    int renders = 0;
    std::vector<QString> saves;
    std::optional<QString> saveTo;
    QMimeData *clipboard = nullptr;

    void SetUp() override {
        QDir().mkpath(store.folder(project.id));
        QDir().mkpath(root);
        tessaron::testing::makeClip(store.media(project.id, "A.mp4"), 0.5, 0);
        project.segments << "A.mp4";
        project.duration = 0.5;
        project.phase = RecordingPhase::ready;
    }
    void TearDown() override { delete clipboard; }
    VideoDeliveryModel::Services services() {
        VideoDeliveryModel::Services s;
        s.root = [this] { return root; };
        s.render = [this](const RecordingProject &p, const RecordingStore &st, const std::atomic<bool> *) {
            ++renders;
            if (p.title == "broken") throw RecordingError::noVideo();
            return st.media(p.id, "A.mp4");
        };
        s.chooseSaveDestination = [this](const QString &name, bool,
                                         std::function<void(std::optional<QString>)> chosen) {
            saves.push_back(name);
            chosen(saveTo);
        };
        s.setClipboard = [this](QMimeData *data) {
            delete clipboard;
            clipboard = data;
        };
        return s;
    }
    static QStringList folders(const QString &root) { return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
};

} // namespace

TEST(VideoDelivery, FileNamesAreCleanedAndCut) {
    RecordingProject p(QUuid::createUuid(), "", "Region");
    EXPECT_EQ(VideoDeliveryModel::deliveryFileName(p), L10n::video(VideoUIKey::delivery_filename) + ".mp4");
    struct Case {
        QString title;
        QString expect;
    } cases[] = {
        {"/", "-.mp4"},
        {"a\nb:c\\d", "a-b-c-d.mp4"},
        {QString(100, QLatin1Char('x')), QString(80, QLatin1Char('x')) + ".mp4"},
        {".hidden name", ".hidden name.mp4"},
    };
    for (const Case &c : cases) {
        p.title = c.title;
        EXPECT_EQ(VideoDeliveryModel::deliveryFileName(p), c.expect) << c.title.toStdString();
    }
    // 80 family emoji are 80 characters but far more than 255 bytes: cut whole.
    const QString family =
        QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    p.title.clear();
    for (int i = 0; i < 80; ++i) p.title += family;
    const QString name = VideoDeliveryModel::deliveryFileName(p);
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.endsWith(".mp4"));
    EXPECT_EQ((name.size() - 4) % family.size(), 0);
    p.output = RecordingOutputSettings(RecordingOutputFormat::gif, 80, 5);
    p.title = "Clip";
    EXPECT_EQ(VideoDeliveryModel::deliveryFileName(p), "Clip.gif");
}

TEST_F(DeliveryFixture, AnUnchangedProjectReusesItsCopyAndAChangedOneGetsANewFolder) {
    VideoDeliveryModel model(services());
    model.prepare(project, store);
    model.prepare(project, store); // while running: one preparation
    ASSERT_TRUE(settle([&] { return !model.preparing(); }));
    ASSERT_TRUE(model.file());
    EXPECT_EQ(renders, 0); // raw segment copied
    const QString first = *model.file();
    EXPECT_TRUE(first.startsWith(root + "/Tessaron-Video-"));
    EXPECT_EQ(QFileInfo(first).fileName(), "Demo.mp4");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(first).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(isDeliveryFolderLeased(QFileInfo(first).absolutePath()));

    model.prepare(project, store);
    EXPECT_EQ(*model.file(), first);
    EXPECT_EQ(folders(root).size(), 1);

    // An edit goes through the renderer into a new folder; the old one, shown no more, goes.
    RecordingProject edited = project;
    edited.edit.start = 0.1;
    model.prepare(edited, store);
    ASSERT_TRUE(settle([&] { return !model.preparing(); }));
    EXPECT_EQ(renders, 1);
    EXPECT_NE(*model.file(), first);
    EXPECT_EQ(folders(root).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(first).absolutePath()));
    EXPECT_FALSE(isDeliveryFolderLeased(QFileInfo(first).absolutePath()));

    // The file gone: the next request prepares again.
    QFile::remove(*model.file());
    model.prepare(edited, store);
    ASSERT_TRUE(settle([&] { return !model.preparing(); }));
    EXPECT_EQ(renders, 2);
    EXPECT_TRUE(QFileInfo::exists(*model.file()));

    model.copyFile();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(clipboard->urls(), QList<QUrl>{QUrl::fromLocalFile(*model.file())});
    EXPECT_EQ(clipboard->data("x-special/gnome-copied-files"),
              "copy\n" + QUrl::fromLocalFile(*model.file()).toEncoded());
    EXPECT_EQ(model.error(), L10n::video(VideoUIKey::delivery_copied));
}

// The copy handed out is private, and it lives only as long as the window
// that shows it; at quit every delivery folder goes.
TEST_F(DeliveryFixture, CopiesArePrivateAndGoWithTheirWindowAndAtQuit) {
    QFile::setPermissions(store.media(project.id, "A.mp4"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QString folder;
    {
        VideoDeliveryModel model(services());
        model.prepare(project, store);
        ASSERT_TRUE(settle([&] { return !model.preparing(); }));
        ASSERT_TRUE(model.file());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(*model.file()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        folder = QFileInfo(*model.file()).absolutePath();
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(folders(root).isEmpty());

    VideoDeliveryModel first(services()), second(services());
    first.prepare(project, store);
    RecordingProject other = project;
    other.title = "Other";
    second.prepare(other, store);
    ASSERT_TRUE(settle([&] { return !first.preparing() && !second.preparing(); }));
    QDir().mkpath(root + "/unrelated");
    EXPECT_EQ(folders(root).size(), 3);
    removeDeliveryFolders(root);
    EXPECT_EQ(folders(root), QStringList{"unrelated"});
}

// Open With and Show in File Manager say so when nothing could be asked;
// the four actions fit the recordings page's popover unsqueezed.
TEST_F(DeliveryFixture, OpenAndRevealReportWhenNothingAnswersAndTheActionsFit) {
    auto s = services();
    std::vector<QString> opened, shown;
    bool answers = false;
    s.openWith = [&](const QString &path, std::function<void(bool)> done) {
        opened.push_back(path);
        done(answers);
    };
    s.reveal = [&](const QString &path, std::function<void(bool)> done) {
        shown.push_back(path);
        done(answers);
    };
    VideoDeliveryModel model(s);
    model.prepare(project, store);
    ASSERT_TRUE(settle([&] { return !model.preparing(); }));
    model.openWith();
    EXPECT_EQ(model.error(), L10n::video(VideoUIKey::delivery_openError));
    model.reveal();
    EXPECT_EQ(model.error(), L10n::video(VideoUIKey::delivery_revealError));
    answers = true;
    model.copyFile(); // a line of its own, which an answered request leaves alone
    model.openWith();
    model.reveal();
    EXPECT_EQ(model.error(), L10n::video(VideoUIKey::delivery_copied));
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(shown, std::vector<QString>(2, *model.file()));

    QWidget popover;
    popover.setFixedWidth(388); // the popover's 420 points less its margins
    auto *column = new QVBoxLayout(&popover);
    column->setContentsMargins(0, 0, 0, 0);
    auto *actions = new VideoDeliveryActions(&model, {}, &popover);
    column->addWidget(actions);
    popover.show();
    QCoreApplication::processEvents();
    int buttons = 0;
    for (QPushButton *button : actions->findChildren<QPushButton *>()) {
        if (!button->isVisible()) continue;
        ++buttons;
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        const QRect inPopover(button->mapTo(&popover, QPoint(0, 0)), button->size());
        EXPECT_TRUE(popover.rect().contains(inPopover)) << button->text().toStdString();
    }
    EXPECT_EQ(buttons, 4);
}

// Without a session bus and without any display nothing can show the video
// or its folder: an opener that ends well (as xdg-open does when it falls
// back to a text browser or a mailcap entry) is not taken for one that
// opened them, and both buttons say so.
TEST_F(DeliveryFixture, WithoutADisplayOpenWithAndShowInFileManagerSayTheyOpenedNothing) {
    const QString bin = dir.path() + "/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile opener(bin + "/xdg-open");
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 0\n");
    opener.close();
    ASSERT_EQ(::chmod(QFile::encodeName(opener.fileName()).constData(), 0755), 0);
    qputenv("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) qunsetenv(name);
    auto s = services();
    const auto real = VideoDeliveryModel::defaultServices();
    s.openWith = real.openWith;
    s.reveal = real.reveal;
    VideoDeliveryModel model(s);
    model.prepare(project, store);
    ASSERT_TRUE(settle([&] { return model.file().has_value(); }));
    model.openWith();
    EXPECT_TRUE(settle([&] { return !model.error().isEmpty(); })) << "Open With said nothing";
    EXPECT_EQ(model.error(), L10n::video(VideoUIKey::delivery_openError));
    model.copyFile(); // a line of its own, replaced by the next failure
    ASSERT_EQ(model.error(), L10n::video(VideoUIKey::delivery_copied));
    model.reveal();
    EXPECT_TRUE(settle([&] { return model.error() != L10n::video(VideoUIKey::delivery_copied); }))
        << "Show in File Manager said nothing";
    EXPECT_EQ(model.error(), L10n::video(VideoUIKey::delivery_revealError));
}

TEST_F(DeliveryFixture, AFailedPreparationShowsWhyAndLeavesNoFolder) {
    VideoDeliveryModel model(services());
    project.title = "broken";
    project.edit.start = 0.1;
    model.prepare(project, store);
    ASSERT_TRUE(settle([&] { return !model.preparing(); }));
    EXPECT_FALSE(model.file());
    EXPECT_EQ(model.error(), L10n::video(VideoUIKey::delivery_prepareError) + L10n::video(VideoUIKey::error_noVideo));
    EXPECT_TRUE(folders(root).isEmpty());
}

TEST_F(DeliveryFixture, SaveAsRefusesTheRecordingsFolderAndCopiesElsewhere) {
    VideoDeliveryModel model(services());
    model.prepare(project, store);
    ASSERT_TRUE(settle([&] { return model.file().has_value(); }));
    saveTo = store.folder(project.id) + "/copy.mp4";
    model.saveAs();
    EXPECT_EQ(model.error(), L10n::video(VideoUIKey::delivery_locationError));
    QDir().mkpath(dir.path() + "/Recordings-old");
    saveTo = dir.path() + "/Recordings-old/copy.mp4";
    model.saveAs();
    ASSERT_TRUE(settle([&] { return !model.saving(); }));
    EXPECT_EQ(model.error(), L10n::video(VideoUIKey::delivery_saved));
    EXPECT_EQ(QFileInfo(*saveTo).size(), QFileInfo(*model.file()).size());
    EXPECT_EQ(QDir(dir.path() + "/Recordings-old").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(DeliveryFixture, TheSweepKeepsLeasedRecentAndClipboardFolders) {
    // Folders made now count from their creation; the sweep is asked ten days
    // later, and the recent one was touched five days from now.
    const auto make = [&](const QString &name, int daysAhead) {
        const QString folder = root + "/" + name;
        QDir().mkpath(folder);
        QFile file(folder + "/v.mp4");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        const time_t when = time(nullptr) + daysAhead * 86400;
        struct utimbuf times {
            when, when
        };
        ::utime(QFile::encodeName(folder).constData(), &times);
        return folder;
    };
    const QString old = make("Tessaron-Video-OLD", 0);
    const QString recent = make("Tessaron-Video-NEW", 5);
    const QString leased = make("Tessaron-Video-LEASED", 0);
    const QString copied = make("Tessaron-Video-COPIED", 0);
    const QString other = make("Something-Else", 0);
    leaseDeliveryFolder(leased);
    sweepStaleDeliveryFolders(root, {copied + "/v.mp4"}, QDateTime::currentDateTimeUtc().addDays(10));
    releaseDeliveryFolder(leased);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_TRUE(QFileInfo::exists(leased));
    EXPECT_TRUE(QFileInfo::exists(copied));
    EXPECT_TRUE(QFileInfo::exists(other));
}
