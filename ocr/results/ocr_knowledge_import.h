#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

// A document to be written as a new note of the knowledge folder: its text
// and its images as PNG data, stored as files named after their UUIDs.
struct KnowledgeDocumentImport {
    QUuid id;
    QString markdown;
    QMap<QUuid, QByteArray> attachments;
};

// Recognised text and its image turned into that record once: a heading in
// front, an image section behind, the image as the one attachment.
class OCRKnowledgeImport {
  public:
    OCRKnowledgeImport(QUuid id, QString markdown, QImage image)
        : id_(id), markdown_(std::move(markdown)), image_(std::move(image)) {}

    const QUuid &id() const { return id_; }
    const QString &markdown() const { return markdown_; }
    const std::optional<KnowledgeDocumentImport> &importer() const { return importer_; }

    // The same record every time once made; throws when the image cannot
    // be encoded as PNG (retries encode again).
    const KnowledgeDocumentImport &prepare();
    // The upper-case form of the id the image section refers to.
    QString imageReference() const;

    // The encoder, replaceable for tests; returns empty data on failure.
    std::function<QByteArray(const QImage &)> encode;

  private:
    QUuid id_;
    QString markdown_;
    QImage image_;
    std::optional<KnowledgeDocumentImport> importer_;
};

// What the OCR windows need of the knowledge workspace, which lives in a
// later layer. Without one, saving and importing are shown disabled. Main
// thread.
class OcrKnowledgeWorkspace {
  public:
    virtual ~OcrKnowledgeWorkspace() = default;
    // Writes a new note; calls back with its file path or an error text.
    virtual void saveImportedDocument(const KnowledgeDocumentImport &document,
                                      std::function<void(std::optional<QString> path, QString error)> done) = 0;
    // Imports through the workspace window (which may refuse to leave its page).
    virtual void importDocument(const KnowledgeDocumentImport &document,
                                std::function<void(std::optional<QString> error)> done) = 0;
    virtual void openNote(const QString &path) = 0;
    virtual void showWorkspace() = 0;
    // An activity entry "recognized" with the title.
    virtual void recordRecognized(const QString &title) = 0;
};

} // namespace tessaron
