#include "settings/tasks/recovery_list.h"
#include "library/store/library_store.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "tasks/task_log.h"
#include "settings/tasks/task_center.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

bool waitFor(const std::function<bool()> &condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

LibraryEntry item(const char *name, std::optional<QString> processing, std::optional<LibraryTagStatus> tags = {},
                  const QString &ocr = {}) {
    LibraryEntry e;
    e.id = QUuid::createUuid();
    e.title = QString::fromUtf8(name);
    e.processing = std::move(processing);
    e.tagProcessing = tags;
    e.ocr = ocr;
    return e;
}

void writePrivate(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

struct Fixture {
    QTemporaryDir temp{tessaron::testing::testHome() + "/recovery-XXXXXX"};
    QString edits = temp.filePath("note-edits");
    std::vector<RecoveryList::Draft> cards;
    bool cardUnreadable = false;
    LibraryEntries library;
    std::atomic<int> fullScans = 0;
    // When set, a card listing waits until released.
    std::binary_semaphore gate{1};

    RecoveryList::Sources sources() {
        RecoveryList::Sources s;
        s.cards = [this] {
            gate.acquire();
            gate.release();
            ++fullScans;
            return RecoveryList::CardListing{cards, cardUnreadable};
        };
        s.noteEditsFolder = edits;
        s.library = [this] { return library; };
        return s;
    }
    void refresh(RecoveryList &list, bool force) {
        bool done = false;
        list.refresh(force, [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
};

} // namespace

TEST(RecoveryList, LibraryItemsWithWorkToPickUp) {
    namespace P = LibraryProcessing;
    using T = LibraryTagStatus;
    struct Case {
        LibraryEntry entry;
        bool listed;
        bool inProgress;
    };
    LibraryEntry moving = item("moving", P::waiting);
    moving.vaultTransferID = QUuid::createUuid();
    const std::vector<Case> cases = {
        {item("waiting", P::waiting), true, true},
        {item("recognizing", P::recognizing), true, true},
        {item("tags queued", P::completed, T::waiting, "text"), true, true},
        {item("tags running", P::completed, T::running, "text"), true, true},
        {item("tags failed", P::completed, T::failed, "text"), true, false},
        {item("tags paused", P::completed, T::paused, "text"), true, false},
        {item("tags failed by status", P::tagsFailed, std::nullopt, "text"), true, false},
        {item("failed", P::failed), true, false},
        {item("paused", P::paused), true, false},
        {item("cancelled", P::cancelled), true, false},
        {item("no text, tags done", P::noText, T::complete), false, false},
        {item("done", P::completed, T::complete, "text"), false, false},
        {item("tags failed without text", P::completed, T::failed), false, false},
        {item("never processed", std::nullopt), false, false},
        {moving, false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RecoveryList::needsRecovery(c.entry), c.listed) << c.entry.title->toStdString();
        EXPECT_EQ(RecoveryList::inProgress(c.entry), c.inProgress) << c.entry.title->toStdString();
    }
}

TEST(RecoveryList, FullScanListsCardsAndJournalledNotesAndMarksUnreadableOnes) {
    Fixture f;
    // Without the journal folder: no notes and nothing unreadable.
    RecoveryList::Scan scan = RecoveryList::scan(true, f.sources());
    EXPECT_TRUE(scan.notes.empty());
    EXPECT_FALSE(scan.unreadable);

    ASSERT_TRUE(QDir().mkpath(f.edits));
    QFile::setPermissions(f.edits, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writePrivate(f.edits + "/A.json", R"({"path":"/notes/a.md","baseline":"b","text":"edited"})");
    writePrivate(f.edits + "/B.JSON", R"({"path":"/notes/b.md","baseline":"b","text":"edited"})");
    writePrivate(f.edits + "/notes.txt", "not a journal");
    f.cards = {{QUuid::createUuid(), "Card one"}, {QUuid::createUuid(), "Card two"}};
    f.library = {item("waiting", LibraryProcessing::waiting), item("done", LibraryProcessing::completed)};
    scan = RecoveryList::scan(true, f.sources());
    ASSERT_EQ(scan.notes.size(), 1u);
    EXPECT_EQ(scan.notes[0].url, "/notes/a.md");
    EXPECT_EQ(scan.cards, f.cards);
    ASSERT_EQ(scan.library.size(), 1u);
    EXPECT_EQ(*scan.library[0].title, "waiting");
    EXPECT_FALSE(scan.unreadable);

    // A damaged journal and an unreadable card are marked; the rest is still listed.
    writePrivate(f.edits + "/C.json", "{broken");
    f.cardUnreadable = true;
    scan = RecoveryList::scan(true, f.sources());
    EXPECT_TRUE(scan.unreadable);
    EXPECT_EQ(scan.notes.size(), 1u);
    EXPECT_EQ(scan.cards.size(), 2u);

    // A library-only scan reads neither cards nor journals.
    const int before = f.fullScans;
    scan = RecoveryList::scan(false, f.sources());
    EXPECT_EQ(f.fullScans, before);
    EXPECT_TRUE(scan.cards.empty());
    EXPECT_TRUE(scan.notes.empty());
    EXPECT_FALSE(scan.unreadable);
    EXPECT_EQ(scan.library.size(), 1u);
}

TEST(RecoveryList, RefreshScansFullyFirstDropsOverlapsAndKeepsCardsUntilForced) {
    Fixture f;
    f.cards = {{QUuid::createUuid(), "First"}};
    RecoveryList list(f.sources());
    f.refresh(list, false);
    EXPECT_TRUE(list.scanned());
    EXPECT_EQ(list.cards().size(), 1u);
    EXPECT_FALSE(list.message());

    // A refresh asked for while one runs is dropped, forced or not.
    f.gate.acquire();
    f.cards.push_back({QUuid::createUuid(), "Second"});
    bool first = false;
    list.refresh(true, [&] { first = true; });
    EXPECT_TRUE(list.busy());
    bool dropped = false;
    list.refresh(true, [&] { dropped = true; });
    EXPECT_TRUE(dropped);
    f.gate.release();
    ASSERT_TRUE(waitFor([&] { return first; }));
    EXPECT_FALSE(list.busy());
    EXPECT_EQ(list.cards().size(), 2u);
    EXPECT_EQ(f.fullScans, 2);

    // The periodic refresh leaves cards alone; the library follows at once.
    f.cards.clear();
    f.cardUnreadable = true;
    f.library = {item("failed", LibraryProcessing::failed)};
    f.refresh(list, false);
    EXPECT_EQ(list.cards().size(), 2u);
    EXPECT_EQ(list.library().size(), 1u);
    EXPECT_FALSE(list.message());
    f.refresh(list, true);
    EXPECT_TRUE(list.cards().empty());
    EXPECT_EQ(list.message(), L10n::settings(SettingsUIKey::experience_recoveryError));
}

TEST(TaskCenterPage, ListsRecoveryWorkAndPagesCardDrafts) {
    Fixture f;
    for (int i = 0; i < 31; ++i) f.cards.push_back({QUuid::createUuid(), QStringLiteral("Card %1").arg(i)});
    f.library = {item("waiting", LibraryProcessing::waiting), item("failed", LibraryProcessing::failed),
                 item("tags failed", LibraryProcessing::completed, LibraryTagStatus::failed, "text")};
    ASSERT_TRUE(QDir().mkpath(f.edits));
    QFile::setPermissions(f.edits, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writePrivate(f.edits + "/A.json", R"({"path":"/notes/journalled.md","baseline":"b","text":"t"})");
    ExperienceTasks tasks(f.temp.filePath("tasks.json"));
    RecoveryList::Sources sources = f.sources();
    sources.openCard = [](const QUuid &) { throw std::runtime_error("gone"); };
    auto *list = new RecoveryList(sources);
    LibraryStore library(f.temp.filePath("library"), tessaron::testing::testOcr());
    ExperienceCenterView view(tasks, library, {}, list);
    list->setParent(&view);
    view.pass();
    ASSERT_TRUE(waitFor([&] { return list->scanned() && !list->busy(); }));
    EXPECT_EQ(view.libraryRows(), 1);
    EXPECT_EQ(view.otherLibraryRows(), 2);
    EXPECT_EQ(view.noteRows(), 1);
    EXPECT_EQ(view.draftRows(), 30);
    ASSERT_NE(view.moreDraftsButton(), nullptr);
    view.moreDraftsButton()->click();
    EXPECT_EQ(view.draftRows(), 31);
    EXPECT_EQ(view.moreDraftsButton(), nullptr);
    EXPECT_TRUE(view.refreshButton()->isEnabled());

    // Opening a card that cannot be loaded shows why, in place.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // rows of the earlier drawing
    const auto opens = view.findChildren<QPushButton *>("task.card.open");
    ASSERT_EQ(opens.size(), 31);
    opens.back()->click();
    EXPECT_TRUE(list->message().has_value());
}
