#pragma once

// The frame the files saved from a note scan share (the scan cache, the
// library listing): a magic number, a version and the scanned folder, then
// the file's own entries, at most one per note a scan keeps. The files are
// the application's own; a damaged or foreign one is read as none.

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QString>

namespace tessaron {

class SavedScanReader {
  public:
    // A scan keeps at most 3,000 notes with 40 MB of text; this leaves room
    // for paths, titles and stamps without letting a damaged file claim more.
    static constexpr qint64 maxFileBytes = 64'000'000;

    // Reads `file` and its frame; !ok() when it is missing, a link, too
    // large, of another kind or version, or saved for another folder.
    SavedScanReader(const QString &file, quint32 magic, quint32 version, const QString &root);

    bool ok() const { return ok_; }
    // Where the entries begin.
    QDataStream &in() { return in_; }
    // The number of entries, read next; false when it is more than a scan keeps.
    bool count(quint32 &count);
    bool text(QString &text);
    // Everything was read, nothing left over.
    bool finished() const { return in_.status() == QDataStream::Ok && in_.atEnd(); }

  private:
    QByteArray data_;
    QBuffer buffer_;
    QDataStream in_;
    bool ok_ = false;
};

// Starts a file of the frame in `out`.
void beginSavedScan(QDataStream &out, quint32 magic, quint32 version, const QString &root);
void putSavedText(QDataStream &out, const QString &text);

} // namespace tessaron
