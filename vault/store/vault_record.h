#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron::vault {

// Folder failures, reported unchanged when an index is written.
class VaultFolderError : public Error, public LocalizedError {
  public:
    enum Kind { invalidName = 1, duplicateName, invalidHierarchy, notEmpty };
    explicit VaultFolderError(Kind kind) : Error(QStringLiteral("vault.folder"), kind, name(kind)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    static QString name(Kind kind);
    std::optional<QString> errorDescription() const override;

  private:
    Kind kind_;
};

struct VaultFileMetadata {
    static constexpr int kVersion = 1;
    int version = kVersion;
    QString fileExtension;

    VaultFileMetadata() = default;
    // The canonical extension: lower-cased, only a-z and 0-9, at most 20.
    explicit VaultFileMetadata(const QString &anyExtension);
    static QString canonicalExtension(const QString &text);
    bool operator==(const VaultFileMetadata &) const = default;
};

struct VaultRecord {
    QUuid id;
    QString name;
    QDateTime createdAt;
    qint64 byteCount = 0;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<QUuid> sourceID;
    std::optional<QUuid> folderID;
    std::optional<VaultFileMetadata> file;

    bool isImage() const noexcept { return !file.has_value(); }
    // The name a file is shown and exported under: the name with its
    // extension, unless the name already ends in it (pictures: the name).
    QString fileName() const;
    bool operator==(const VaultRecord &) const = default;
};

struct VaultFolder {
    static constexpr int kMaximumDepth = 6;
    static constexpr int kMaximumCount = 256;
    static constexpr int kMaximumNameLength = 80;

    QUuid id;
    QString name;
    std::optional<QUuid> parentID;

    bool operator==(const VaultFolder &) const = default;
    // The canonical name, or VaultFolderError::invalidName.
    static QString validatedName(const QString &name);
    // Parent id (or "root"), ":" and the NFC, lower-cased name.
    QString siblingKey() const;
};

struct VaultIndex {
    int version = 2;
    QList<VaultRecord> records;
    QList<VaultFolder> folders;
};

namespace vault_index {

inline constexpr int kMaximumRecords = 1000;
inline constexpr int kMaximumRecordName = 120;
inline constexpr qint64 kMaximumImageBytes = 33554432;
inline constexpr qint64 kMaximumFileBytes = 8589934592LL;
inline constexpr qint64 kMaximumTotalBytes = 68719476736LL;
inline constexpr qint64 kMaximumPixels = 40000000;

// 3 when any record is a file record, else 2.
int versionFor(const QList<VaultRecord> &records);
// The consistency check run before every write and after every read.
void validate(int version, const QList<VaultRecord> &records, const QList<VaultFolder> &folders);
// Encodes the object form, with the version its records call for.
QByteArray encode(const QList<VaultRecord> &records, const QList<VaultFolder> &folders);
// Decodes either stored form and runs every check; any failure is `invalid`.
VaultIndex decode(const QByteArray &plaintext);

} // namespace vault_index

// Display names of records: control characters removed, the first 120
// scalars, trimmed, "untitled" when empty.
QString cleanedRecordName(const QString &name);
QString removingControlCharacters(const QString &text);
bool containsControlCharacters(const QString &text);

} // namespace tessaron::vault
