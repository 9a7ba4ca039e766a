#pragma once

#include "recording/project/recording_project.h"

#include <atomic>
#include <cstdio>
#include <functional>

namespace tessaron {

// The exports write only to the destination they are given and remove
// nothing on failure; callers export to temporary names. A true `cancelled`
// ends them with RecordingCancelled.

// Makes the file, open for reading and writing, in which a long MP4 export
// keeps a later stretch's packets until they are joined; null (errno set)
// when none can be made. The export is then made by one encoder, as it is
// when the file fills.
using ExportPartFile = std::function<std::FILE *()>;
// An unnamed file in the temporary folder, gone when it is closed.
std::FILE *unnamedTemporaryFile();

// MP4 of the edited recording: re-encoded with the project's output settings
// (the best settings for a project without them). An empty `partFile` is
// unnamedTemporaryFile.
void exportRecordingVideo(const RecordingProject &project, const RecordingStore &store, const QString &destination,
                          const std::atomic<bool> *cancelled = nullptr, const ExportPartFile &partFile = {});
void reencodeRecording(const RecordingProject &project, const RecordingStore &store, const QString &destination,
                       const std::atomic<bool> *cancelled = nullptr, const ExportPartFile &partFile = {});
// A looping GIF at 12 frames a second, at most 30 s and 720 x 720.
void exportRecordingGIF(const RecordingProject &project, const RecordingStore &store, const QString &destination,
                        const std::atomic<bool> *cancelled = nullptr);

// Delay of GIF frame `index` in hundredths of a second for an edited
// duration `duration`.
int gifFrameDelay(int index, double duration);
int gifFrameCount(double duration);
// Frame size of the re-encoder for a render size: whole, even, at least 2.
int encodedSide(double renderSide);
// Key-frame interval of the re-encoder: every two seconds.
int keyFrameInterval(double fps);

// The finished file of a ready project in its output format, kept in the
// project folder under a name made from the project's content.
QString renderedRecordingFile(const RecordingProject &project, const RecordingStore &store,
                              const std::atomic<bool> *cancelled = nullptr);
QString renderedRecordingName(const RecordingProject &project);

} // namespace tessaron
