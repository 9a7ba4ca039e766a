#include "chat/store/chat_file_decoder.h"
#include "chat/store/chat_store.h"
#include "core/hashing.h"
#include "core/json_coding.h"
#include "tests/support/wait.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tessaron;

namespace {

QByteArray get(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void put(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

ChatImageAttachment pngAttachment(QColor color) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(color);
    ChatImageAttachment a;
    QBuffer buffer(&a.data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    a.digest = core::sha256Hex(a.data);
    a.mimeType = QStringLiteral("image/png");
    a.width = 6;
    a.height = 4;
    return a;
}

ChatConversation conversation(const QString &title, int turns = 1) {
    ChatConversation c = ChatConversation::make();
    c.title = title;
    for (int i = 0; i < turns; ++i) {
        ChatTurn t;
        t.question = QStringLiteral("q%1").arg(i);
        t.answer = QStringLiteral("a%1").arg(i);
        t.state = ChatTurn::State::complete;
        c.turns.append(t);
    }
    return c;
}

ChatError::Case chatFailure(const std::function<void()> &f) {
    try {
        f();
    } catch (const ChatError &e) {
        return e.kind();
    }
    return ChatError::Case(0);
}

QStringList blobFiles(const ChatStore &store) {
    return QDir(store.blobs().directory()).entryList({"*.blob"}, QDir::Files);
}

} // namespace

TEST(ChatStoreTest, RecordsRoundTripAndDecodeStrictly) {
    ChatConversation c = conversation("t", 2);
    c.turns[0].skill = TaskSkill{"builtin.organize", "n", "s", "i", "st", true, {}};
    c.turns[1].partialRetry = QStringLiteral("part");
    ChatContext item;
    item.title = "chip";
    item.text = "x";
    item.knowledgeID = QUuid::createUuid();
    item.imageAsText = false;
    c.context.append(item);
    const QJsonObject json = c.toJson();
    EXPECT_EQ(ChatConversation::fromJson(json), c);
    EXPECT_FALSE(json.value("context").toArray()[0].toObject().contains("workID"));
    EXPECT_TRUE(json.value("id").toString().contains(QRegularExpression("^[0-9A-F-]{36}$")));

    QJsonObject nullFlag = item.toJson();
    nullFlag["imageAsText"] = QJsonValue::Null;
    EXPECT_FALSE(ChatContext::fromJson(nullFlag).imageAsText);

    ChatContext sourced = item;
    sourced.retainedSource = ChatRetainedSource::make("full text");
    EXPECT_EQ(sourced.toJson().value("retainedSource").toObject(),
              QJsonObject({{"digest", sourced.retainedSource->digest}}));

    auto breaks = [&](const std::function<void(QJsonObject &)> &edit) {
        QJsonObject o = json;
        edit(o);
        try {
            ChatConversation::fromJson(o);
        } catch (const std::exception &) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(breaks([](QJsonObject &o) { o.remove("draft"); }));
    EXPECT_TRUE(breaks([](QJsonObject &o) {
        QJsonArray turns = o["turns"].toArray();
        QJsonObject t = turns[0].toObject();
        t["state"] = "running";
        turns[0] = t;
        o["turns"] = turns;
    }));
    EXPECT_TRUE(breaks([](QJsonObject &o) {
        QJsonArray turns = o["turns"].toArray();
        QJsonObject t = turns[0].toObject();
        QJsonObject skill = t["skill"].toObject();
        skill.remove("starter");
        t["skill"] = skill;
        turns[0] = t;
        o["turns"] = turns;
    }));
    EXPECT_FALSE(breaks([](QJsonObject &o) { o.remove("skill"); }));
}

TEST(ChatStoreTest, SavesBothFilesBlobsAndPrunes) {
    QTemporaryDir root;
    const QString folder = root.filePath("chat");
    ChatStore store(folder);
    EXPECT_TRUE(store.load().conversations.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder)); // a load of nothing creates nothing

    ChatConversation plain = conversation("plain");
    store.save({plain});
    EXPECT_TRUE(QJsonDocument::fromJson(get(store.file())).isArray());
    EXPECT_EQ(get(store.file()), get(store.backupFile()));
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0);
    EXPECT_TRUE(store.lastGoodMatches());

    ChatConversation withImage = conversation("image");
    ChatContext item;
    item.title = "pic";
    item.image = pngAttachment(Qt::red);
    item.retainedSource = ChatRetainedSource::make(QStringLiteral("long source 中文"));
    withImage.context.append(item);
    store.save({plain, withImage});
    const QJsonObject envelope = QJsonDocument::fromJson(get(store.file())).object();
    EXPECT_EQ(envelope.value("version").toInt(), 4);
    EXPECT_EQ(envelope.value("imageBlobs").toArray(), QJsonArray{item.image->digest});
    EXPECT_EQ(blobFiles(store).size(), 2);
    EXPECT_EQ(store.attachmentBytes(), item.image->data.size() + item.retainedSource->text.toUtf8().size());
    EXPECT_FALSE(get(store.file()).contains(item.image->data.toBase64()));

    ChatStore again(folder);
    const ChatLoadResult loaded = again.load();
    ASSERT_EQ(loaded.conversations.size(), 2);
    EXPECT_EQ(loaded.conversations[1].context[0].image->data, item.image->data);
    EXPECT_EQ(loaded.conversations[1].context[0].retainedSource->text, item.retainedSource->text);

    store.save({plain});
    EXPECT_TRUE(blobFiles(store).isEmpty());

    // A pending turn comes back cancelled with the interrupted text.
    ChatConversation running = conversation("running");
    running.turns[0].state = ChatTurn::State::pending;
    store.save({running});
    const ChatTurn back = store.load().conversations[0].turns[0];
    EXPECT_EQ(back.state, ChatTurn::State::cancelled);
    EXPECT_FALSE(back.error.isEmpty());

    // Limits refuse a save before anything is written.
    const QByteArray before = get(store.file());
    QList<ChatConversation> many;
    for (int i = 0; i < 101; ++i) many.append(conversation("c"));
    EXPECT_EQ(chatFailure([&] { store.save(many); }), ChatError::storageLimit);
    EXPECT_EQ(chatFailure([&] { store.save({plain, plain}); }), ChatError::storageLimit);
    ChatConversation badImage = withImage;
    badImage.context[0].image->mimeType = "image/gif";
    EXPECT_EQ(chatFailure([&] { store.save({badImage}); }), ChatError::storageCorrupt);
    EXPECT_EQ(get(store.file()), before);
}

TEST(ChatStoreTest, FilesFromDiskAreCheckedAndDamagedConversationsSetAside) {
    QTemporaryDir root;
    ChatStore store(root.path());
    const ChatConversation a = conversation("a"), b = conversation("b");
    store.save({a, b});
    QJsonArray array = QJsonDocument::fromJson(get(store.file())).array();
    array.insert(1, QJsonObject{{"id", "broken"}});
    array.append(array[0]); // duplicate id: the first wins
    const QByteArray damaged = QJsonDocument(array).toJson();
    put(store.file(), damaged);

    const ChatLoadResult result = store.load();
    EXPECT_EQ(result.conversations.size(), 2);
    EXPECT_EQ(result.isolatedCount, 2);
    ASSERT_TRUE(result.archive);
    EXPECT_TRUE(result.archive->startsWith(store.recoveryDirectory()));
    EXPECT_EQ(get(*result.archive + "/conversations.json"), damaged);
    EXPECT_EQ(QJsonDocument::fromJson(get(store.file())).array().size(), 2);
    EXPECT_TRUE(store.lastGoodMatches());

    struct Case {
        QByteArray bytes;
        ChatError::Case expected;
    };
    QJsonArray hundredOne;
    for (int i = 0; i < 101; ++i) hundredOne.append(QJsonObject{});
    const Case cases[] = {
        {R"({"version":5,"conversations":[]})", ChatError::storageVersion},
        {QJsonDocument(hundredOne).toJson(), ChatError::storageLimit},
        {R"([{"id":"x"}])", ChatError::storageCorrupt},
        {R"({"version":4,"conversations":[],"imageBlobs":["ABC"]})", ChatError::storageCorrupt},
    };
    for (const Case &c : cases) {
        put(store.file(), c.bytes);
        EXPECT_EQ(chatFailure([&] { store.load(); }), c.expected) << c.bytes.left(60).toStdString();
    }

    // Version 2 keeps bytes inline; the next save moves them into blobs.
    ChatConversation old = conversation("old");
    ChatContext item;
    item.title = "pic";
    item.image = pngAttachment(Qt::blue);
    old.context.append(item);
    QJsonObject v2{{"version", 2},
                   {"conversations", QJsonArray{old.toJson()}},
                   {"images", QJsonObject{{item.image->digest, QString::fromLatin1(item.image->data.toBase64())}}}};
    put(store.file(), QJsonDocument(v2).toJson());
    const ChatLoadResult migrated = store.load();
    ASSERT_EQ(migrated.conversations.size(), 1);
    store.save(migrated.conversations);
    EXPECT_EQ(QJsonDocument::fromJson(get(store.file())).object().value("version").toInt(), 4);
    EXPECT_EQ(blobFiles(store), QStringList{item.image->digest + ".blob"});

    // A missing blob sets its conversation aside.
    const ChatConversation keep = conversation("keep");
    store.save({keep, migrated.conversations[0]});
    QFile::remove(store.blobs().directory() + "/" + item.image->digest + ".blob");
    const ChatLoadResult withoutBlob = store.load();
    EXPECT_EQ(withoutBlob.isolatedCount, 1);
    EXPECT_EQ(withoutBlob.conversations[0].id, keep.id);

    // A link in place of the file is refused; the file missing with a last-good copy is reported.
    QFile::remove(store.file());
    EXPECT_EQ(chatFailure([&] { store.load(); }), ChatError::storageMissing);
    const auto summary = store.backupSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->count, 1);
    QFile::link(store.backupFile(), store.file());
    EXPECT_EQ(chatFailure([&] { store.load(); }), ChatError::storageCorrupt);
    QFile::remove(store.file());
    EXPECT_EQ(store.restore(true).conversations.size(), 1);
    EXPECT_EQ(store.load().conversations[0].id, keep.id);
    const ChatLoadResult fresh = store.restore(false);
    EXPECT_TRUE(fresh.conversations.isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(get(*fresh.archive + "/conversations.json")).array().size(), 1);
}

TEST(ChatStoreTest, BlobStoreRefusesBadNamesLinksAndDamage) {
    QTemporaryDir root;
    const ChatBlobStore blobs(root.filePath("blobs"));
    const QByteArray data("payload");
    const QString name = core::sha256Hex(data);
    for (const QString &bad : {name.toUpper(), name.left(63), name + "0", name.left(63) + "g"})
        EXPECT_EQ(chatFailure([&] { blobs.put(data, bad); }), ChatError::storageCorrupt) << bad.toStdString();
    EXPECT_EQ(chatFailure([&] { blobs.put("other", name); }), ChatError::storageCorrupt);
    EXPECT_TRUE(blobs.put(data, name));
    EXPECT_FALSE(blobs.put(data, name));
    EXPECT_EQ(blobs.read(name, 100), data);
    EXPECT_EQ(chatFailure([&] { blobs.read(name, 3); }), ChatError::storageCorrupt);

    put(root.filePath("blobs/" + name + ".blob"), "damaged");
    EXPECT_EQ(chatFailure([&] { blobs.read(name, 100); }), ChatError::storageCorrupt);
    EXPECT_TRUE(blobs.put(data, name)); // rewritten
    EXPECT_EQ(blobs.read(name, 100), data);

    const QString other = core::sha256Hex("x");
    QFile::link(root.filePath("blobs/" + name + ".blob"), root.filePath("blobs/" + other + ".blob"));
    EXPECT_EQ(chatFailure([&] { blobs.read(other, 100); }), ChatError::storageCorrupt);
    EXPECT_EQ(chatFailure([&] { blobs.copyAll(root.filePath("copy")); }), ChatError::storageCorrupt);
    QFile::remove(root.filePath("blobs/" + other + ".blob"));
    put(root.filePath("blobs/notes.txt"), "left alone");
    blobs.prune({});
    EXPECT_EQ(QDir(root.filePath("blobs")).entryList(QDir::Files), QStringList{"notes.txt"});

    QDir().mkpath(root.filePath("real"));
    QFile::link(root.filePath("real"), root.filePath("linked"));
    const ChatBlobStore linked(root.filePath("linked"));
    EXPECT_EQ(chatFailure([&] { linked.put(data, name); }), ChatError::storageCorrupt);
    EXPECT_EQ(chatFailure([&] { linked.synchronizeDirectory(); }), ChatError::storageCorrupt);

    // Two stores over one folder, one through a link, share a writer: their saves never interleave.
    ChatStore a(root.filePath("real")), b(root.filePath("linked"));
    a.save({conversation("x")});
    EXPECT_EQ(b.load().conversations.size(), 1);
}

TEST(ChatStoreTest, BlobsOfAttachmentsInFlightSurviveConcurrentSaves) {
    QTemporaryDir root;
    const ChatStore store(root.path());
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        const ChatConversation c = conversation("busy");
        while (!stop.load()) store.saveAsync({c}).waitForFinished();
    });
    QList<QString> digests;
    for (int i = 0; i < 40; ++i) {
        const QByteArray bytes = QByteArray("attachment ") + QByteArray::number(i);
        digests.append(store.putPendingBlob(bytes).result());
        std::this_thread::yield();
    }
    stop.store(true);
    saver.join();
    store.save({conversation("after")});
    for (const QString &d : digests) EXPECT_NO_THROW(store.blobs().read(d, 1000)) << d.toStdString();

    // Once the conversation names it (or the import ends), the hold goes and pruning resumes.
    for (const QString &d : digests) store.releaseBlob(d);
    store.save({conversation("later")});
    EXPECT_TRUE(blobFiles(store).isEmpty());
}

TEST(ChatStoreTest, AKilledWriterNeverTearsTheConversationsFile) {
    QTemporaryDir root;
    const ChatConversation first = conversation("first", 50);
    QByteArray good;
    {
        // Gone before the fork: a writer shared with the child would wait
        // there for a queue thread that fork does not copy.
        const ChatStore store(root.path());
        store.save({first});
        good = get(store.file());
    }
    const pid_t child = fork();
    if (child == 0) {
        const ChatStore writer(root.path());
        ChatConversation big = conversation("big", 100);
        for (ChatTurn &t : big.turns) t.answer = QString(20000, QLatin1Char('z'));
        for (;;) writer.save({big});
    }
    // Killed while it writes on, once it has written the file at least once.
    const QString file = root.filePath(QStringLiteral("conversations.json"));
    EXPECT_TRUE(tessaron::testing::waitUntil([&] { return get(file) != good; }));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const ChatStore store(root.path());
    const ChatLoadResult result = ChatStore(root.path()).load();
    ASSERT_EQ(result.conversations.size(), 1);
    EXPECT_TRUE(result.conversations[0].title == "first" || result.conversations[0].title == "big");
    // Torn temporaries may be left; they never stand in for the file.
    EXPECT_EQ(QDir(root.path()).entryList({"conversations*"}, QDir::Files).size(), 2);

    // A torn file (cut mid-write by something else) fails the load; the last-good copy restores it.
    store.save({first});
    put(store.file(), good.left(good.size() / 2));
    EXPECT_THROW(store.load(), std::exception);
    ASSERT_TRUE(store.backupSummary());
    EXPECT_EQ(store.restore(true).conversations[0].title, "first");
    EXPECT_EQ(get(store.file()), good);
}

namespace {

// One decoder's verdict on a file: the contents, or the error it threw.
struct Verdict {
    std::optional<ChatFileContents> contents;
    QString failure;
    bool operator==(const Verdict &) const = default;
};

Verdict verdict(const std::function<ChatFileContents()> &decode) {
    try {
        return {decode(), {}};
    } catch (const ChatError &e) {
        return {std::nullopt, QStringLiteral("chat %1").arg(e.code())};
    } catch (const core::JsonError &e) {
        return {std::nullopt, QStringLiteral("json %1 %2").arg(e.code()).arg(e.message())};
    }
}

QByteArray substitute(QByteArray json, std::initializer_list<std::pair<const char *, QByteArray>> values) {
    for (const auto &[name, value] : values) json.replace(name, value);
    return json;
}

const QByteArray kContext = R"({"id":"5B0C1D2E-3F40-4152-8364-758697A8B9CA","title":"chip","text":"x"@C})";
const QByteArray kTurn = R"({"id":"0D4A1F9E-2B3C-4D5E-8F60-718293A4B5C6","date":788918400,"question":"q",)"
                         R"("context":[@CTX],"answer":"a","state":"complete","service":"s","error":""@T})";
const QByteArray kEntry = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","title":"t","updatedAt":788918400.25,)"
                          R"("turns":[@TURN],"draft":"","context":[]@E})";

// An entry with extra fields in the conversation (@E), its turn (@T) or the turn's one context item (@C).
QByteArray entry(const QByteArray &conversation, const QByteArray &turn = {}, const QByteArray &context = {}) {
    return substitute(kEntry,
                      {{"@TURN", substitute(kTurn, {{"@CTX", substitute(kContext, {{"@C", context}})}, {"@T", turn}})},
                       {"@E", conversation}});
}

QByteArray list(const QList<QByteArray> &entries) {
    return "[" + entries.join(',') + "]";
}

} // namespace

TEST(ChatStoreTest, FastDecoderReadsEveryFileAsQtsReaderDoes) {
    ChatConversation full = conversation("full", 2);
    full.skill = TaskSkill{"builtin.organize", "n", "s", "i", "st", true, {"note one", "note two"}};
    full.turns[0].partialRetry = QStringLiteral("part");
    ChatContext item;
    item.title = "pic";
    item.text = "described";
    item.image = pngAttachment(Qt::green);
    item.retainedSource = ChatRetainedSource::make("the source");
    item.imageReference = QJsonObject{{"path", "a/b.png"}, {"size", QJsonArray{1, 2.5, true, QJsonValue::Null}}};
    item.knowledgeID = QUuid::createUuid();
    item.workID = QUuid::createUuid();
    item.sourceTruncated = true;
    item.imageAsText = false;
    item.isSummary = true;
    item.conversionNotice = QStringLiteral("converted");
    full.turns[1].context.append(item);
    full.context.append(item);

    const QByteArray good = entry("");
    const QByteArray pngBase64 = item.image->data.toBase64();
    QByteArray deep = "1";
    for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
    QList<QByteArray> hundredOne;
    for (int i = 0; i < 101; ++i) hundredOne.append(good);

    struct Case {
        const char *name;
        QByteArray file;
        bool fast; // decided by the fast reader alone
        int valid; // entries read as records; -1 when the file fails as a whole
    };
    const Case cases[] = {
        {"every field, blobs named", ChatStore::encode({full, conversation("plain")}).bytes, true, 2},
        {"plain list", ChatStore::encode({conversation("a", 3)}).bytes, true, 1},
        {"inline images and sources",
         R"({"version":2,"conversations":[)" + good + R"(],"images":{"d1":")" + pngBase64 +
             R"("},"sources":{"d2":"text \u00e9"},"imageBlobs":["not read before version 4"]})",
         true, 1},
        {"unicode and escapes",
         list({entry(R"(,"ti\u0074le":"\ud83d\ude00 中文 e\u0301 \u0000 \/ \"\\\n\t )"
                     "\xef\xbf\xbf\xf0\x9f\x8c\x8d\"",
                     R"(,"answer":"\u00e9\u4e2d\b\f\r")")}),
         true, 1},
        {"numbers",
         list(
             {entry(
                  R"(,"updatedAt":-0)", R"(,"date":7.889184e8)",
                  R"(,"image":{"digest":"d","mimeType":"image/png","width":2.0,"height":1e1,)"
                  R"("firstFrameOnly":false,"resized":true},"imageReference":{"a":9007199254740993,)"
                  R"("b":18446744073709551615,"c":1.5e300,"d":[true,null,{"e":-1.25e-7,"f":1e18}],"a":-9223372036854775808})"),
              entry("", "",
                    R"(,"image":{"digest":"d","mimeType":"m","width":9007199254740993,"height":1,)"
                    R"("firstFrameOnly":false,"resized":false})"),
              entry("", "",
                    R"(,"image":{"digest":"d","mimeType":"m","width":2.5,"height":1,)"
                    R"("firstFrameOnly":false,"resized":false})"),
              entry("", "",
                    R"(,"image":{"digest":"d","mimeType":"m","width":18446744073709551615,"height":1,)"
                    R"("firstFrameOnly":false,"resized":false})"),
              entry("", "",
                    R"(,"image":{"digest":"d","mimeType":"m","width":9007199254740994.0,"height":1,)"
                    R"("firstFrameOnly":false,"resized":false})"),
              entry("", "",
                    R"(,"image":{"digest":"d","mimeType":"m","width":9223372036854775808.0,"height":1,)"
                    R"("firstFrameOnly":false,"resized":false})"),
              entry(R"(,"updatedAt":1e300)"), entry("", R"(,"date":"788918400")")}),
         true, 3},
        {"missing, null and mistyped fields",
         list({good,
               entry(R"(,"draft":null)"),
               entry(R"(,"skill":null)", R"(,"partialRetry":null,"skill":null)",
                     R"(,"workID":null,"image":null,"isSummary":null)"),
               entry(R"(,"extra":{"x":[1]})", R"(,"extra":1)", R"(,"extra":"y")"),
               "1",
               "null",
               "[]",
               "{}",
               substitute(good, {{R"("draft":"",)", ""}}),
               substitute(good, {{R"("service":"s",)", ""}}),
               substitute(good, {{R"("text":"x")", R"("text":1)"}}),
               entry(R"(,"title":null)"),
               entry("", R"(,"state":"running")"),
               entry(R"(,"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")"),
               entry(R"(,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5")"),
               entry("", "", R"(,"image":"x")"),
               entry("", "", R"(,"retainedSource":{})"),
               entry("", "", R"(,"knowledgeID":"no")"),
               entry("", "", R"(,"imageReference":[1])"),
               entry("", "", R"(,"sourceTruncated":0)"),
               entry("", R"(,"skill":{"id":"i","name":"n","summary":"s","instructions":"i","isBuiltIn":true,)"
                         R"("compatibilityNotes":[]})"),
               entry("", R"(,"skill":{"id":"i","name":"n","summary":"s","instructions":"i","starter":"",)"
                         R"("isBuiltIn":true,"compatibilityNotes":[1]})"),
               entry("", R"(,"context":{})"),
               entry(R"(,"turns":[1])")}),
         true, 3},
        {"repeated keys: the last one counts",
         list({entry(R"(,"title":5,"title":"x")"), entry(R"(,"title":"x","title":5)")}), true, 1},
        // JSON only Qt's reader takes.
        {"unpaired surrogate escapes", list({entry(R"(,"title":"\ud800 \udc00x")")}), false, 1},
        {"raw control character", list({entry(",\"title\":\"a\tb\"")}), false, 1},
        {"byte-order mark", "\xef\xbb\xbf" + list({good}), false, 1},
        {"integer beyond 64 bits", list({entry("", "", R"(,"imageReference":{"n":100000000000000000000})")}), false, 1},
        {"whole version written as a fraction", R"({"version":4.0,"conversations":[)" + good + "]}", false, 1},
        {"deep nesting", list({entry("", "", R"(,"imageReference":{"n":)" + deep + "}")}), false, 1},
        // Files that fail as a whole.
        {"cut short", list({good}).chopped(10), false, -1},
        {"trailing bytes", list({good}) + " x", false, -1},
        {"empty", "", false, -1},
        {"number overflow", list({entry("", R"(,"date":1e400)")}), false, -1},
        {"object without a version", "{}", false, -1},
        {"scalar", "5", false, -1},
        {"unknown version", R"({"version":5,"conversations":[]})", false, -1},
        {"version as text", R"({"version":"4","conversations":[]})", false, -1},
        {"fractional version", R"({"version":3.5,"conversations":[]})", false, -1},
        {"no conversations", R"({"version":4})", false, -1},
        {"images not a map", R"({"version":2,"conversations":[],"images":[]})", false, -1},
        {"image not base64", R"({"version":2,"conversations":[],"images":{"d":"@@"}})", false, -1},
        {"image not text", R"({"version":2,"conversations":[],"images":{"d":1}})", false, -1},
        {"source not text", R"({"version":3,"conversations":[],"sources":{"d":1}})", false, -1},
        {"bad blob name", R"({"version":4,"conversations":[],"sourceBlobs":["ABC"]})", false, -1},
        {"blob name not text", R"({"version":4,"conversations":[],"imageBlobs":[1]})", false, -1},
        {"too many conversations", list(hundredOne), false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict reference = verdict([&] { return chat_file::decodeWithQt(c.file); });
        EXPECT_EQ(verdict([&] { return chat_file::decode(c.file); }), reference);
        EXPECT_EQ(chat_file::decodeFast(c.file).has_value(), c.fast);
        if (c.valid < 0) {
            EXPECT_FALSE(reference.contents) << reference.failure.toStdString();
        } else {
            ASSERT_TRUE(reference.contents) << reference.failure.toStdString();
            EXPECT_EQ(std::count_if(reference.contents->entries.cbegin(), reference.contents->entries.cend(),
                                    [](const auto &e) { return e.has_value(); }),
                      c.valid);
        }
    }

    // What the store writes comes back whole.
    const auto back = chat_file::decodeFast(ChatStore::encode({full}).bytes);
    ASSERT_TRUE(back && back->entries.size() == 1 && back->entries[0]);
    ChatConversation expected = full;
    for (ChatContext *c : {&expected.context[0], &expected.turns[1].context[0]}) {
        c->image->data.clear();
        c->retainedSource->text.clear();
    }
    EXPECT_EQ(*back->entries[0], expected);
    EXPECT_EQ(back->imageBlobs, QSet<QString>{item.image->digest});
    EXPECT_EQ(back->sourceBlobs, QSet<QString>{item.retainedSource->digest});
}
