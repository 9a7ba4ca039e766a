#include "app/studio_integration.h"
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "app/ocr_integration.h"
#include "app/tests/display_environment.h"
#include "import/note_share_loader.h"
#include "import/note_share_sheet.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "ocr/results/result_panel.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_preview_window.h"

#include <QPointer>
#include <QDialog>
#include <QPushButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>

using namespace tessaron;

namespace {
template <typename Pred> bool waitFor(Pred pred, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        // What deleteLater left, as the event loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

bool webEngineLoaded() {
    void *handle = ::dlopen("libQt6WebEngineCore.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}
} // namespace

// The installed previews: the note share sheet shows its draft in the
// studio's full preview, in the style it was opened with and without an
// import; the OCR result window's preview reads as a transcription and offers
// the import into knowledge. Done in the share sheet closes the sheet.
TEST(FullPreview, TheShareSheetAndTheRecognisedTextOpenTheStudiosFullPreview) {
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available";
    auto delegate = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices();
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    // The web engine loads with the first web page, not with the program.
    EXPECT_FALSE(webEngineLoaded());
    const ContentDraft draft =
        NoteShareLoader::contentDraft(QStringLiteral("Tidy notes"), QStringLiteral("# Tidy notes\n\nA paragraph.\n"));
    int closes = 0;
    {
        QPointer<NoteShareSheet> sheet =
            new NoteShareSheet([draft](const std::atomic_bool &) { return draft; }, noteSharePreview(),
                               [&closes] { ++closes; }, ArticleShareStyle::paper);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        ASSERT_TRUE(waitFor([&] { return sheet->preview() != nullptr; }));
        auto *preview = qobject_cast<StudioPreviewWindow *>(sheet->preview());
        ASSERT_NE(preview, nullptr);
        EXPECT_FALSE(preview->isWindow()) << "inside the sheet";
        EXPECT_EQ(preview->style(), ArticleShareStyle::paper);
        EXPECT_EQ(preview->importButton(), nullptr);
        EXPECT_FALSE(preview->showingSources());
        ASSERT_TRUE(waitFor([&] { return preview->documentView()->isReady(); }, 60000))
            << preview->documentView()->message().toStdString();
        EXPECT_TRUE(webEngineLoaded());
        auto *done = preview->findChild<QPushButton *>(QStringLiteral("note.preview.close"));
        ASSERT_NE(done, nullptr);
        done->click();
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(waitFor([&] { return !sheet; }));
    }

    ResultPanel panel(ocrResultServices());
    panel.show(QStringLiteral("t"), QStringLiteral("Tea at four."), QString(), std::nullopt, QImage());
    panel.previewResult();
    ASSERT_NE(panel.accessoryPanel(), nullptr);
    auto *preview = panel.accessoryPanel()->findChild<StudioPreviewWindow *>();
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->importButton(), nullptr);
    EXPECT_EQ(preview->importButton()->text(), L10n::knowledge(KnowledgeUIKey::preview_import));
    EXPECT_EQ(preview->styleButton()->text(), L10n::capture(CaptureUIKey::ocr_readingStyle));
    const QPointer<QDialog> sheet = panel.accessoryPanel();
    sheet->reject();
    EXPECT_EQ(panel.accessoryPanel(), nullptr);
    EXPECT_TRUE(waitFor([&] { return !sheet; }));

    delegate->applicationWillTerminate();
}
