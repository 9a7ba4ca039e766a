#include "core/hashing.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/documents/content_draft_model.h"
#include "studio/documents/content_draft_store.h"
#include "studio_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace tessaron;
using namespace tessaron::studio_test;

namespace {

struct StoreFixture {
    QTemporaryDir dir;
    QString folder = dir.filePath("Corvane/content-drafts");
    ContentDraftStore store{folder};

    QString file(const ContentDraft &d) const { return folder + "/" + core::uuidString(d.id) + ".json"; }
    ContentDraft draft(int n = 1) const {
        ContentDraft d = ContentDrafts::make(NoteTemplate::knowledgeCard, {}, 100);
        d.id = uuid(n);
        d.title = QStringLiteral("Draft %1").arg(n);
        d.body = "Body";
        return d;
    }
};

// The error a store call ends with: "ok", "invalid", "conflict", "corrupt" or "vault:<case>".
template <typename F> QString outcomeOf(F &&call) {
    try {
        call();
        return "ok";
    } catch (const ContentDraftError &e) {
        return e.errorCase() == ContentDraftError::invalid    ? "invalid"
               : e.errorCase() == ContentDraftError::conflict ? "conflict"
                                                              : "corrupt";
    } catch (const VaultError &e) {
        return QStringLiteral("vault:%1").arg(int(e.errorCase()));
    }
}

int mode(const QString &path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(StudioDraftStore, RevisionsProtectEverySave) {
    StoreFixture f;
    const ContentDraft fresh = f.draft();
    const ContentDraft first = f.store.save(fresh).result();
    EXPECT_EQ(first.revision, 1);
    EXPECT_GT(first.updatedAt, fresh.updatedAt);
    EXPECT_EQ(mode(f.file(first)), 0600);
    EXPECT_EQ(mode(f.folder), 0700);
    EXPECT_EQ(f.store.save(first).result().revision, 2);
    EXPECT_EQ(outcomeOf([&] { f.store.save(fresh).waitForFinished(); }), "conflict");

    // A saved draft whose file was removed elsewhere conflicts too.
    ContentDraft gone = f.draft(2);
    gone.revision = 3;
    EXPECT_EQ(outcomeOf([&] { f.store.save(gone).waitForFinished(); }), "conflict");

    // Removal checks the revision; a missing file fails.
    EXPECT_EQ(outcomeOf([&] { f.store.remove(first).waitForFinished(); }), "conflict");
    ContentDraft latest = f.store.list().result().first();
    EXPECT_EQ(latest.revision, 2);
    f.store.remove(latest).waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(f.file(latest)));
    EXPECT_NE(outcomeOf([&] { f.store.remove(latest).waitForFinished(); }), "ok");

    // Restoring writes back the exact value; an identical file counts as restored.
    f.store.restoreDeleted({latest}).waitForFinished();
    EXPECT_EQ(f.store.list().result(), QList<ContentDraft>{latest});
    f.store.restoreDeleted({latest}).waitForFinished();
    ContentDraft other = latest;
    other.body = "changed";
    const ContentDraft unrelated = f.draft(9);
    EXPECT_EQ(outcomeOf([&] { f.store.restoreDeleted({unrelated, other}).waitForFinished(); }), "conflict");
    EXPECT_FALSE(QFileInfo::exists(f.file(unrelated)));
}

TEST(StudioDraftStore, SaveChecksEveryLimitFirst) {
    StoreFixture f;
    struct Case {
        const char *name;
        std::function<void(ContentDraft &)> change;
        bool saves;
    };
    const QList<Case> cases = {
        {"title of 200", [](ContentDraft &d) { d.title = QString(200, u'字'); }, true},
        {"title of 201", [](ContentDraft &d) { d.title = QString(201, u't'); }, false},
        {"leading spaces count", [](ContentDraft &d) { d.title = QString(5, u' ') + QString(196, u't'); }, false},
        {"blank title", [](ContentDraft &d) { d.title = "  \n "; }, false},
        {"line separator in title", [](ContentDraft &d) { d.title = QString("a") + QChar(0x2028) + "b"; }, false},
        {"body of 60000", [](ContentDraft &d) { d.body = QString(60000, u'b'); }, true},
        {"body of 60001", [](ContentDraft &d) { d.body = QString(60001, u'b'); }, false},
        {"16 sources", [](ContentDraft &d) { d.sources = QList<ContentSource>(16); }, true},
        {"17 sources", [](ContentDraft &d) { d.sources = QList<ContentSource>(17); }, false},
        {"source text of 8001",
         [](ContentDraft &d) {
             d.sources = QList<ContentSource>(1);
             d.sources[0].text = QString(8001, u's');
         },
         false},
        {"font size 24", [](ContentDraft &d) { d.fontSize = 24; }, true},
        {"font size 24.5", [](ContentDraft &d) { d.fontSize = 24.5; }, false},
        {"brief of 2001", [](ContentDraft &d) { d.writingBrief = QString(2001, u'w'); }, false},
        {"duplicate attachment ids",
         [](ContentDraft &d) {
             d.attachments = QList<ContentAttachment>{attachment(1), attachment(1)};
         },
         false},
        {"attachment of 2000001 bytes",
         [](ContentDraft &d) { d.attachments = QList<ContentAttachment>{attachment(1, png(2'000'001))}; }, false},
        {"seventeen attachments",
         [](ContentDraft &d) {
             QList<ContentAttachment> list;
             for (int i = 0; i < 17; ++i) list.append(attachment(i));
             d.attachments = list;
         },
         false},
    };
    int n = 100;
    for (const Case &c : cases) {
        ContentDraft d = f.draft(++n);
        c.change(d);
        const QString result = outcomeOf([&] { f.store.save(d).waitForFinished(); });
        EXPECT_EQ(result, c.saves ? "ok" : "invalid") << c.name;
        if (!c.saves) {
            EXPECT_FALSE(QFileInfo::exists(f.file(d))) << c.name;
        }
    }
}

TEST(StudioDraftStore, PicturesAreStoredOnceAndScannedBack) {
    StoreFixture f;
    ContentDraft a = f.draft(1);
    ContentDraft b = f.draft(2);
    a.attachments = QList<ContentAttachment>{attachment(10, png(100, 'q'))};
    b.attachments = QList<ContentAttachment>{attachment(11, png(100, 'q'))};
    const ContentDraft savedA = f.store.save(a).result();
    EXPECT_EQ(savedA.attachments->first().png, png(100, 'q')); // the saved value keeps its bytes
    const QString blob = f.folder + "/images/" + core::sha256Hex(png(100, 'q')) + ".png";
    const QDateTime written = QFileInfo(blob).lastModified();
    f.store.save(b).waitForFinished();
    EXPECT_EQ(QDir(f.folder + "/images").entryList(QDir::Files).size(), 1);
    EXPECT_EQ(QFileInfo(blob).lastModified(), written);
    // The file holds the hash, not the bytes.
    EXPECT_TRUE(readAll(f.file(a)).contains("\"png\":\"\",\"blobHash\":\"" + core::sha256Hex(png(100, 'q')).toUtf8()));

    // Other names are ignored; a renamed file, a link and a damaged blob become issues.
    writeAll(f.folder + "/notes.txt", "x");
    writeAll(f.folder + "/" + core::uuidString(uuid(5)) + ".JSON", "x");
    QFile::copy(f.file(a), f.folder + "/" + core::uuidString(uuid(6)) + ".json");
    QFile::link(f.file(a), f.folder + "/" + core::uuidString(uuid(7)) + ".json");
    auto listing = f.store.scan().result();
    EXPECT_EQ(listing.values.size(), 2);
    ASSERT_EQ(listing.issues.size(), 2);
    EXPECT_EQ(listing.issues[0].reason, L10n::knowledge(KnowledgeUIKey::draft_corrupt));
    EXPECT_TRUE(listing.issues[1].url.endsWith(core::uuidString(uuid(7)) + ".json"));

    QFile::remove(f.folder + "/" + core::uuidString(uuid(6)) + ".json");
    QFile::remove(f.folder + "/" + core::uuidString(uuid(7)) + ".json");
    writeAll(blob, png(100, 'r'));
    listing = f.store.scan().result();
    EXPECT_TRUE(listing.values.isEmpty());
    EXPECT_EQ(listing.issues.size(), 2);
}

TEST(StudioDraftStore, UnusedPicturesAreCollectedOnlyWhenSafe) {
    StoreFixture f;
    ContentDraft a = f.draft(1);
    a.attachments = QList<ContentAttachment>{attachment(10, png(80, 'k'))};
    f.store.save(a).waitForFinished();
    const QString images = f.folder + "/images/";
    auto age = [](const QString &path, double secondsAgo) {
        const time_t t = time(nullptr) - time_t(secondsAgo);
        utimbuf times{t, t};
        utime(QFile::encodeName(path).constData(), &times);
    };
    const QString kept = images + core::sha256Hex(png(80, 'k')) + ".png";
    const QString oldUnused = images + core::sha256Hex("old") + ".png";
    const QString newUnused = images + core::sha256Hex("new") + ".png";
    const QString otherName = images + "notes.png";
    writeAll(oldUnused, "old");
    writeAll(newUnused, "new");
    writeAll(otherName, "x");
    for (const QString &p : {kept, oldUnused, otherName}) age(p, 3 * 86400);
    QFile::link(oldUnused, images + core::sha256Hex("link") + ".png");
    const double cutoff = ContentDrafts::now() - 86400;

    // An undecodable draft file stops the collection before anything goes.
    writeAll(f.folder + "/" + core::uuidString(uuid(3)) + ".json", "{");
    EXPECT_EQ(outcomeOf([&] { f.store.collectUnusedImages(cutoff).waitForFinished(); }), "corrupt");
    EXPECT_TRUE(QFileInfo::exists(oldUnused));
    QFile::remove(f.folder + "/" + core::uuidString(uuid(3)) + ".json");

    EXPECT_EQ(f.store.collectUnusedImages(cutoff).result(), 1);
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(oldUnused));
    EXPECT_TRUE(QFileInfo::exists(newUnused));
    EXPECT_TRUE(QFileInfo::exists(otherName));
    EXPECT_TRUE(QFileInfo(images + core::sha256Hex("link") + ".png").isSymLink());
}
