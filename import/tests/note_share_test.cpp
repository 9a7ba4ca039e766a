#include "import/note_share_loader.h"
#include "import/note_share_sheet.h"

#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>

#include <thread>

namespace tessaron {
namespace {

QByteArray png(int width, int height, bool noise = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    if (noise) {
        QRandomGenerator random(7);
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList assetPaths(const QString &body) {
    QStringList paths;
    for (const NoteImageReference &reference : NoteImageReference::matches(body)) paths << reference.path;
    return paths;
}

TEST(NoteShareLoaderTest, TitleAndBodyComeFromTheText) {
    struct Case {
        QString markdown, title, body;
    };
    const std::vector<Case> cases = {
        {"---\ntags: x\n---\n# Title\n\nBody", "Title", "Body"},
        {"---\nno closing marker\n\nBody", "Given", "---\nno closing marker\n\nBody"},
        {"#Title\n\nBody", "Given", "#Title\n\nBody"},
        {"\r\n\r\n# Heading\r\n\r\nLine one\r\nLine two\r\n\n", "Heading", "Line one\nLine two"},
        {"# ", "", ""},
        {"# Only a title", "Only a title", ""},
        {"Body with\ra lone return\n", "Given", "Body with\ra lone return"},
    };
    for (const Case &c : cases) {
        const ContentDraft draft = NoteShareLoader::contentDraft(QStringLiteral("Given"), c.markdown);
        EXPECT_EQ(draft.title, c.title) << c.markdown.toStdString();
        EXPECT_EQ(draft.body, c.body) << c.markdown.toStdString();
        EXPECT_FALSE(draft.attachments.has_value());
        EXPECT_FALSE(draft.id.isNull());
    }
}

class NoteShareNoteTest : public ::testing::Test {
  protected:
    QString root() const { return dir.path(); }
    QString note(const QString &markdown) {
        const QString path = dir.filePath(QStringLiteral("Notes/n/note.md"));
        write(path, markdown.toUtf8());
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(NoteShareNoteTest, ImagesBecomeAttachmentsOncePerPath) {
    write(dir.filePath(QStringLiteral("Notes/n/a.png")), png(40, 30));
    write(dir.filePath(QStringLiteral("Notes/n/b.png")), png(20, 20));
    const QString markdown = QStringLiteral("# Trip\n\n![First](a.png)\n\ntext\n\n![Again](a.png)\n\n![[b.png|200]]\n\n"
                                            "```\n![in code](missing.png)\n```\n");
    const ContentDraft draft = NoteShareLoader::contentDraft(QStringLiteral("x"), markdown, note(markdown), root());
    ASSERT_EQ(draft.attachments.value_or(QList<ContentAttachment>()).size(), 2);
    const QStringList paths = assetPaths(draft.body);
    ASSERT_EQ(paths.size(), 3);
    EXPECT_EQ(paths[0], paths[1]);
    EXPECT_NE(paths[0], paths[2]);
    for (const QString &path : paths) {
        EXPECT_TRUE(path.startsWith(QLatin1String("tovik-asset:"))) << path.toStdString();
        EXPECT_EQ(path.mid(12), path.mid(12).toUpper());
    }
    EXPECT_TRUE(draft.body.contains(QLatin1String("![in code](missing.png)")));
    const auto references = NoteImageReference::matches(draft.body);
    EXPECT_EQ(references[0].caption, QStringLiteral("First"));
    EXPECT_EQ(references[2].width, 200.0);
    EXPECT_LT((*draft.attachments)[0].id.toString(QUuid::WithoutBraces).toUpper(),
              (*draft.attachments)[1].id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(draft.title, QStringLiteral("Trip"));
}

TEST_F(NoteShareNoteTest, UnreadableImagesAndLimitsFailTheWholeShare) {
    const auto shareError = [&](const QString &markdown) -> std::optional<NoteShareLoader::ShareError::Case> {
        try {
            NoteShareLoader::contentDraft(QStringLiteral("x"), markdown, note(markdown), root());
        } catch (const NoteShareLoader::ShareError &e) {
            return e.errorCase();
        }
        return std::nullopt;
    };
    using Case = NoteShareLoader::ShareError::Case;
    EXPECT_EQ(shareError(QStringLiteral("![x](missing.png)")), Case::imageUnavailable);
    EXPECT_EQ(shareError(QStringLiteral("![x](../../../outside.png)")), Case::imageUnavailable);
    EXPECT_EQ(shareError(QStringLiteral("![x](https://example.com/a.png)")), Case::imageUnavailable);

    QString many;
    for (int i = 0; i < 65; ++i) {
        write(dir.filePath(QStringLiteral("Notes/n/%1.png").arg(i)), png(4, 4));
        many += QStringLiteral("![](%1.png)\n").arg(i);
    }
    EXPECT_EQ(shareError(many), Case::capacity);
    EXPECT_EQ(shareError(many.section(u'\n', 0, 63)), std::nullopt) << "64 images fit";

    // Seventeen noisy pictures of about 1.9 MB each pass 32,000,000 bytes.
    const QByteArray heavy = png(800, 790, true);
    ASSERT_GT(heavy.size() * 17, NoteShareLoader::pngByteLimit);
    ASSERT_LE(heavy.size(), 2'000'000);
    QString large;
    for (int i = 0; i < 17; ++i) {
        write(dir.filePath(QStringLiteral("Notes/n/h%1.png").arg(i)), heavy);
        large += QStringLiteral("![](h%1.png)\n").arg(i);
    }
    EXPECT_EQ(shareError(large), Case::capacity);

    const NoteShareLoader::ShareError error(Case::imageUnavailable);
    EXPECT_EQ(L10n::describe(error), L10n::knowledge(KnowledgeUIKey::share_imageUnavailable));
}

TEST_F(NoteShareNoteTest, ItemsLoadFromTheirNoteOrTheirCapturedImages) {
    QList<int> asked;
    const auto images = [&](const QUuid &, int index) {
        asked << index;
        return png(10 + index, 10);
    };
    KnowledgeDraft captured(QUuid::createUuid(), 0, QStringLiteral("Shot"), QString());
    captured.text = QStringLiteral("Note");
    captured.imageCount = 2;
    ContentDraft draft = NoteShareLoader::load(captured, images, std::nullopt);
    ASSERT_EQ(draft.attachments.value_or(QList<ContentAttachment>()).size(), 2);
    const auto token = [](const ContentAttachment &a) {
        return QStringLiteral("![配图](tovik-asset:") + a.id.toString(QUuid::WithoutBraces).toUpper() + u')';
    };
    EXPECT_EQ(draft.body, token((*draft.attachments)[0]) + "\n\n" + token((*draft.attachments)[1]) + "\n\nNote");
    EXPECT_EQ(draft.title, QStringLiteral("Shot"));

    struct Count {
        std::optional<qint64> count;
        bool textOnly;
        int taken;
    };
    for (const Count &c : std::vector<Count>{{40, false, 16}, {0, false, 1}, {std::nullopt, false, 1}, {5, true, 0}}) {
        asked.clear();
        captured.imageCount = c.count;
        captured.textOnly = c.textOnly;
        draft = NoteShareLoader::load(captured, images, std::nullopt);
        EXPECT_EQ(draft.attachments.value_or(QList<ContentAttachment>()).size(), c.taken);
        EXPECT_EQ(asked.size(), c.taken);
        if (c.textOnly) {
            EXPECT_EQ(draft.body, QStringLiteral("Note"));
        }
    }

    KnowledgeDraft noted = captured;
    noted.notePath = note(QStringLiteral("# From the file\n\nBody"));
    EXPECT_EQ(NoteShareLoader::load(noted, images, root()).title, QStringLiteral("From the file"));
    try {
        NoteShareLoader::load(noted, images, std::nullopt);
        ADD_FAILURE();
    } catch (const NoteDocumentError &e) {
        EXPECT_EQ(e.errorCase(), NoteDocumentError::outsideLibrary);
    }
    noted.noteReadError = QStringLiteral("unreadable");
    try {
        NoteShareLoader::load(noted, images, root());
        ADD_FAILURE();
    } catch (const NoteDocumentError &e) {
        EXPECT_EQ(e.errorCase(), NoteDocumentError::unavailable);
    }
    captured.textOnly = false;
    captured.imageCount = 1;
    EXPECT_THROW(NoteShareLoader::load(
                     captured, [](const QUuid &, int) -> QByteArray { throw Error("store", 1, "gone"); }, std::nullopt),
                 Error);
}

template <typename Predicate> bool waitFor(Predicate done) {
    QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
    }
    return false;
}

TEST(NoteShareSheetTest, AFailedLoadShowsItsErrorAndRetryLoadsAgain) {
    std::atomic_int calls{0};
    std::atomic_bool release{false};
    NoteShareSheet sheet(
        [&](const std::atomic_bool &) {
            if (calls++ == 0) throw NoteShareLoader::ShareError(NoteShareLoader::ShareError::imageUnavailable);
            while (!release) std::this_thread::yield();
            ContentDraft draft =
                NoteShareLoader::contentDraft(QStringLiteral("T"), QStringLiteral("# Shared\n\nThe body"));
            const ContentAttachment picture = ContentAttachment::make({}, ContentAttachment::Kind::image, png(30, 20));
            draft.body +=
                QStringLiteral("\n\n![配图](tovik-asset:") + picture.id.toString(QUuid::WithoutBraces).toUpper() + u')';
            draft.attachments = QList<ContentAttachment>{picture};
            return draft;
        },
        {}, {});
    sheet.show();
    ASSERT_TRUE(waitFor([&] { return !sheet.error().isEmpty(); }));
    EXPECT_EQ(sheet.error(), L10n::knowledge(KnowledgeUIKey::share_imageUnavailable));
    EXPECT_TRUE(sheet.retryButton()->isVisible());

    sheet.retryButton()->click();
    EXPECT_EQ(sheet.retry(), 1);
    EXPECT_TRUE(sheet.error().isEmpty());
    EXPECT_FALSE(sheet.retryButton()->isVisible());
    EXPECT_TRUE(sheet.loading());
    release = true;
    ASSERT_TRUE(waitFor([&] { return sheet.draft().has_value(); }));
    EXPECT_EQ(sheet.draft()->title, QStringLiteral("Shared"));
    auto *article = sheet.findChild<QTextBrowser *>(QStringLiteral("articlePreview"));
    ASSERT_NE(article, nullptr);
    EXPECT_TRUE(article->toPlainText().contains(QLatin1String("The body")));
    const QString asset = QStringLiteral("tovik-asset:") +
                          sheet.draft()->attachments->front().id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(article->document()->resource(QTextDocument::ImageResource, QUrl(asset)).value<QImage>().size(),
              QSize(30, 20));
    EXPECT_EQ(calls, 2);
}

TEST(NoteShareSheetTest, EscapeClosesWhileLoadingAndTheLateResultIsDropped) {
    std::atomic_bool sawCancel{false}, finished{false};
    int closed = 0;
    {
        NoteShareSheet sheet(
            [&](const std::atomic_bool &cancelled) {
                while (!cancelled) std::this_thread::yield();
                sawCancel = true;
                finished = true;
                return NoteShareLoader::contentDraft(QStringLiteral("late"), QStringLiteral("late"));
            },
            {}, [&] { ++closed; });
        sheet.show();
        ASSERT_TRUE(waitFor([&] { return sheet.loading(); }));
        sheet.reject(); // what Escape does
        EXPECT_EQ(closed, 1);
        EXPECT_FALSE(sheet.isVisible());
        ASSERT_TRUE(waitFor([&] { return finished.load(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(sawCancel);
        EXPECT_FALSE(sheet.draft().has_value());
    }

    NoteShareSheet failed([](const std::atomic_bool &) -> ContentDraft { throw Error("x", 1, "broken"); }, {},
                          [&] { ++closed; });
    failed.show();
    ASSERT_TRUE(waitFor([&] { return !failed.error().isEmpty(); }));
    failed.reject();
    EXPECT_EQ(closed, 2);
}

} // namespace
} // namespace tessaron
