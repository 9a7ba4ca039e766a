// The vault page on a real X server: a private Xvfb with openbox, fresh HOME
// and XDG folders, a QApplication on xcb. Skips when Xvfb cannot start.
#include "localization/generated/vault_ui_key.h"
#include "shortcuts/shortcut_store.h"
#include "platform/user_defaults.h"
#include "platform/screen_source.h"
#include "localization/l10n.h"
#include "capture/snip_session.h"
#include "tests/support/xvfb.h"
#include "tests/support/window_placed.h"
#include "vault/capture/private_capture.h"
#include "vault/media/vault_media_playback.h"
#include "vault/session/private_vault_session.h"
#include "vault/store/vault_store.h"
#include "vault/transfer/library_vault_transfer.h"
#include "library/store/library_store.h"
#include "vault/window/private_vault_view.h"
#include "vault/window/vault_file_export_sheet.h"
#include "vault/window/vault_file_tile.h"
#include "vault/window/vault_item_preview.h"
#include "appearance/symbol_icon.h"
#include "tests/support/test_screen.h"
#include "tests/support/test_countdown.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include "tests/support/test_ocr.h"
#include "tests/support/required_session_listener.h"

using namespace tessaron::vault;

namespace {

using tessaron::testing::testCountdown;
using tessaron::testing::testScreen;

// The shortcut store of this test program, as the application has one.
tessaron::ShortcutStore &testShortcuts() {
    static tessaron::ShortcutStore *store = new tessaron::ShortcutStore(tessaron::platform::UserDefaults::standard());
    return *store;
}

tessaron::testing::VirtualDisplay *g_display = nullptr;

bool eventually(const std::function<bool()> &condition) {
    QDeadlineTimer deadline(120000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle() {
    for (int i = 0; i < 25; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Screenshots go to TESSARON_VAULT_SHOTS when set (for looking at them).
void shoot(const QString &name) {
    settle();
    const QByteArray dir = qgetenv("TESSARON_VAULT_SHOTS");
    if (!dir.isEmpty() && g_display) g_display->screenshot(QFile::decodeName(dir) + u'/' + name);
}

template <typename T> T *child(QWidget &root, const char *name) {
    return root.findChild<T *>(QLatin1String(name));
}

// The vault page alone in a window, over a vault folder of its own.
class VaultDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!g_display) GTEST_SKIP() << "no virtual display";
    }
    // Puts the page in the window and waits until it knows whether a vault exists.
    bool showPage(QSize size, PrivateCaptureHooks capture = {}) {
        window.resize(size);
        view = new PrivateVaultView(session, transfer, {}, std::move(capture), &window);
        view->resize(window.size());
        window.show();
        return eventually([&] { return !session.checking() && window.windowHandle()->isExposed(); });
    }
    // The same, then a vault made and unlocked.
    bool showUnlocked(QSize size, PrivateCaptureHooks capture = {}) {
        if (!showPage(size, std::move(capture))) return false;
        session.authenticate(QStringLiteral("Correct-Horse-7"), true);
        return eventually([&] { return session.unlocked(); });
    }

    QTemporaryDir tmp;
    PrivateVaultSession session{std::make_shared<VaultStore>(tmp.filePath("PrivateVault")), false};
    tessaron::LibraryStore library{tmp.filePath("library"), tessaron::testing::testOcr()};
    LibraryVaultTransfer transfer{library};
    QWidget window;
    PrivateVaultView *view = nullptr;
};

} // namespace

// Before any password, the locked page names the folder where an
// interrupted export left a decrypted file it could not remove yet.
TEST_F(VaultDisplay, TheLockedPageNamesAFolderWithALeftOver) {
    const QString dir = tmp.filePath("PrivateVault");
    {
        VaultStore store(dir);
        store.create(QStringLiteral("Correct-Horse-7"));
    }
    // One noted by an earlier version, one on a stick that is away, one on
    // a stick back read-only: each told with its own cause.
    const QString stick = tmp.filePath("USB stick not plugged in");
    const QString away = tmp.filePath("media/STICK/Exports");
    const QString readOnly = tmp.filePath("media/CARD");
    const QString file = ".write-0F0E0D0C-0B0A-4908-8706-050403020100";
    QFile noted(dir + "/.export-folders");
    ASSERT_TRUE(noted.open(QIODevice::WriteOnly));
    noted.write((stick + "\n#\t" + file + "\ta\t44\t1\tfuse.fusefat\tfusefat\t" + away + "\n#\t" + file +
                 "\tr\t45\t1\tfuseblk\t/dev/loop1\t" + readOnly)
                    .toUtf8());
    noted.close();
    ASSERT_TRUE(showPage(QSize(980, 640)));
    auto *notices = child<QLabel>(*view, "vault.locked.notices");
    ASSERT_TRUE(eventually([&] { return notices && notices->isVisible(); }));
    for (const QString &sentence :
         {tessaron::L10n::vault(tessaron::VaultUIKey::export_leftoverPending, {stick}),
          tessaron::L10n::vault(tessaron::VaultUIKey::export_leftoverAway, {away, file}),
          tessaron::L10n::vault(tessaron::VaultUIKey::export_leftoverReadOnly, {readOnly, file})})
        EXPECT_TRUE(notices->text().contains(sentence.toHtmlEscaped()) || notices->text().contains(sentence))
            << notices->text().toStdString();
    EXPECT_GE(notices->height(), notices->heightForWidth(notices->width()));
    shoot(QStringLiteral("0-locked-leftover.png"));
}

// The notices get every line they wrap to whatever the folder's name: a
// name just short of the card's width once wrapped a line later than the
// height it was given allowed. Each length by one character, in scripts
// that break between words and scripts that break between any two signs.
TEST_F(VaultDisplay, TheLockedNoticesShowEveryLineForAnyFolderName) {
    const QString dir = tmp.filePath("PrivateVault");
    {
        VaultStore store(dir);
        store.create(QStringLiteral("Correct-Horse-7"));
    }
    const QString file = ".write-0F0E0D0C-0B0A-4908-8706-050403020100";
    window.resize(980, 640);
    window.show();
    struct Script {
        const char *name;
        QString unit;
    };
    const Script scripts[] = {{"Latin", QStringLiteral("Exports ")},
                              {"one long word", QStringLiteral("x")},
                              {"Chinese", QStringLiteral("导出文件夹")},
                              {"emoji", QStringLiteral("📁👩🏽‍💻")}};
    for (const Script &script : scripts) {
        for (int length = 1; length <= 48; ++length) {
            QString name;
            while (name.size() < length) name += script.unit;
            name.truncate(length);
            if (name.back().isHighSurrogate()) name.chop(1);
            const QString away = tmp.filePath(QStringLiteral("media/") + name.trimmed());
            QFile noted(dir + "/.export-folders");
            ASSERT_TRUE(noted.open(QIODevice::WriteOnly | QIODevice::Truncate));
            noted.write(("#\t" + file + "\ta\t44\t1\tfuse.fusefat\tfusefat\t" + away).toUtf8());
            noted.close();
            PrivateVaultSession fresh(std::make_shared<VaultStore>(dir), false);
            auto *page = new PrivateVaultView(fresh, transfer, {}, {}, &window);
            page->resize(window.size());
            page->show();
            auto *notices = child<QLabel>(*page, "vault.locked.notices");
            ASSERT_TRUE(eventually([&] { return !fresh.checking() && notices && notices->isVisible(); }))
                << script.name << " " << length;
            settle();
            EXPECT_GE(notices->height(), notices->heightForWidth(notices->width()))
                << script.name << ", " << length << " signs: " << notices->text().toStdString();
            delete page;
        }
    }
}

TEST_F(VaultDisplay, CreateImportIdleLockAndUnlock) {
    ASSERT_TRUE(showPage(QSize(980, 640)));

    auto *password = child<QLineEdit>(*view, "vault.password");
    auto *confirmation = child<QLineEdit>(*view, "vault.password.confirm");
    auto *understands = child<QCheckBox>(*view, "vault.password.acknowledge");
    auto *submit = child<QPushButton>(*view, "vault.unlock");
    ASSERT_TRUE(password && confirmation && understands && submit);
    password->setText(QStringLiteral("Correct-Horse-7"));
    EXPECT_FALSE(submit->isEnabled());
    confirmation->setText(QStringLiteral("Correct-Horse-7"));
    understands->setChecked(true);
    EXPECT_TRUE(submit->isEnabled());
    // The warning under the card shows all its lines.
    auto *warning = child<QLabel>(*view, "vault.password.warning");
    ASSERT_TRUE(warning && warning->isVisible());
    EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
    shoot(QStringLiteral("1-create.png"));
    submit->click();
    ASSERT_TRUE(eventually([&] { return session.unlocked(); })) << session.message().toStdString();

    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(QColor(40, 110, 105));
    {
        QPainter p(&image);
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 40));
        p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Private"));
    }
    const QString imagePath = tmp.filePath("private.png");
    ASSERT_TRUE(image.save(imagePath));
    const QString notes = tmp.filePath("notes.txt");
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("secret");
    f.close();
    session.createFolder(QStringLiteral("Documents"), std::nullopt);
    ASSERT_TRUE(eventually([&] { return !session.busy(); }));
    ASSERT_TRUE(session.importImages({imagePath}));
    ASSERT_TRUE(eventually([&] { return !session.busy(); }));
    ASSERT_TRUE(session.importFiles({notes}));
    ASSERT_TRUE(eventually([&] { return !session.busy(); }));
    ASSERT_EQ(session.records().size(), 2);
    ASSERT_TRUE(eventually([&] { return !session.thumbnails().isEmpty(); }));
    session.select(session.records()[0].id);
    ASSERT_TRUE(eventually([&] { return !session.preview().isNull(); }));
    auto *items = child<QListWidget>(*view, "vault.items");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->count(), 3);
    shoot(QStringLiteral("2-browser.png"));

    // The trail leads from the top level to the current folder and back.
    auto crumbs = [&] {
        QStringList titles;
        for (QPushButton *b : view->findChildren<QPushButton *>(QStringLiteral("vault.folder.crumb")))
            if (b->isVisible()) titles.append(b->text());
        return titles;
    };
    EXPECT_EQ(crumbs(), QStringList{tessaron::L10n::vault(tessaron::VaultUIKey::title)});
    session.setCurrentFolder(session.folders()[0].id);
    settle();
    EXPECT_EQ(crumbs(), (QStringList{tessaron::L10n::vault(tessaron::VaultUIKey::title), QStringLiteral("Documents")}));
    shoot(QStringLiteral("2b-folder.png"));
    for (QPushButton *b : view->findChildren<QPushButton *>(QStringLiteral("vault.folder.crumb")))
        if (b->isVisible() && b->text() == tessaron::L10n::vault(tessaron::VaultUIKey::title)) b->click();
    settle();
    EXPECT_FALSE(session.currentFolder().has_value());

    // The folder editor, an in-process dialog: it refuses a bad name as it is typed.
    QPushButton *newFolder = nullptr;
    for (QPushButton *b : view->findChildren<QPushButton *>())
        if (b->text() == tessaron::L10n::vault(tessaron::VaultUIKey::folder_new)) newFolder = b;
    ASSERT_TRUE(newFolder);
    bool sawDialog = false, saveRefused = false;
    QTimer::singleShot(300, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        sawDialog = true;
        if (auto *field = dialog->findChild<QLineEdit *>()) field->setText(QStringLiteral("a/b"));
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == tessaron::L10n::vault(tessaron::VaultUIKey::action_save)) saveRefused = !b->isEnabled();
        dialog->close();
    });
    newFolder->click();
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(saveRefused);
    EXPECT_EQ(session.folders().size(), 1);

    // A minute without input locks it; the same password opens it again.
    session.checkIdle(QDateTime::currentDateTimeUtc().addSecs(PrivateVaultSession::kIdleSeconds + 1));
    EXPECT_FALSE(session.unlocked());
    settle();
    EXPECT_FALSE(confirmation->isVisible());
    shoot(QStringLiteral("3-locked.png"));
    // A failed attempt leaves the field where it was, so the next click finds it.
    const QPoint field = password->mapTo(view, QPoint());
    password->setText(QStringLiteral("Wrong-Horse-7"));
    submit->click();
    ASSERT_TRUE(eventually([&] { return !session.busy() && !session.message().isEmpty(); }));
    settle();
    EXPECT_EQ(password->mapTo(view, QPoint()), field);
    shoot(QStringLiteral("3b-failed.png"));
    password->setText(QStringLiteral("Correct-Horse-7"));
    EXPECT_TRUE(submit->isEnabled());
    submit->click();
    ASSERT_TRUE(eventually([&] { return session.unlocked(); }));
    ASSERT_TRUE(eventually([&] { return items->count() == 3; }));
    shoot(QStringLiteral("4-unlocked.png"));
}

// A video of the vault plays in the preview pane, straight from the store.
TEST_F(VaultDisplay, PlaysAVideoInThePreviewPane) {
    ASSERT_TRUE(showUnlocked(QSize(980, 640))) << session.message().toStdString();

    // Three seconds of 320×180 raw video (YUV4MPEG2) with a moving bar.
    const int w = 320, h = 180, frames = 75;
    QByteArray video = QByteArrayLiteral("YUV4MPEG2 W320 H180 F25:1 Ip A1:1 C420jpeg\n");
    for (int f = 0; f < frames; ++f) {
        video += QByteArrayLiteral("FRAME\n");
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) video += char(std::abs(x - f * 4) < 20 ? 235 : 40 + y / 2);
        video += QByteArray(w * h / 4, char(160));
        video += QByteArray(w * h / 4, char(100));
    }
    QFile f(tmp.filePath("holiday.mp4"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(video);
    f.close();
    ASSERT_TRUE(session.importFiles({f.fileName()}));
    ASSERT_TRUE(eventually([&] { return !session.busy(); }));
    ASSERT_EQ(session.records().size(), 1);
    shoot(QStringLiteral("4b-video-tile.png"));
    session.select(session.records()[0].id);
    ASSERT_TRUE(session.media());
    ASSERT_TRUE(eventually(
        [&] { return session.media()->player()->status() == tessaron::platform::MediaPlayer::Status::loaded; }));
    auto *play = child<QPushButton>(*view, "vault.video.play");
    ASSERT_TRUE(play && play->isVisible());
    play->click();
    ASSERT_TRUE(eventually([&] { return session.media()->playing(); }));
    ASSERT_TRUE(eventually([&] { return session.media()->player()->position() > 1000; }));
    EXPECT_EQ(play->text(), tessaron::L10n::vault(tessaron::VaultUIKey::media_pause));
    shoot(QStringLiteral("5-video.png"));
    session.lock();
    EXPECT_EQ(session.media(), nullptr);
}

// Runs xdotool while the event loop keeps answering the X server.
bool xdotool(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(5000)) return false;
    const bool done = eventually([&] { return process.state() == QProcess::NotRunning; });
    settle();
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The vault window's private screenshot through the real capture overlay:
// the vault locks and the window hides, one drag ends the overlay, and the
// image waits in memory until the vault is unlocked again.
TEST_F(VaultDisplay, APrivateScreenshotWaitsForTheUnlock) {
    PrivateCaptureHooks hooks;
    hooks.hideWorkspace = [&] { window.hide(); };
    hooks.showVaultPage = [&] { window.show(); };
    hooks.openOverlay = [](std::function<void(const QImage &)> image, std::function<void()> ended) {
        tessaron::SnipSession::PracticeHooks practice;
        practice.deliver = [image](const QImage &picture, tessaron::SnipFinishAction) { image(picture); };
        practice.ended = std::move(ended);
        practice.privateCapture = true;
        // The overlay finishes a one-drag session only while recognition is offered.
        tessaron::SnipSession::Services services{testScreen(), testCountdown(), testShortcuts()};
        services.recognize = [](const QImage &) {};
        tessaron::SnipSession::startPractice(services, std::move(practice));
    };
    hooks.cancelOverlay = [] {
        if (tessaron::SnipSession *open = tessaron::SnipSession::active()) open->dismiss();
    };
    ASSERT_TRUE(showUnlocked(QSize(980, 640), std::move(hooks)));

    auto *capture = child<QPushButton>(*view, "vault.capture");
    ASSERT_TRUE(capture && capture->isVisible());
    shoot(QStringLiteral("6-capture-button.png"));
    capture->click();
    EXPECT_FALSE(session.unlocked());
    ASSERT_TRUE(eventually([] { return tessaron::SnipSession::active() != nullptr; }));
    EXPECT_FALSE(window.isVisible());
    // The overlay takes the keyboard once mapped; the drag must reach it.
    auto *overlay = qobject_cast<QWidget *>(tessaron::SnipSession::active()->overlays().front());
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(eventually([&] { return overlay->isActiveWindow() || QWidget::keyboardGrabber() == overlay; }));
    ASSERT_TRUE(tessaron::testing::placedSoon(overlay));
    shoot(QStringLiteral("7-private-overlay.png"));
    ASSERT_TRUE(xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "180", "200", "mousemove", "300",
                         "260", "mouseup", "1"}));
    ASSERT_TRUE(eventually([&] { return session.hasPendingCapture(); }));
    EXPECT_EQ(tessaron::SnipSession::active(), nullptr);
    ASSERT_TRUE(eventually([&] { return window.isVisible(); }));
    shoot(QStringLiteral("8-pending.png"));

    auto *password = child<QLineEdit>(*view, "vault.password");
    auto *submit = child<QPushButton>(*view, "vault.unlock");
    password->setText(QStringLiteral("Correct-Horse-7"));
    submit->click();
    ASSERT_TRUE(eventually([&] { return session.unlocked() && session.records().size() == 1; }));
    EXPECT_FALSE(session.hasPendingCapture());
    EXPECT_EQ(session.records()[0].width, 200);
    EXPECT_EQ(session.records()[0].height, 140);
}

// Every modal dialog the step opens is answered by `answer` as soon as it is
// up (checked on each turn of the dialog's own event loop).
class ModalAnswerer : public QObject {
  public:
    explicit ModalAnswerer(std::function<bool(QWidget *)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible() && answer_(modal))
                ++answered;
        });
        timer_.start();
    }
    int answered = 0;

  private:
    std::function<bool(QWidget *)> answer_;
    QTimer timer_;
};

QPushButton *buttonWithText(QWidget *root, const QString &label) {
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == label && b->isVisible()) return b;
    return nullptr;
}

// Clicks a widget with the real pointer (XTest).
bool clickAt(QWidget *widget, QPoint local) {
    if (!tessaron::testing::placedSoon(widget)) return false;
    const QPoint global = widget->mapToGlobal(local);
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}

// The grid's tiles open the item in place of the grid: a toolbar to go back,
// rename, move, export and delete, and a picture, a player or a file card.
TEST_F(VaultDisplay, TilesOpenThePreviewPaneAndExportGoesThroughTheSheet) {
    ASSERT_TRUE(showUnlocked(QSize(1000, 680)));

    QImage image(800, 500, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    const QString imagePath = tmp.filePath("sunset.png");
    ASSERT_TRUE(image.save(imagePath));
    const QString pdf = tmp.filePath("Annual Report.pdf");
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n% not much of a document\n");
    f.close();
    ASSERT_TRUE(session.importImages({imagePath}));
    ASSERT_TRUE(eventually([&] { return !session.busy(); }));
    ASSERT_TRUE(session.importFiles({pdf}));
    ASSERT_TRUE(eventually([&] { return !session.busy() && session.records().size() == 2; }));
    ASSERT_TRUE(eventually([&] { return !session.thumbnails().isEmpty(); }));
    auto *items = child<QListWidget>(*view, "vault.items");
    ASSERT_TRUE(items && items->isVisible());
    shoot(QStringLiteral("10-tiles.png"));

    auto tileOf = [&](const QString &name) -> QListWidgetItem * {
        for (int i = 0; i < items->count(); ++i)
            if (items->item(i)->text() == name) return items->item(i);
        return nullptr;
    };
    // Tiles: the picture under its "view" label, the document with its kind's symbol and detail line.
    QListWidgetItem *pdfTile = tileOf(QStringLiteral("Annual Report"));
    ASSERT_TRUE(pdfTile);
    EXPECT_EQ(pdfTile->data(VaultFileTileDelegate::kRoleSymbol).toString(), QStringLiteral("doc.richtext"));
    EXPECT_TRUE(pdfTile->data(VaultFileTileDelegate::kRoleDetail).toString().startsWith(QStringLiteral("PDF · ")));
    EXPECT_EQ(pdfTile->data(VaultFileTileDelegate::kRoleState).toString(),
              tessaron::L10n::vault(tessaron::VaultUIKey::file_encrypted));
    QListWidgetItem *pictureTile = tileOf(QStringLiteral("sunset"));
    ASSERT_TRUE(pictureTile);
    EXPECT_FALSE(pictureTile->data(VaultFileTileDelegate::kRoleThumbnail).value<QImage>().isNull());
    EXPECT_TRUE(tessaron::unknownSymbolsAsked().isEmpty()) << tessaron::unknownSymbolsAsked().join(u' ').toStdString();

    // The picture opens with its caption; Back returns with an empty name field.
    ASSERT_TRUE(clickAt(items->viewport(), items->visualItemRect(pictureTile).center()));
    auto *pane = child<VaultItemPreview>(*view, "vault.preview");
    ASSERT_TRUE(eventually([&] { return pane->isVisible(); }));
    auto *name = child<QLineEdit>(*view, "vault.preview.name");
    auto *saveName = child<QPushButton>(*view, "vault.preview.saveName");
    EXPECT_EQ(name->text(), QStringLiteral("sunset"));
    EXPECT_FALSE(saveName->isEnabled());
    EXPECT_EQ(pane->content(), VaultItemPreview::Content::image);
    ASSERT_TRUE(eventually([&] { return !session.preview().isNull() && !pane->showsSpinner(); }));
    EXPECT_TRUE(pane->caption().endsWith(QStringLiteral(" · 800 × 500 px"))) << pane->caption().toStdString();
    shoot(QStringLiteral("11-picture.png"));
    ASSERT_TRUE(clickAt(child<QPushButton>(*view, "vault.preview.back"), QPoint(8, 8)));
    ASSERT_TRUE(eventually([&] { return items->isVisible(); }));
    EXPECT_TRUE(name->text().isEmpty());

    // The document opens as a card; typing a new name enables Save Name, Return renames.
    ASSERT_TRUE(clickAt(items->viewport(), items->visualItemRect(tileOf(QStringLiteral("Annual Report"))).center()));
    ASSERT_TRUE(eventually([&] { return pane->isVisible(); }));
    EXPECT_EQ(pane->content(), VaultItemPreview::Content::card);
    EXPECT_TRUE(child<QLabel>(*view, "vault.preview.cardDetail")->text().startsWith(QStringLiteral("PDF · ")));
    shoot(QStringLiteral("12-card.png"));
    ASSERT_TRUE(clickAt(name, QPoint(10, name->height() / 2)));
    ASSERT_TRUE(eventually([&] { return tessaron::testing::takesKeys(name); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+a", "type", "Report 2026"}));
    ASSERT_TRUE(eventually([&] { return name->text() == QStringLiteral("Report 2026"); }));
    EXPECT_TRUE(saveName->isEnabled());
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(eventually([&] {
        return !session.busy() && std::any_of(session.records().cbegin(), session.records().cend(),
                                              [](const auto &r) { return r.name == QStringLiteral("Report 2026"); });
    }));
    ASSERT_TRUE(eventually([&] { return !saveName->isEnabled(); }));
    EXPECT_TRUE(pane->isVisible());

    // The card's export: the save panel proposes the name, the sheet asks for the password.
    const QString destination = tmp.filePath("out/Report 2026.pdf");
    QDir().mkpath(tmp.filePath("out"));
    VaultFileExportSheet *sheet = nullptr;
    bool proposed = false, emptyRefused = false;
    ModalAnswerer answer([&](QWidget *modal) {
        if (auto *panel = qobject_cast<QFileDialog *>(modal)) {
            for (QLineEdit *field : panel->findChildren<QLineEdit *>())
                if (field->isVisible() && field->text() == QStringLiteral("Report 2026.pdf")) proposed = true;
            if (const QByteArray dir = qgetenv("TESSARON_VAULT_SHOTS"); !dir.isEmpty())
                panel->grab().save(QFile::decodeName(dir) + QStringLiteral("/12b-panel.png"));
            panel->selectFile(destination);
            QMetaObject::invokeMethod(panel, "accept");
            return true;
        }
        return false;
    });
    child<QPushButton>(*view, "vault.preview.cardExport")->click();
    EXPECT_TRUE(proposed);
    ASSERT_TRUE(eventually([&] { return (sheet = view->findChild<VaultFileExportSheet *>()) && sheet->isVisible(); }));
    EXPECT_FALSE(sheet->confirmEnabled());
    QPushButton *confirm = child<QPushButton>(*sheet, "vault.fileExport.confirm");
    emptyRefused = !confirm->isEnabled();
    EXPECT_TRUE(emptyRefused);
    ASSERT_TRUE(eventually([&] { return sheet->windowHandle() && sheet->windowHandle()->isExposed(); }));
    shoot(QStringLiteral("13-export-sheet.png"));
    // A wrong password: the store's sentence, the field empty again, the sheet still open.
    ASSERT_TRUE(eventually([&] { return tessaron::testing::takesKeys(sheet->passwordField()); }));
    ASSERT_TRUE(xdotool({"type", "Wrong-Horse-7"}));
    ASSERT_TRUE(eventually([&] { return sheet->confirmEnabled(); }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(eventually([&] { return !sheet->busy() && !sheet->errorText().isEmpty(); }));
    EXPECT_TRUE(sheet->passwordField()->text().isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(QFile::exists(destination));
    shoot(QStringLiteral("14-export-wrong.png"));
    if (const QByteArray dir = qgetenv("TESSARON_VAULT_SHOTS"); !dir.isEmpty())
        sheet->grab().save(QFile::decodeName(dir) + QStringLiteral("/14b-sheet.png"));
    ASSERT_TRUE(eventually([&] {
        const auto retry = session.retryAfter();
        return !retry || *retry <= QDateTime::currentDateTimeUtc();
    }));
    ASSERT_TRUE(eventually([&] { return tessaron::testing::takesKeys(sheet->passwordField()); }));
    ASSERT_TRUE(xdotool({"type", "Correct-Horse-7"}));
    ASSERT_TRUE(eventually([&] { return sheet->confirmEnabled(); }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(eventually([&] { return view->findChild<VaultFileExportSheet *>() == nullptr; }));
    ASSERT_TRUE(eventually([&] { return session.unlocked() && !session.busy(); }));
    QFile out(destination);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(out.readAll().startsWith("%PDF-1.4"));
    EXPECT_EQ(session.message(), tessaron::L10n::vault(tessaron::VaultUIKey::export_copied));
    // The record that was open is open again.
    ASSERT_TRUE(session.selected().has_value());
    EXPECT_TRUE(pane->isVisible());
    shoot(QStringLiteral("15-exported.png"));

    // Move offers the top level and every folder, starting at the item's own place.
    session.createFolder(QStringLiteral("Taxes"), std::nullopt);
    ASSERT_TRUE(eventually([&] { return !session.busy() && session.folders().size() == 1; }));
    ASSERT_TRUE(eventually([&] { return pane->isVisible(); }));
    {
        ModalAnswerer move([&](QWidget *modal) {
            auto *place = modal->findChild<QComboBox *>();
            if (!place) return false;
            if (const QByteArray dir = qgetenv("TESSARON_VAULT_SHOTS"); !dir.isEmpty())
                modal->grab().save(QFile::decodeName(dir) + QStringLiteral("/14c-move.png"));
            EXPECT_EQ(place->count(), 2);
            EXPECT_EQ(place->currentText(), tessaron::L10n::vault(tessaron::VaultUIKey::folder_root));
            place->setCurrentIndex(1);
            buttonWithText(modal, tessaron::L10n::vault(tessaron::VaultUIKey::action_move))->click();
            return true;
        });
        child<QPushButton>(*view, "vault.preview.move")->click();
        EXPECT_EQ(move.answered, 1);
    }
    ASSERT_TRUE(eventually([&] {
        return !session.busy() && std::any_of(session.records().cbegin(), session.records().cend(), [&](const auto &r) {
            return r.name == QStringLiteral("Report 2026") && r.folderID == session.folders().first().id;
        });
    }));
    // The moved item left the folder shown, and its pane with it.
    ASSERT_TRUE(eventually([&] { return items->isVisible(); }));
    session.setCurrentFolder(session.folders().first().id);
    ASSERT_TRUE(eventually([&] { return items->isVisible() && items->count() == 1; }));
    session.select(session.recordsInCurrentFolder().first().id);
    ASSERT_TRUE(eventually([&] { return pane->isVisible(); }));

    // A sheet open when the vault locks closes with it; the password forms it counted are given back.
    const int forms = session.authenticationForms();
    QPointer<VaultFileExportSheet> locked =
        VaultFileExportSheet::present({session.records().first(), tmp.filePath("out/never.pdf"), true}, session, view);
    ASSERT_TRUE(eventually([&] { return locked && locked->isVisible(); }));
    EXPECT_EQ(session.authenticationForms(), forms + 1);
    session.lock();
    ASSERT_TRUE(eventually([&] { return !locked; }));
    EXPECT_EQ(session.authenticationForms(), forms);
    EXPECT_FALSE(QFile::exists(tmp.filePath("out/never.pdf")));
    session.authenticate(QStringLiteral("Correct-Horse-7"), false);
    ASSERT_TRUE(eventually([&] { return session.unlocked() && session.records().size() == 2; }));
    session.setCurrentFolder(session.folders().first().id);
    session.select(std::find_if(session.records().cbegin(), session.records().cend(), [](const auto &r) {
                       return r.name == QStringLiteral("Report 2026");
                   })->id);
    ASSERT_TRUE(eventually([&] { return pane->isVisible(); }));

    // Delete asks first; the item leaves the vault and the pane closes.
    ModalAnswerer confirmDelete([&](QWidget *modal) {
        if (QPushButton *remove = buttonWithText(modal, tessaron::L10n::vault(tessaron::VaultUIKey::action_delete))) {
            remove->click();
            return true;
        }
        return false;
    });
    child<QPushButton>(*view, "vault.preview.delete")->click();
    ASSERT_TRUE(eventually([&] { return !session.busy() && session.records().size() == 1; }));
    // The folder is empty now, and says so.
    ASSERT_TRUE(eventually([&] { return !pane->isVisible() && child<QWidget>(*view, "vault.empty")->isVisible(); }));
    shoot(QStringLiteral("16-empty-folder.png"));
}

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-vault-test-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    g_display = display.get();
    if (!g_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
