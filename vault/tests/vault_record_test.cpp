#include "vault/store/vault_error.h"
#include "vault/store/vault_record.h"
#include "vault/window/vault_file_tile.h"
#include "vault/window/vault_item_preview.h"

#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"

#include <gtest/gtest.h>

using namespace tessaron::vault;

namespace {

QString uuid(int n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QByteArray image(int n, const char *extra = "", qint64 bytes = 10, qint64 w = 1, qint64 h = 1) {
    return QStringLiteral(R"({"id":"%1","name":"n","createdAt":1.5,"byteCount":%2,"width":%3,"height":%4%5})")
        .arg(uuid(n))
        .arg(bytes)
        .arg(w)
        .arg(h)
        .arg(QLatin1String(extra))
        .toUtf8();
}

QByteArray file(int n, qint64 bytes, const char *ext = "txt") {
    return QStringLiteral(R"({"id":"%1","name":"f","createdAt":0,"byteCount":%2,"width":0,"height":0,)"
                          R"("file":{"version":1,"fileExtension":"%3"}})")
        .arg(uuid(n))
        .arg(bytes)
        .arg(QLatin1String(ext))
        .toUtf8();
}

QByteArray folder(int n, const QString &name, int parent = 0) {
    QString o = QStringLiteral(R"({"id":"%1","name":"%2")").arg(uuid(n), name);
    if (parent) o += QStringLiteral(R"(,"parentID":"%1")").arg(uuid(parent));
    return (o + u'}').toUtf8();
}

QByteArray index(int version, const QList<QByteArray> &records, const QList<QByteArray> &folders) {
    return "{\"version\":" + QByteArray::number(version) + ",\"records\":[" + records.join(',') + "],\"folders\":[" +
           folders.join(',') + "]}";
}

bool opens(const QByteArray &json) {
    try {
        vault_index::decode(json);
        return true;
    } catch (const VaultError &e) {
        EXPECT_EQ(e.kind(), VaultError::invalid);
        return false;
    }
}

} // namespace

TEST(VaultIndex, ReadingRules) {
    QList<QByteArray> thousand, thousandOne, deep, wide;
    for (int i = 1; i <= 1001; ++i) (i <= 1000 ? thousand : thousandOne).append(image(i));
    thousandOne = thousand + thousandOne;
    for (int i = 1; i <= 7; ++i) deep.append(folder(i, QStringLiteral("d"), i - 1));
    for (int i = 1; i <= 257; ++i) wide.append(folder(i, QString::number(i)));
    struct Case {
        const char *what;
        QByteArray json;
        bool opens;
    };
    const Case cases[] = {
        {"empty legacy array", "  \n[]", true},
        {"legacy images", "[" + image(1) + "]", true},
        {"legacy with a file", "[" + file(1, 1) + "]", false},
        {"legacy with a folder id", "[" + image(1, ",\"folderID\":\"00000000-0000-4000-8000-000000000009\"") + "]",
         false},
        {"version 1", index(1, {}, {}), false},
        {"version 4", index(4, {}, {}), false},
        {"no folders key", R"({"version":2,"records":[]})", false},
        {"empty text", "", false},
        {"version 3 without files", index(3, {image(1)}, {}), true},
        {"version 2 with a file", index(2, {file(1, 1)}, {}), false},
        {"upper-case extension", index(3, {file(1, 1, "TXT")}, {}), false},
        {"file of 0 bytes", index(3, {file(1, 0)}, {}), true},
        {"file of 8 GiB", index(3, {file(1, 8589934592LL)}, {}), true},
        {"file over 8 GiB", index(3, {file(1, 8589934593LL)}, {}), false},
        {"image of 0 bytes", index(2, {image(1, "", 0)}, {}), false},
        {"1 by 40,000,000 pixels", index(2, {image(1, "", 10, 1, 40000000)}, {}), true},
        {"6325 by 6325 pixels", index(2, {image(1, "", 10, 6325, 6325)}, {}), false},
        {"height over 40,000,000", index(2, {image(1, "", 10, 0, 40000001)}, {}), false},
        {"64 GiB in total",
         index(3,
               {file(1, 8589934592LL), file(2, 8589934592LL), file(3, 8589934592LL), file(4, 8589934592LL),
                file(5, 8589934592LL), file(6, 8589934592LL), file(7, 8589934592LL), file(8, 8589934592LL)},
               {}),
         true},
        {"one byte over 64 GiB",
         index(3,
               {file(1, 8589934592LL), file(2, 8589934592LL), file(3, 8589934592LL), file(4, 8589934592LL),
                file(5, 8589934592LL), file(6, 8589934592LL), file(7, 8589934592LL), file(8, 8589934592LL),
                image(9, "", 1)},
               {}),
         false},
        {"1000 records", index(2, thousand, {}), true},
        {"1001 records", index(2, thousandOne, {}), false},
        {"duplicate record ids", index(2, {image(1), image(1)}, {}), false},
        {"record name of 121 characters",
         index(2, {QByteArray(image(1)).replace("\"name\":\"n\"", "\"name\":\"" + QByteArray(121, 'x') + "\"")}, {}),
         false},
        {"six nested folders", index(2, {}, deep.mid(0, 6)), true},
        {"seven nested folders", index(2, {}, deep), false},
        {"256 folders", index(2, {}, wide.mid(0, 256)), true},
        {"257 folders", index(2, {}, wide), false},
        {"own parent", index(2, {}, {folder(1, "a", 1)}), false},
        {"mutual parents", index(2, {}, {folder(1, "a", 2), folder(2, "b", 1)}), false},
        {"unknown parent", index(2, {}, {folder(1, "a", 5)}), false},
        {"names differing in case", index(2, {}, {folder(1, "Trip"), folder(2, "tRIP")}), false},
        {"same name, other parents", index(2, {}, {folder(1, "Trip"), folder(2, "trip", 1)}), true},
        {"composed and decomposed accents",
         index(2, {}, {folder(1, QStringLiteral("caf\u00e9")), folder(2, QStringLiteral("cafe\u0301"))}), false},
        {"name not trimmed", index(2, {}, {folder(1, " a")}), false},
    };
    for (const Case &c : cases) EXPECT_EQ(opens(c.json), c.opens) << c.what;
}

TEST(VaultIndex, NamesAndRoundTrip) {
    struct Case {
        QString name;
        bool accepted;
    };
    const Case cases[] = {
        {QStringLiteral("  word  "), true}, {QStringLiteral("word\n"), false},
        {QStringLiteral("a\tb"), false},    {QString(80, u'x'), true},
        {QString(81, u'x'), false},         {QString(80, u'x').replace(0, 1, QStringLiteral("👍🏽")), true},
        {QStringLiteral("a/b"), false},     {QStringLiteral("a:b"), false},
        {QStringLiteral("a\\b"), false},    {QStringLiteral("."), false},
        {QStringLiteral(".."), false},      {QStringLiteral("..."), true},
        {QStringLiteral("   "), false},
    };
    for (const Case &c : cases) {
        bool ok = true;
        try {
            VaultFolder::validatedName(c.name);
        } catch (const VaultFolderError &e) {
            ok = false;
            EXPECT_EQ(e.kind(), VaultFolderError::invalidName);
        }
        EXPECT_EQ(ok, c.accepted) << c.name.toStdString();
    }
    EXPECT_EQ(VaultFolder::validatedName(QStringLiteral("  word  ")), QStringLiteral("word"));
    EXPECT_EQ(cleanedRecordName(QString(200, u'n')).size(), 120);
    EXPECT_EQ(cleanedRecordName(QStringLiteral("a\u0007b ")), QStringLiteral("ab"));
    EXPECT_EQ(VaultFileMetadata(QStringLiteral(".JPEG")).fileExtension, QStringLiteral("jpeg"));
    EXPECT_EQ(VaultFileMetadata(QString(30, u'a')).fileExtension.size(), 20);

    VaultRecord r{QUuid::createUuid(),
                  QStringLiteral("x \"y\""),
                  QDateTime::currentDateTimeUtc(),
                  5,
                  0,
                  0,
                  QUuid::createUuid(),
                  std::nullopt,
                  VaultFileMetadata(QStringLiteral("md"))};
    const VaultFolder f{QUuid::createUuid(), QStringLiteral("F"), std::nullopt};
    r.folderID = f.id;
    const VaultIndex back = vault_index::decode(vault_index::encode({r}, {f}));
    EXPECT_EQ(back.version, 3);
    ASSERT_EQ(back.records.size(), 1);
    EXPECT_EQ(back.records[0], r);
    EXPECT_EQ(back.folders, QList<VaultFolder>{f});
    r.file.reset();
    r.width = r.height = 1;
    EXPECT_EQ(vault_index::decode(vault_index::encode({r}, {f})).version, 2);
}

TEST(VaultRecordNames, AFileNameCarriesItsExtensionOnce) {
    const struct {
        const char *name;
        std::optional<const char *> extension;
        const char *fileName;
    } cases[] = {
        {"note", "txt", "note.txt"},     {"note.txt", "txt", "note.txt"}, // stored so by an earlier folder import
        {"NOTE.TXT", "txt", "NOTE.TXT"}, {"archive.tar", "gz", "archive.tar.gz"},
        {"README", "", "README"},        {"photo", std::nullopt, "photo"}, // a picture
    };
    for (const auto &c : cases) {
        VaultRecord record;
        record.name = QString::fromUtf8(c.name);
        if (c.extension) record.file = VaultFileMetadata(QString::fromUtf8(*c.extension));
        EXPECT_EQ(record.fileName(), QString::fromUtf8(c.fileName)) << c.name;
    }
}

namespace {

VaultRecord fileRecord(const QString &name, const QString &extension, qint64 bytes = 10) {
    VaultRecord r;
    r.id = QUuid::createUuid();
    r.name = name;
    r.byteCount = bytes;
    r.file = VaultFileMetadata(extension);
    return r;
}

VaultRecord imageRecord(const QString &name, qint64 bytes = 10) {
    VaultRecord r;
    r.id = QUuid::createUuid();
    r.name = name;
    r.byteCount = bytes;
    r.width = 1920;
    r.height = 1080;
    return r;
}

} // namespace

TEST(VaultRecordPresentation, ExportNamesSymbolsDetailsAndPlayback) {
    const struct {
        VaultRecord record;
        const char *exportName;
        const char *symbol;
        bool plays;
    } cases[] = {
        {fileRecord(QStringLiteral("a/b:c"), QStringLiteral("pdf")), "a-b-c.pdf", "doc.richtext", false},
        {fileRecord(QStringLiteral("Report.PDF"), QStringLiteral("pdf")), "Report.PDF", "doc.richtext", false},
        {imageRecord(QStringLiteral("shot")), "shot.png", "photo", false},
        {fileRecord(QStringLiteral("plain"), QString()), "plain", "doc", false},
        {fileRecord(QStringLiteral("clip"), QStringLiteral("mov")), "clip.mov", "film", true},
        {fileRecord(QStringLiteral("holiday"), QStringLiteral("mp4")), "holiday.mp4", "film", true},
        {fileRecord(QStringLiteral("song"), QStringLiteral("mp3")), "song.mp3", "waveform", true},
        {fileRecord(QStringLiteral("voice"), QStringLiteral("m4a")), "voice.m4a", "waveform", true},
        {fileRecord(QStringLiteral("bundle"), QStringLiteral("zip")), "bundle.zip", "doc.zipper", false},
        {fileRecord(QStringLiteral("photo"), QStringLiteral("heic")), "photo.heic", "photo", false},
        {fileRecord(QStringLiteral("letter"), QStringLiteral("docx")), "letter.docx", "doc", false},
        {fileRecord(QStringLiteral("odd"), QStringLiteral("zzqq7")), "odd.zzqq7", "doc", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vaultExportFileName(c.record), QLatin1String(c.exportName)) << c.exportName;
        EXPECT_EQ(vaultFileCategory(c.record), QLatin1String(c.symbol)) << c.exportName;
        EXPECT_EQ(isPlayableMedia(c.record), c.plays) << c.exportName;
    }

    // Kind · size, the size in units of 1,024.
    const QString separator = QStringLiteral(" \u00B7 ");
    EXPECT_TRUE(detailLabel(imageRecord(QStringLiteral("shot"), 2048)).startsWith(QStringLiteral("PNG") + separator));
    EXPECT_TRUE(detailLabel(fileRecord(QStringLiteral("clip"), QStringLiteral("mov")))
                    .startsWith(QStringLiteral("MOV") + separator));
    EXPECT_TRUE(detailLabel(fileRecord(QStringLiteral("plain"), QString()))
                    .startsWith(tessaron::L10n::vault(tessaron::VaultUIKey::file_generic) + separator));
    // 3 × 1,024² bytes read as 3 units, not the 3.1 of powers of 1,000.
    const QString binary = detailLabel(fileRecord(QStringLiteral("big"), QStringLiteral("pdf"), 3 * 1024 * 1024));
    EXPECT_EQ(binary, QStringLiteral("PDF") + separator +
                          tessaron::L10n::bytes(3 * 1024 * 1024, tessaron::ByteCountStyle::binary));
    EXPECT_NE(binary, QStringLiteral("PDF") + separator + tessaron::L10n::bytes(3 * 1024 * 1024));
    EXPECT_TRUE(binary.endsWith(QStringLiteral(" MiB"))) << binary.toStdString();
}

TEST(VaultRecordPresentation, ThePaneShowsPicturesUpTo32MiB) {
    const qint64 limit = 33554432;
    using Content = VaultItemPreview::Content;
    EXPECT_EQ(VaultItemPreview::contentFor(imageRecord(QStringLiteral("shot")), false), Content::image);
    EXPECT_EQ(VaultItemPreview::contentFor(fileRecord(QStringLiteral("p"), QStringLiteral("png"), limit), false),
              Content::image);
    EXPECT_EQ(VaultItemPreview::contentFor(fileRecord(QStringLiteral("p"), QStringLiteral("png"), limit + 1), false),
              Content::card);
    EXPECT_EQ(VaultItemPreview::contentFor(fileRecord(QStringLiteral("p"), QStringLiteral("png"), limit + 1), true),
              Content::media);
    EXPECT_EQ(VaultItemPreview::contentFor(fileRecord(QStringLiteral("v"), QStringLiteral("mp4")), true),
              Content::media);
    EXPECT_EQ(VaultItemPreview::contentFor(fileRecord(QStringLiteral("d"), QStringLiteral("pdf")), false),
              Content::card);
}
