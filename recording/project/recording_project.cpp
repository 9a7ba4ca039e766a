#include "recording/project/recording_project.h"

#include "core/exact_json.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "localization/localized_failure.h"
#include "recording/project/recording_error.h"

#include <QDir>
#include <QJsonArray>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace tessaron {

namespace {

const char *const phaseNames[] = {"preparing", "recording", "paused", "ready", "interrupted"};
constexpr qint64 maxProjectFileBytes = 2000000;
constexpr int maxSegments = 5000;

core::ExactJson spanJson(const RecordingSpan &span) {
    return core::ExactJson::object({{"start", span.start}, {"end", span.end}});
}

core::ExactJson overlayJson(const VideoOverlay &o) {
    auto json = core::ExactJson::object();
    json.insert("id", core::uuidString(o.id));
    json.insert("kind", rawValue(o.kind));
    json.insert("text", o.text);
    if (o.asset) json.insert("asset", *o.asset);
    json.insert("sticker", o.sticker);
    json.insert("x", o.x);
    json.insert("y", o.y);
    json.insert("width", o.width);
    json.insert("height", o.height);
    json.insert("rotation", o.rotation);
    json.insert("opacity", o.opacity);
    json.insert("color", rawValue(o.color));
    json.insert("font", o.font);
    json.insert("fontSize", o.fontSize);
    json.insert("bold", o.bold);
    json.insert("background", o.background);
    json.insert("lineWidth", o.lineWidth);
    json.insert("start", o.start);
    json.insert("end", o.end);
    return json;
}

core::ExactJson editJson(const RecordingEdit &e) {
    auto json = core::ExactJson::object();
    json.insert("version", 4);
    json.insert("start", e.start);
    if (e.end) json.insert("end", *e.end);
    json.insert("speed", e.speed);
    json.insert("muted", e.muted);
    auto overlays = core::ExactJson::array();
    for (const auto &o : e.overlays) overlays.append(overlayJson(o));
    json.insert("overlays", overlays);
    auto removed = core::ExactJson::array();
    for (const auto &r : e.removedRanges) removed.append(spanJson(r));
    json.insert("removedRanges", removed);
    auto splits = core::ExactJson::array();
    for (double p : e.splitPoints) splits.append(p);
    json.insert("splitPoints", splits);
    json.insert("presentation", rawValue(e.presentation));
    return json;
}

[[noreturn]] void badValue(const QString &key) {
    throw core::JsonError(core::JsonError::BadValue, QStringLiteral("unexpected value for ") + key);
}

template <typename T>
T requireEnum(const QJsonObject &o, const QString &key, std::optional<T> (*parse)(const QString &)) {
    const auto value = parse(core::requireString(o, key));
    if (!value) badValue(key);
    return *value;
}

RecordingSpan decodeSpan(const QJsonValue &value) {
    if (!value.isObject()) badValue(QStringLiteral("span"));
    const auto o = value.toObject();
    return {core::requireDouble(o, "start"), core::requireDouble(o, "end")};
}

VideoOverlay decodeOverlay(const QJsonValue &value) {
    if (!value.isObject()) badValue(QStringLiteral("overlay"));
    const auto o = value.toObject();
    VideoOverlay v;
    v.id = core::requireUuid(o, "id");
    v.kind = requireEnum<VideoOverlayKind>(o, "kind", &videoOverlayKindFromRawValue);
    v.text = core::requireString(o, "text");
    v.asset = core::optionalString(o, "asset");
    v.sticker = core::requireString(o, "sticker");
    v.x = core::requireDouble(o, "x");
    v.y = core::requireDouble(o, "y");
    v.width = core::requireDouble(o, "width");
    v.height = core::requireDouble(o, "height");
    v.rotation = core::requireDouble(o, "rotation");
    v.opacity = core::requireDouble(o, "opacity");
    v.color = requireEnum<VideoOverlayColor>(o, "color", &videoOverlayColorFromRawValue);
    v.font = core::requireString(o, "font");
    v.fontSize = core::requireDouble(o, "fontSize");
    v.bold = core::requireBool(o, "bold");
    v.background = core::requireBool(o, "background");
    v.lineWidth = core::requireDouble(o, "lineWidth");
    v.start = core::requireDouble(o, "start");
    v.end = core::requireDouble(o, "end");
    return v;
}

std::optional<QJsonArray> optionalArray(const QJsonObject &o, const QString &key) {
    const auto value = o.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isArray()) badValue(key);
    return value.toArray();
}

RecordingEdit decodeEdit(const QJsonObject &o) {
    if (const auto version = core::optionalInteger(o, "version")) {
        if (*version < 1 || *version > 4)
            throw RecordingError::unavailable(L10n::video(VideoUIKey::error_newerVersion));
    }
    RecordingEdit e;
    e.start = core::optionalDouble(o, "start").value_or(0);
    e.end = core::optionalDouble(o, "end");
    e.speed = core::optionalDouble(o, "speed").value_or(1);
    e.muted = core::optionalBool(o, "muted").value_or(false);
    if (const auto overlays = optionalArray(o, "overlays"))
        for (const auto &v : *overlays) e.overlays.push_back(decodeOverlay(v));
    if (const auto removed = optionalArray(o, "removedRanges"))
        for (const auto &v : *removed) e.removedRanges.push_back(decodeSpan(v));
    if (const auto splits = optionalArray(o, "splitPoints"))
        for (const auto &v : *splits) {
            if (!v.isDouble()) badValue(QStringLiteral("splitPoints"));
            e.splitPoints.push_back(v.toDouble());
        }
    if (const auto presentation = core::optionalString(o, "presentation")) {
        const auto value = videoPresentationFromRawValue(*presentation);
        if (!value) badValue(QStringLiteral("presentation"));
        e.presentation = *value;
    }
    return e;
}

// Whether the path itself is a symbolic link; false when nothing is there.
bool linkAt(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw posixError(errno);
    }
    return S_ISLNK(st.st_mode);
}

} // namespace

QString rawValue(RecordingPhase phase) {
    return QString::fromLatin1(phaseNames[static_cast<int>(phase)]);
}

std::optional<RecordingPhase> recordingPhaseFromRawValue(const QString &raw) {
    for (int i = 0; i < 5; ++i)
        if (raw == QLatin1String(phaseNames[i])) return static_cast<RecordingPhase>(i);
    return std::nullopt;
}

RecordingProject::RecordingProject(const QUuid &id, const QString &title, const QString &source)
    : id(id), created(QDateTime::currentDateTimeUtc()), title(title), source(source) {}

QByteArray RecordingProject::encode(bool sortKeys) const {
    auto json = core::ExactJson::object();
    if (output) {
        auto out = core::ExactJson::object();
        out.insert("format", rawValue(output->format));
        out.insert("quality", output->quality);
        if (output->durationLimit) out.insert("durationLimit", *output->durationLimit);
        json.insert("output", out);
    }
    json.insert("id", core::uuidString(id));
    json.insert("created", core::toReferenceSeconds(created));
    json.insert("title", title);
    json.insert("source", source);
    json.insert("phase", rawValue(phase));
    auto list = core::ExactJson::array();
    for (const auto &name : segments) list.append(name);
    json.insert("segments", list);
    json.insert("duration", duration);
    json.insert("edit", editJson(edit));
    json.insert("message", message);
    core::ExactJsonOptions options;
    options.sortKeys = sortKeys;
    return core::writeExactJson(json, options);
}

RecordingProject RecordingProject::decode(const QByteArray &data) {
    const auto o = core::parseObject(data);
    RecordingProject p;
    const auto output = o.value("output");
    if (!output.isUndefined() && !output.isNull()) {
        if (!output.isObject()) badValue(QStringLiteral("output"));
        const auto out = output.toObject();
        RecordingOutputSettings settings;
        settings.format = requireEnum<RecordingOutputFormat>(out, "format", &recordingOutputFormatFromRawValue);
        const auto quality = core::requireInteger(out, "quality");
        if (quality < INT_MIN || quality > INT_MAX) badValue(QStringLiteral("quality"));
        settings.quality = int(quality);
        if (const auto limit = core::optionalInteger(out, "durationLimit")) {
            if (*limit < INT_MIN || *limit > INT_MAX) badValue(QStringLiteral("durationLimit"));
            settings.durationLimit = int(*limit);
        }
        p.output = settings;
    }
    p.id = core::requireUuid(o, "id");
    p.created = core::requireReferenceDate(o, "created");
    p.title = core::requireString(o, "title");
    p.source = core::requireString(o, "source");
    p.phase = requireEnum<RecordingPhase>(o, "phase", &recordingPhaseFromRawValue);
    for (const auto &v : core::requireArray(o, "segments")) {
        if (!v.isString()) badValue(QStringLiteral("segments"));
        p.segments << v.toString();
    }
    p.duration = core::requireDouble(o, "duration");
    p.edit = decodeEdit(core::requireObject(o, "edit"));
    p.message = core::requireString(o, "message");
    return p;
}

QString RecordingStore::folder(const QUuid &id) const {
    return root_ + QLatin1Char('/') + core::uuidString(id);
}

QString RecordingStore::media(const QUuid &id, const QString &name) const {
    if (name.isEmpty() || name.contains(QLatin1String("..")) || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')))
        throw RecordingError::invalidFile();
    const QString projectFolder = folder(id);
    const QString result = projectFolder + QLatin1Char('/') + name;
    for (const QString &path : {root_, projectFolder, result})
        if (linkAt(path)) throw RecordingError::invalidFile();
    return result;
}

void RecordingStore::save(const RecordingProject &project) const {
    const QString target = media(project.id, QStringLiteral("project.json"));
    // Created folders (the root too) are private; existing ones are accepted as they are.
    const QString projectFolder = folder(project.id);
    if (!QFileInfo::exists(projectFolder)) core::ensurePrivateDirectory(projectFolder);
    const QByteArray bytes = project.encode();
    core::writeFileAtomically(target, bytes);
}

RecordingScan RecordingStore::scan() const {
    RecordingScan result;
    struct stat st {};
    if (::lstat(QFile::encodeName(root_).constData(), &st) != 0 && errno == ENOENT) return result;
    QDir dir(root_);
    if (!QFileInfo(root_).isDir() || !dir.isReadable()) throw posixError(ENOTDIR);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        const auto folderID = core::parseUuid(entry);
        if (!folderID) continue;
        try {
            const QString file = media(*folderID, QStringLiteral("project.json"));
            struct stat fileStat {};
            if (::stat(QFile::encodeName(file).constData(), &fileStat) != 0 || !S_ISREG(fileStat.st_mode) ||
                fileStat.st_size > maxProjectFileBytes)
                throw RecordingError::invalidFile();
            auto project = RecordingProject::decode(core::readFileLimited(file, maxProjectFileBytes));
            if (!project.outputSettings().valid()) throw RecordingError::invalidEdit();
            if (project.id != *folderID) throw RecordingError::invalidFile();
            if (project.segments.size() > maxSegments) throw RecordingError::invalidFile();
            for (const auto &name : project.segments) media(project.id, name);
            project.edit.validateOverlays(project.duration);
            if (project.phase == RecordingPhase::ready && project.duration >= 0.1)
                RecordingTimeMap(project.edit, project.duration);
            for (const auto &overlay : project.edit.overlays)
                if (overlay.asset) media(project.id, *overlay.asset);
            result.projects.push_back(std::move(project));
        } catch (const std::exception &) {
            ++result.unreadable;
        }
    }
    std::stable_sort(result.projects.begin(), result.projects.end(),
                     [](const RecordingProject &a, const RecordingProject &b) { return a.created > b.created; });
    return result;
}

void RecordingStore::trash(const QUuid &id, const std::function<void(const QString &)> &move) const {
    media(id, QStringLiteral("project.json"));
    const QString projectFolder = folder(id);
    struct stat st {};
    if (::stat(QFile::encodeName(projectFolder).constData(), &st) != 0) throw posixError(errno);
    if (!S_ISDIR(st.st_mode)) throw RecordingError::invalidFile();
    move(projectFolder);
}

std::pair<int, int> RecordingStore::canvas(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {2, 2};
    const double s = std::min(4096.0 / std::max(width, height), 1.0);
    const double f = std::min(std::sqrt(8294400.0 / ((width * s) * (height * s))), 1.0);
    const auto side = [&](double v) {
        long long n = (long long)(v * s * f);
        n -= n % 2;
        return int(std::max(n, 2LL));
    };
    return {side(width), side(height)};
}

} // namespace tessaron
