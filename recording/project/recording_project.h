#pragma once

#include "recording/project/recording_edit.h"
#include "recording/project/recording_output_settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tessaron {

enum class RecordingPhase { preparing, recording, paused, ready, interrupted };
QString rawValue(RecordingPhase phase);
std::optional<RecordingPhase> recordingPhaseFromRawValue(const QString &raw);

// One screen recording: its segments, its edit and where it stands.
struct RecordingProject {
    std::optional<RecordingOutputSettings> output;
    QUuid id;
    QDateTime created;
    QString title;
    QString source;
    RecordingPhase phase = RecordingPhase::preparing;
    QStringList segments;
    double duration = 0;
    RecordingEdit edit;
    QString message;

    RecordingProject() = default;
    RecordingProject(const QUuid &id, const QString &title, const QString &source);

    RecordingOutputSettings outputSettings() const { return output.value_or(RecordingOutputSettings::legacy()); }

    // project.json: compact, fields in declaration order; `sortKeys` for the
    // content hash of rendered files.
    QByteArray encode(bool sortKeys = false) const;
    // Throws core::JsonError for a malformed file and RecordingError for an
    // edit of a newer version.
    static RecordingProject decode(const QByteArray &json);

    bool operator==(const RecordingProject &) const = default;
};

struct RecordingScan {
    std::vector<RecordingProject> projects;
    int unreadable = 0;
};

// Project folders under one root: names, saves, lists and trashes them.
class RecordingStore {
  public:
    RecordingStore() = default;
    explicit RecordingStore(QString root) : root_(std::move(root)) {}

    const QString &root() const { return root_; }
    QString folder(const QUuid &id) const;
    // Throws RecordingError::invalidFile for an unsafe name or a linked path.
    QString media(const QUuid &id, const QString &name) const;
    void save(const RecordingProject &project) const;
    std::vector<RecordingProject> load() const { return scan().projects; }
    RecordingScan scan() const;
    void trash(const QUuid &id, const std::function<void(const QString &)> &move) const;

    static std::pair<int, int> canvas(double width, double height);

  private:
    QString root_;
};

} // namespace tessaron
