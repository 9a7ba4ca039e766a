#include "knowledge/notes/saved_scan_file.h"

#include "core/files.h"
#include "knowledge/notes/note_library_scan.h"

namespace tessaron {

SavedScanReader::SavedScanReader(const QString &file, quint32 magic, quint32 version, const QString &root) {
    try {
        data_ = core::readFileLimited(file, maxFileBytes);
    } catch (const core::FileError &) {
        return; // missing, a link or too large: read as none
    }
    buffer_.setBuffer(&data_);
    buffer_.open(QIODevice::ReadOnly);
    in_.setDevice(&buffer_);
    in_.setVersion(QDataStream::Qt_6_0);
    quint32 fileMagic = 0, fileVersion = 0;
    QString savedRoot;
    in_ >> fileMagic >> fileVersion;
    ok_ = fileMagic == magic && fileVersion == version && text(savedRoot) && savedRoot == root;
}

bool SavedScanReader::count(quint32 &count) {
    in_ >> count;
    return in_.status() == QDataStream::Ok && count <= quint32(NoteLibraryScan::noteLimit);
}

bool SavedScanReader::text(QString &text) {
    QByteArray bytes;
    in_ >> bytes;
    text = QString::fromUtf8(bytes);
    return in_.status() == QDataStream::Ok;
}

void beginSavedScan(QDataStream &out, quint32 magic, quint32 version, const QString &root) {
    out.setVersion(QDataStream::Qt_6_0);
    out << magic << version;
    putSavedText(out, root);
}

void putSavedText(QDataStream &out, const QString &text) {
    out << text.toUtf8();
}

} // namespace tessaron
