#pragma once

// Imports that a log-out, a crash or a kill cut short. While a run is under
// way, the files it has not yet saved are kept in a small file beside the
// task log; the run's normal end removes them. The next start finds what is
// left and imports it again.

#include <QString>
#include <QStringList>
#include <QUuid>

#include <vector>

namespace tessaron::InterruptedImports {

struct Record {
    QUuid session;
    QStringList files; // absolute paths, in the import's order
    QUuid task;        // the run's entry in the task log; null before a run began
};

// "note-imports.json" in the folder of the task log at `taskLogPath`.
QString pathBeside(const QString &taskLogPath);

// Replaces the record of `record.session` (an empty file list removes it).
// Never throws: an import goes on whether or not its record could be written.
void keep(const QString &path, const Record &record);
void drop(const QString &path, const QUuid &session);
// Every record, in the order kept; an unreadable or damaged file reads as none.
std::vector<Record> read(const QString &path);
// The records, removed from the file.
std::vector<Record> take(const QString &path);

} // namespace tessaron::InterruptedImports
