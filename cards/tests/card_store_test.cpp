// The card store on real files: private modes, listing rules, refusals of
// links, foreign and oversized files, and one change notification per write.

#include "cards/document/capture_card_error.h"
#include "cards/document/capture_card_store.h"
#include "cards/tests/card_test_support.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

using namespace tessaron;

namespace {

struct Fixture {
    QTemporaryDir root{tessaron::testing::testHome() + QStringLiteral("/cards-XXXXXX")};
    CaptureCardStore store{root.path() + QStringLiteral("/Corvane/cards")};
    int posted = 0;
    core::ObserverToken observer{
        core::NotificationCenter::defaultCenter(),
        core::NotificationCenter::defaultCenter().addObserver(
            core::Notifications::captureCardsChanged(), [this](const QString &, const QVariantMap &) { ++posted; })};

    int deliveredNotifications() {
        QCoreApplication::processEvents();
        return posted;
    }
    CaptureCardDocument card(const QString &title = QStringLiteral("A card")) {
        CaptureCardDocument document;
        document.title = title;
        return document;
    }
    QString file(const QString &name) const { return QDir(store.directory).filePath(name); }
};

mode_t modeOf(const QString &path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

CaptureCardError::Kind loadError(const CaptureCardStore &store, const QUuid &id) {
    try {
        store.loadCardDocument(id);
    } catch (const CaptureCardError &error) {
        return error.kind();
    }
    return CaptureCardError::Kind(0);
}

void setModified(const QString &path, time_t when) {
    struct utimbuf times {
        when, when
    };
    ::utime(QFile::encodeName(path).constData(), &times);
}

} // namespace

TEST(CardStore, TheFolderSitsBesideTheChatFolder) {
    EXPECT_TRUE(CaptureCardStore::defaultDirectory().endsWith(QStringLiteral("/Corvane/cards")));
}

TEST(CardStore, SavesPrivatelyLoadsBackAndPostsAfterReturning) {
    Fixture f;
    EXPECT_TRUE(f.store.listCardDocuments().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.store.directory));

    const CaptureCardDocument document = f.card();
    f.store.saveCardDocument(document);
    EXPECT_EQ(f.posted, 0); // queued, not sent inside the call
    EXPECT_EQ(f.deliveredNotifications(), 1);
    EXPECT_EQ(modeOf(f.store.directory), 0700u);
    const QString path = f.file(core::uuidString(document.id) + QStringLiteral(".json"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(f.store.loadCardDocument(document.id), document);
    EXPECT_EQ(f.store.listCardDocuments(), QStringList{path});

    f.store.deleteCardDocument(document.id);
    EXPECT_EQ(f.deliveredNotifications(), 2);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_THROW(f.store.deleteCardDocument(document.id), core::FileError);
    EXPECT_EQ(f.deliveredNotifications(), 2);
}

TEST(CardStore, RefusesInvalidAndOversizedCardsAndKeepsTheEarlierFile) {
    Fixture f;
    CaptureCardDocument document = f.card();
    document.schema = 2;
    try {
        f.store.saveCardDocument(document);
        FAIL();
    } catch (const CaptureCardError &error) {
        EXPECT_EQ(error.kind(), CaptureCardError::invalid);
    }
    EXPECT_FALSE(QFileInfo::exists(f.store.directory));

    CaptureCardDocument big = cardtest::oversizedDocument();
    big.title = QStringLiteral("Small first");
    CaptureCardDocument small = big;
    small.sourcePNG.reset();
    small.sourceText.reset();
    small.summarySource.reset();
    f.store.saveCardDocument(small);
    try {
        f.store.saveCardDocument(big);
        FAIL();
    } catch (const CaptureCardError &error) {
        EXPECT_EQ(error.kind(), CaptureCardError::storageLimit);
    }
    EXPECT_EQ(f.store.loadCardDocument(small.id), small);
    EXPECT_EQ(f.deliveredNotifications(), 1);
}

TEST(CardStore, ListsOnlyUpperCaseCardNamesNewestFirst) {
    Fixture f;
    const CaptureCardDocument older = f.card(QStringLiteral("older")), newer = f.card(QStringLiteral("newer"));
    f.store.saveCardDocument(older);
    f.store.saveCardDocument(newer);
    const QString olderPath = f.store.pathFor(older.id), newerPath = f.store.pathFor(newer.id);
    setModified(olderPath, 1'700'000'000);
    setModified(newerPath, 1'700'000'100);
    const QString id = core::uuidString(QUuid::createUuid());
    for (const QString &name :
         {QStringLiteral("notes.json"), id.toLower() + QStringLiteral(".json"), id + QStringLiteral(".JSON"),
          QStringLiteral(".") + id + QStringLiteral(".json"), id + QStringLiteral(".txt")}) {
        QFile file(f.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    const QString folderName = core::uuidString(QUuid::createUuid());
    ASSERT_TRUE(QDir(f.store.directory).mkdir(folderName + QStringLiteral(".json")));
    setModified(f.file(folderName + QStringLiteral(".json")), 1'600'000'000);
    EXPECT_EQ(f.store.listCardDocuments(),
              QStringList({newerPath, olderPath, f.file(folderName + QStringLiteral(".json"))}));
    EXPECT_EQ(loadError(f.store, QUuid::fromString(folderName)), CaptureCardError::invalid);

    setModified(olderPath, 1'700'000'200);
    EXPECT_EQ(f.store.listCardDocuments().front(), olderPath);
}

TEST(CardStore, RefusesLinksForeignIdsAndOversizedFiles) {
    Fixture f;
    const CaptureCardDocument document = f.card();
    f.store.saveCardDocument(document);

    const QUuid copied = QUuid::createUuid();
    ASSERT_TRUE(QFile::copy(f.store.pathFor(document.id), f.store.pathFor(copied)));
    EXPECT_EQ(loadError(f.store, copied), CaptureCardError::invalid);

    const QUuid linked = QUuid::createUuid();
    ASSERT_TRUE(QFile::link(f.store.pathFor(document.id), f.store.pathFor(linked)));
    EXPECT_EQ(loadError(f.store, linked), CaptureCardError::invalid);

    // Valid JSON padded past the cap: refused from its size alone.
    const QUuid large = QUuid::createUuid();
    CaptureCardDocument padded = document;
    padded.id = large;
    QFile file(f.store.pathFor(large));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(padded.encode());
    file.close();
    ASSERT_TRUE(file.resize(CaptureCardDocument::kMaxFileBytes + 1));
    EXPECT_EQ(loadError(f.store, large), CaptureCardError::invalid);

    CaptureCardDocument broken = document;
    broken.id = QUuid::createUuid();
    broken.fontSize = 40;
    core::writeFileAtomically(f.store.pathFor(broken.id), broken.encode());
    EXPECT_EQ(loadError(f.store, broken.id), CaptureCardError::invalid);

    EXPECT_THROW(f.store.loadCardDocument(QUuid::createUuid()), core::FileError);
}
