#pragma once

#include "recording/project/recording_project.h"

#include <atomic>

namespace tessaron {

// The exports write only to the destination they are given and remove
// nothing on failure; callers export to temporary names. A true `cancelled`
// ends them with RecordingCancelled.

// MP4 of the edited recording: re-encoded with the project's output settings
// (the best settings for a project without them).
void exportRecordingVideo(const RecordingProject &project, const RecordingStore &store, const QString &destination,
                          const std::atomic<bool> *cancelled = nullptr);
void reencodeRecording(const RecordingProject &project, const RecordingStore &store, const QString &destination,
                       const std::atomic<bool> *cancelled = nullptr);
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
