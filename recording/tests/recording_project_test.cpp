// The stored forms of a recording: output settings and their formulas, the
// edit and its time map, overlay bounds, project.json and the store.
#include "core/json_coding.h"
#include "recording/project/recording_error.h"
#include "recording/project/recording_project.h"
#include "recording/project/recording_storage_monitor.h"
#include "recording/project/running_video_exports.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaron;

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();

RecordingError::Case errorCase(const std::function<void()> &f) {
    try {
        f();
    } catch (const RecordingError &e) {
        return e.kind();
    }
    ADD_FAILURE() << "no RecordingError";
    return RecordingError::Case::unavailable;
}

bool throwsInvalidEdit(const std::function<void()> &f) {
    try {
        f();
    } catch (const RecordingError &e) {
        return e.kind() == RecordingError::Case::invalidEdit;
    }
    return false;
}

} // namespace

TEST(RecordingOutput, FormatsPresetsAndValidity) {
    using F = RecordingOutputFormat;
    EXPECT_EQ(RecordingOutputSettings(F::gif, 50).durationLimit, 5);
    EXPECT_EQ(RecordingOutputSettings(F::mp4, 50).durationLimit, 60);

    struct Case {
        RecordingOutputSettings from;
        F to;
        std::optional<int> limit;
    } selects[] = {
        {{F::mp4, 80, 60}, F::gif, 5},
        {{F::gif, 80, 10}, F::mp4, 60},
        {{F::mp4, 80, std::nullopt}, F::gif, std::nullopt},
        {{F::mp4, 80, 10}, F::mp4, 10}, // the current format changes nothing
        {{F::gif, 80, 3}, F::mp4, 60},
        {{F::mp4, 80, 300}, F::gif, 5},
    };
    for (auto c : selects) {
        c.from.selectFormat(c.to);
        EXPECT_EQ(c.from.format, c.to);
        EXPECT_EQ(c.from.durationLimit, c.limit);
    }

    EXPECT_EQ(RecordingOutputSettings(F::mp4, 80, 10).availableDurations(), (std::vector<int>{10, 60, 180, 300, 600}));
    EXPECT_EQ(RecordingOutputSettings(F::gif, 80, 60).availableDurations(), (std::vector<int>{3, 5, 10, 60}));
    EXPECT_EQ(RecordingOutputSettings(F::gif, 80, 5).availableDurations(), (std::vector<int>{3, 5, 10}));
    EXPECT_EQ(RecordingOutputSettings(F::gif, 80, std::nullopt).availableDurations(), (std::vector<int>{3, 5, 10}));

    struct Valid {
        int quality;
        std::optional<int> limit;
        bool valid;
    } valids[] = {{9, 60, false}, {101, 60, false}, {10, 60, true}, {100, std::nullopt, true},
                  {50, 7, false}, {50, 30, false},  {50, 0, false}, {50, 3, true},
                  {50, 600, true}};
    for (const auto &v : valids) {
        EXPECT_EQ(RecordingOutputSettings(F::mp4, v.quality, v.limit).valid(), v.valid) << v.quality;
        EXPECT_EQ(RecordingOutputSettings(F::gif, v.quality, v.limit).valid(), v.valid) << v.quality;
    }

    EXPECT_EQ(RecordingOutputSettings(F::gif, 80, 3).captureLimit(), 3);
    EXPECT_EQ(RecordingOutputSettings(F::gif, 80, 60).captureLimit(), 30);
    EXPECT_EQ(RecordingOutputSettings(F::gif, 80, std::nullopt).captureLimit(), 30);
    EXPECT_EQ(RecordingOutputSettings(F::mp4, 80, std::nullopt).captureLimit(), std::nullopt);
    EXPECT_EQ(RecordingOutputSettings(F::mp4, 80, 180).captureLimit(), 180);
    EXPECT_EQ(RecordingOutputSettings::legacy(), RecordingOutputSettings(F::mp4, 100, std::nullopt));
}

TEST(RecordingOutput, PaletteSizesAndBitRates) {
    const std::pair<int, int> colours[] = {{10, 32},  {20, 57},  {50, 132},  {55, 144}, {70, 181},
                                           {80, 206}, {90, 231}, {100, 256}, {0, 32},   {1000, 256}};
    for (auto [quality, expected] : colours)
        EXPECT_EQ(RecordingOutputSettings(RecordingOutputFormat::gif, quality).gifColors(), expected) << quality;

    struct Rate {
        int quality, width, height;
        double fps;
        long long expected;
    } rates[] = {
        {100, 1920, 1080, 30, 10264320}, {10, 1920, 1080, 30, 1642291},   {80, 1280, 720, 30, 3168460},
        {60, 3840, 2160, 60, 37523865},  {100, 3840, 2160, 60, 80000000}, {100, 320, 240, 10, 256000},
    };
    for (const auto &r : rates)
        EXPECT_EQ(RecordingOutputSettings(RecordingOutputFormat::mp4, r.quality).videoBitRate(r.width, r.height, r.fps),
                  r.expected)
            << r.quality << " " << r.width;
    const RecordingOutputSettings q100(RecordingOutputFormat::mp4, 100);
    EXPECT_EQ(q100.videoBitRate(1280, 720, 0), q100.videoBitRate(1280, 720, 1));
    EXPECT_EQ(q100.videoBitRate(1280, 720, nan_), q100.videoBitRate(1280, 720, 1));
    EXPECT_EQ(q100.videoBitRate(1280, 720, 120), q100.videoBitRate(1280, 720, 60));
    EXPECT_EQ(RecordingOutputSettings(RecordingOutputFormat::mp4, 5).videoBitRate(1920, 1080, 30), 1642291);
}

TEST(RecordingEdit, RangesTrimHandlesAndTheWorkedExample) {
    struct Range {
        double start;
        std::optional<double> end;
        double speed;
        bool ok;
    } ranges[] = {
        {0, 10.01, 1, true},  {0, 10.02, 1, false}, {0, 0.1, 1, true},    {0, 0.09, 1, false},
        {-0.1, {}, 1, false}, {0, {}, 1.25, false}, {0, {}, 3, false},    {0, {}, 0.5, true},
        {0, {}, 1.5, true},   {0, {}, 2, true},     {nan_, {}, 1, false}, {0, inf_, 1, false},
    };
    for (const auto &r : ranges) {
        RecordingEdit edit;
        edit.start = r.start;
        edit.end = r.end;
        edit.speed = r.speed;
        if (r.ok) {
            EXPECT_NO_THROW(edit.range(10)) << r.start;
            EXPECT_NO_THROW(RecordingTimeMap(edit, 10));
        } else {
            EXPECT_TRUE(throwsInvalidEdit([&] { edit.range(10); })) << r.start << " " << r.speed;
            EXPECT_TRUE(throwsInvalidEdit([&] { RecordingTimeMap(edit, 10); }));
        }
    }
    RecordingEdit whole;
    EXPECT_EQ(whole.range(10), (std::pair<double, double>{0, 10}));
    whole.end = 10.01;
    EXPECT_EQ(whole.range(10).second, 10);

    RecordingEdit handles;
    handles.moveStart(100, 10);
    EXPECT_DOUBLE_EQ(handles.start, 9.9);
    handles.moveStart(-5, 10);
    EXPECT_EQ(handles.start, 0);
    handles.moveStart(3, 0.05);
    EXPECT_EQ(handles.start, 0);
    handles.start = 2;
    handles.moveEnd(0, 10);
    EXPECT_DOUBLE_EQ(*handles.end, 2.1);
    handles.moveEnd(100, 10);
    EXPECT_EQ(*handles.end, 10);

    RecordingEdit edit;
    edit.start = 1;
    edit.end = 9;
    edit.speed = 2;
    edit.removedRanges = {{2.5, 4}, {2, 3}, {8.5, 10}};
    EXPECT_EQ(RecordingTimeMap::normalized(edit.removedRanges, 10), (std::vector<RecordingSpan>{{2, 4}, {8.5, 10}}));
    const RecordingTimeMap map(edit, 10);
    EXPECT_EQ(map.spans, (std::vector<RecordingSpan>{{1, 2}, {4, 8.5}}));
    EXPECT_DOUBLE_EQ(map.duration(), 2.75);
    EXPECT_DOUBLE_EQ(map.sourceTime(1.0), 5.0);
    EXPECT_DOUBLE_EQ(map.outputTime(5.0), 1.0);
    EXPECT_DOUBLE_EQ(map.outputTime(3.0), 0.5);
    EXPECT_DOUBLE_EQ(map.outputTime(0.5), 0);
    EXPECT_DOUBLE_EQ(map.sourceTime(100), 8.5);
    EXPECT_DOUBLE_EQ(map.sourceTime(nan_), 1);
    EXPECT_DOUBLE_EQ(map.outputTime(nan_), 0);
    EXPECT_DOUBLE_EQ(map.outputTime(9.5), 2.75);
    // A seek to a cut lands after it.
    EXPECT_DOUBLE_EQ(map.sourceTime(0.5), 4.0);
    EXPECT_EQ(map.clips({1.5, 1.5, 6, 9}), (std::vector<RecordingSpan>{{1, 1.5}, {1.5, 2}, {4, 6}, {6, 8.5}}));
    EXPECT_EQ(map.clips({3}), map.spans); // a point inside a removed range does nothing
}

TEST(RecordingEdit, RemovedRangesAndSplitPoints) {
    EXPECT_EQ(RecordingTimeMap::normalized({{1, 2}, {2, 3}}, 10), (std::vector<RecordingSpan>{{1, 3}}));
    EXPECT_EQ(RecordingTimeMap::normalized({{1, 2}, {2.0001, 3}}, 10),
              (std::vector<RecordingSpan>{{1, 2}, {2.0001, 3}}));
    EXPECT_TRUE(RecordingTimeMap::normalized({}, 10).empty());
    const std::vector<std::vector<RecordingSpan>> bad = {
        {{2, 2}}, {{-1, 2}}, {{1, 10.5}}, {{nan_, 2}}, std::vector<RecordingSpan>(1001, RecordingSpan(1, 2))};
    for (const auto &ranges : bad) EXPECT_TRUE(throwsInvalidEdit([&] { RecordingTimeMap::normalized(ranges, 10); }));
    EXPECT_TRUE(throwsInvalidEdit([] { RecordingTimeMap::normalized({}, -1); }));

    RecordingEdit covered;
    covered.start = 2;
    covered.end = 5;
    covered.removedRanges = {{1, 6}};
    EXPECT_TRUE(throwsInvalidEdit([&] { RecordingTimeMap(covered, 10); }));
    covered.removedRanges = {{2, 4.95}};
    EXPECT_TRUE(throwsInvalidEdit([&] { RecordingTimeMap(covered, 10); })); // 0.05 s kept

    const std::vector<std::vector<double>> badSplits = {{0}, {-1}, {10}, std::vector<double>(1001, 5)};
    for (const auto &points : badSplits) {
        RecordingEdit edit;
        edit.splitPoints = points;
        EXPECT_TRUE(throwsInvalidEdit([&] { RecordingTimeMap(edit, 10); }));
    }
    RecordingEdit inside;
    inside.removedRanges = {{2, 3}};
    inside.splitPoints = {2.5};
    EXPECT_NO_THROW(RecordingTimeMap(inside, 10));
}

TEST(RecordingEdit, OverlayBounds) {
    for (auto kind : allVideoOverlayKinds()) {
        VideoOverlay overlay(kind, 0, 1);
        if (kind == VideoOverlayKind::image) {
            EXPECT_TRUE(throwsInvalidEdit([&] { overlay.validate(1); }));
            overlay.asset = "overlay.png";
        }
        EXPECT_NO_THROW(overlay.validate(1)) << rawValue(kind).toStdString();
    }
    struct Case {
        const char *name;
        std::function<void(VideoOverlay &)> change;
        bool ok;
    } cases[] = {
        {"x 0.6 width 0.4", [](VideoOverlay &o) { o.x = 0.6, o.width = 0.4; }, true},
        {"x 0.6 width 0.40001", [](VideoOverlay &o) { o.x = 0.6, o.width = 0.40001; }, false},
        {"width 0.0149", [](VideoOverlay &o) { o.width = 0.0149; }, false},
        {"spotlight rotated", [](VideoOverlay &o) { o.kind = VideoOverlayKind::spotlight, o.rotation = 1; }, false},
        {"rectangle -180", [](VideoOverlay &o) { o.kind = VideoOverlayKind::rectangle, o.rotation = -180; }, true},
        {"rectangle 180.5", [](VideoOverlay &o) { o.kind = VideoOverlayKind::rectangle, o.rotation = 180.5; }, false},
        {"redaction 0.9", [](VideoOverlay &o) { o.kind = VideoOverlayKind::redaction, o.opacity = 0.9; }, false},
        {"spotlight 0.5", [](VideoOverlay &o) { o.kind = VideoOverlayKind::spotlight, o.opacity = 0.5; }, true},
        {"end = duration", [](VideoOverlay &o) { o.end = 10; }, true},
        {"end past duration", [](VideoOverlay &o) { o.end = 10.00001; }, false},
        {"0.1 long", [](VideoOverlay &o) { o.start = 2, o.end = 2.1; }, true},
        {"0.05 long", [](VideoOverlay &o) { o.start = 2, o.end = 2.05; }, false},
        {"2000 characters", [](VideoOverlay &o) { o.text = QString(2000, 'a'); }, true},
        {"2001 characters", [](VideoOverlay &o) { o.text = QString(2001, 'a'); }, false},
        {"2000 family emoji",
         [](VideoOverlay &o) {
             o.text.clear();
             for (int i = 0; i < 2000; ++i) o.text += QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
         },
         true},
        {"sticker of 41", [](VideoOverlay &o) { o.sticker = QString(41, 's'); }, false},
        {"font of 101", [](VideoOverlay &o) { o.font = QString(101, 'f'); }, false},
        {"font size 0.004", [](VideoOverlay &o) { o.fontSize = 0.004; }, false},
        {"line width 0.051", [](VideoOverlay &o) { o.lineWidth = 0.051; }, false},
        {"opacity NaN", [](VideoOverlay &o) { o.opacity = nan_; }, false},
        {"negative y", [](VideoOverlay &o) { o.y = -0.01; }, false},
    };
    for (const auto &c : cases) {
        VideoOverlay overlay(VideoOverlayKind::text, 0, 1);
        c.change(overlay);
        if (c.ok)
            EXPECT_NO_THROW(overlay.validate(10)) << c.name;
        else
            EXPECT_TRUE(throwsInvalidEdit([&] { overlay.validate(10); })) << c.name;
    }
    VideoOverlay shown(VideoOverlayKind::arrow, 1, 2);
    EXPECT_TRUE(shown.visible(1));
    EXPECT_FALSE(shown.visible(2));

    RecordingEdit edit;
    for (int i = 0; i < 101; ++i) edit.overlays.emplace_back(VideoOverlayKind::text, 0, 1);
    EXPECT_TRUE(throwsInvalidEdit([&] { edit.validateOverlays(5); }));
    edit.overlays.resize(2);
    edit.overlays[1].id = edit.overlays[0].id;
    EXPECT_TRUE(throwsInvalidEdit([&] { edit.validateOverlays(5); }));
    EXPECT_EQ(insetFraction(VideoPresentation::clean), 0.04);
    EXPECT_EQ(cornerFraction(VideoPresentation::dusk), 0.018);
    EXPECT_EQ(insetFraction(VideoPresentation::original), 0);
}

TEST(RecordingProjectFile, WritesTheExactBytesAndReadsThemBack) {
    RecordingProject project(QUuid("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"), "Recording 1", "Region");
    project.created = core::fromReferenceSeconds(788000000.5);
    project.output = RecordingOutputSettings(RecordingOutputFormat::gif, 80, 5);
    project.phase = RecordingPhase::ready;
    project.segments = {"A.mp4"};
    project.duration = 4.25;
    project.edit.end = 4;
    VideoOverlay overlay(VideoOverlayKind::image, 0, 1);
    overlay.id = QUuid("{00000000-0000-0000-0000-0000000000ab}");
    overlay.asset = "overlay-1.png";
    overlay.text = "a/b";
    project.edit.overlays = {overlay};
    project.edit.removedRanges = {{1, 2}};
    project.edit.splitPoints = {3};
    project.edit.presentation = VideoPresentation::dusk;
    project.message = "done";
    const QByteArray expected =
        R"({"output":{"format":"gif","quality":80,"durationLimit":5},"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
        R"("created":788000000.5,"title":"Recording 1","source":"Region","phase":"ready","segments":["A.mp4"],)"
        R"("duration":4.25,"edit":{"version":4,"start":0,"end":4,"speed":1,"muted":false,"overlays":[{"id":)"
        R"("00000000-0000-0000-0000-0000000000AB","kind":"image","text":"a\/b","asset":"overlay-1.png",)"
        R"("sticker":"star","x":0.3,"y":0.35,"width":0.4,"height":0.18,"rotation":0,"opacity":1,"color":"white",)"
        R"("font":"system","fontSize":0.055,"bold":true,"background":true,"lineWidth":0.006,"start":0,"end":1}],)"
        R"("removedRanges":[{"start":1,"end":2}],"splitPoints":[3],"presentation":"dusk"},"message":"done"})";
    EXPECT_EQ(project.encode(), expected);
    EXPECT_EQ(RecordingProject::decode(expected), project);
    EXPECT_EQ(RecordingProject::decode(expected).encode(), expected);

    // A new project: no output, no end, defaults.
    RecordingProject fresh(QUuid::createUuid(), "t", "s");
    EXPECT_EQ(fresh.phase, RecordingPhase::preparing);
    EXPECT_EQ(fresh.outputSettings(), RecordingOutputSettings::legacy());
    const QByteArray freshJson = fresh.encode();
    EXPECT_FALSE(freshJson.contains("\"output\""));
    EXPECT_FALSE(freshJson.contains("\"end\""));
    EXPECT_TRUE(freshJson.contains(R"("edit":{"version":4,"start":0,"speed":1,"muted":false,"overlays":[],)"));

    // Sorted keys for the content hash.
    EXPECT_TRUE(project.encode(true).startsWith(R"({"created":788000000.5,"duration":4.25,"edit":{"end":4,)"));

    project.duration = nan_;
    EXPECT_ANY_THROW(project.encode());
}

TEST(RecordingProjectFile, LenientEditStrictEverythingElse) {
    const auto withEdit = [](const QByteArray &edit, const QByteArray &extra = {}) {
        return "{" + extra +
               R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","created":1,"title":"t","source":"s","phase":"paused",)"
               R"("segments":[],"duration":1,"edit":)" +
               edit + R"(,"message":"","unknown":[1]})";
    };
    EXPECT_EQ(RecordingProject::decode(withEdit(R"({"version":4})")).edit, RecordingEdit());
    EXPECT_EQ(RecordingProject::decode(withEdit(R"({})")).edit, RecordingEdit());
    EXPECT_EQ(RecordingProject::decode(withEdit(R"({"version":1,"end":null})")).edit, RecordingEdit());
    EXPECT_EQ(RecordingProject::decode(withEdit("{}", R"("output":null,)")).output, std::nullopt);
    for (const char *version : {"0", "5", "-1"}) {
        try {
            RecordingProject::decode(withEdit(QByteArray(R"({"version":)") + version + "}"));
            ADD_FAILURE() << version;
        } catch (const RecordingError &e) {
            EXPECT_EQ(e.kind(), RecordingError::Case::unavailable);
            EXPECT_EQ(e.errorDescription(), e.text());
            EXPECT_FALSE(e.text().isEmpty());
        }
    }
    const char *const broken[] = {
        R"({"overlays":[{"id":"00000000-0000-0000-0000-0000000000AB","kind":"text","text":"","font":"system","x":0.3,"y":0.35,"width":0.4,"height":0.18,"rotation":0,"opacity":1,"color":"white","fontSize":0.055,"bold":true,"background":true,"lineWidth":0.006,"start":0,"end":1}]})",
        R"({"removedRanges":[{"start":1}]})",
        R"({"speed":"fast"})",
        R"({"presentation":"noir"})",
    };
    for (const char *edit : broken) EXPECT_ANY_THROW(RecordingProject::decode(withEdit(edit))) << edit;
    EXPECT_ANY_THROW(RecordingProject::decode(withEdit("{}").replace("\"paused\"", "\"stopped\"")));
    EXPECT_ANY_THROW(RecordingProject::decode(withEdit("{}").replace("\"title\":\"t\",", "")));
    EXPECT_ANY_THROW(RecordingProject::decode(withEdit("{}").replace("\"duration\":1", "\"duration\":\"1\"")));
}

namespace {

struct StoreFixture : ::testing::Test {
    QTemporaryDir dir;
    QString root() const { return dir.path() + "/Tessaron/Recordings"; }
    RecordingStore store() const { return RecordingStore(root()); }

    RecordingProject makeProject(double created = 100) {
        RecordingProject p(QUuid::createUuid(), "Recording", "Region");
        p.created = core::fromReferenceSeconds(created);
        p.phase = RecordingPhase::ready;
        p.segments = {"S.mp4"};
        p.duration = 10;
        return p;
    }
    QString projectFile(const RecordingProject &p) const { return store().folder(p.id) + "/project.json"; }
    void writeRaw(const RecordingProject &p, const QByteArray &bytes) {
        QDir().mkpath(store().folder(p.id));
        QFile f(projectFile(p));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

int mode(const QString &path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST_F(StoreFixture, SavesPrivatelyAndListsNewestFirst) {
    EXPECT_TRUE(store().scan().projects.empty());
    EXPECT_EQ(store().scan().unreadable, 0);
    auto older = makeProject(100), newer = makeProject(200), twin = makeProject(100);
    for (const auto &p : {older, newer, twin}) store().save(p);
    EXPECT_EQ(mode(root()), 0700);
    EXPECT_EQ(mode(store().folder(older.id)), 0700);
    EXPECT_EQ(mode(projectFile(older)), 0600);
    const auto scan = store().scan();
    EXPECT_EQ(scan.unreadable, 0);
    ASSERT_EQ(scan.projects.size(), 3u);
    EXPECT_EQ(scan.projects[0], newer);
    EXPECT_EQ(scan.projects[1].created, scan.projects[2].created);
    EXPECT_EQ(store().load().size(), 3u);

    // Saving again replaces the file; the folder stays as it was.
    ::chmod(QFile::encodeName(store().folder(older.id)).constData(), 0750);
    older.title = "Renamed";
    store().save(older);
    EXPECT_EQ(mode(store().folder(older.id)), 0750);
    QFile file(projectFile(older));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(RecordingProject::decode(file.readAll()).title, "Renamed");
}

TEST_F(StoreFixture, CountsEveryKindOfUnreadableProjectAndIgnoresOtherEntries) {
    store().save(makeProject());
    QDir().mkpath(root() + "/not-a-uuid");
    QFile(root() + "/.hidden").open(QIODevice::WriteOnly);
    QFile(root() + "/notes.txt").open(QIODevice::WriteOnly);

    struct Case {
        const char *name;
        std::function<void(StoreFixture &, RecordingProject &)> make;
    } cases[] = {
        {"no project.json", [](StoreFixture &f, RecordingProject &p) { QDir().mkpath(f.store().folder(p.id)); }},
        {"2,000,001 bytes",
         [](StoreFixture &f, RecordingProject &p) {
             QByteArray bytes = p.encode();
             bytes.insert(1, QByteArray(2000001 - bytes.size(), ' '));
             f.writeRaw(p, bytes);
         }},
        {"a folder as project.json", [](StoreFixture &f, RecordingProject &p) { QDir().mkpath(f.projectFile(p)); }},
        {"a link as project.json",
         [](StoreFixture &f, RecordingProject &p) {
             QDir().mkpath(f.store().folder(p.id));
             const QString real = f.dir.path() + "/real.json";
             QFile out(real);
             out.open(QIODevice::WriteOnly);
             out.write(p.encode());
             out.close();
             QFile::link(real, f.projectFile(p));
         }},
        {"another id",
         [](StoreFixture &f, RecordingProject &p) {
             auto other = p;
             other.id = QUuid::createUuid();
             f.writeRaw(p, other.encode());
         }},
        {"5,001 segments",
         [](StoreFixture &f, RecordingProject &p) {
             p.segments.clear();
             for (int i = 0; i < 5001; ++i) p.segments << QString("S%1.mp4").arg(i);
             f.writeRaw(p, p.encode());
         }},
        {"empty segment",
         [](StoreFixture &f, RecordingProject &p) {
             p.segments = {""};
             f.writeRaw(p, p.encode());
         }},
        {"dots",
         [](StoreFixture &f, RecordingProject &p) {
             p.segments = {"a..mp4"};
             f.writeRaw(p, p.encode());
         }},
        {"slash",
         [](StoreFixture &f, RecordingProject &p) {
             p.segments = {"a/b.mp4"};
             f.writeRaw(p, p.encode());
         }},
        {"backslash",
         [](StoreFixture &f, RecordingProject &p) {
             p.segments = {"a\\b.mp4"};
             f.writeRaw(p, p.encode());
         }},
        {"asset with slash",
         [](StoreFixture &f, RecordingProject &p) {
             VideoOverlay o(VideoOverlayKind::image, 0, 1);
             o.asset = "../x.png";
             p.edit.overlays = {o};
             f.writeRaw(p, p.encode());
         }},
        {"quality 5",
         [](StoreFixture &f, RecordingProject &p) {
             p.output = RecordingOutputSettings(RecordingOutputFormat::mp4, 5, 60);
             f.writeRaw(p, p.encode());
         }},
        {"limit 7",
         [](StoreFixture &f, RecordingProject &p) {
             p.output = RecordingOutputSettings(RecordingOutputFormat::mp4, 50, 7);
             f.writeRaw(p, p.encode());
         }},
        {"ready, keeps too little",
         [](StoreFixture &f, RecordingProject &p) {
             p.edit.removedRanges = {{0, 9.95}};
             f.writeRaw(p, p.encode());
         }},
        {"edit version 5",
         [](StoreFixture &f, RecordingProject &p) {
             f.writeRaw(p, p.encode().replace("\"version\":4", "\"version\":5"));
         }},
        {"overlay without font",
         [](StoreFixture &f, RecordingProject &p) {
             p.edit.overlays = {VideoOverlay(VideoOverlayKind::text, 0, 1)};
             f.writeRaw(p, p.encode().replace("\"font\":\"system\",", ""));
         }},
        {"malformed", [](StoreFixture &f, RecordingProject &p) { f.writeRaw(p, "{\"id\":"); }},
    };
    for (auto &c : cases) {
        auto p = makeProject();
        c.make(*this, p);
        const auto scan = store().scan();
        EXPECT_EQ(scan.unreadable, 1) << c.name;
        EXPECT_EQ(scan.projects.size(), 1u) << c.name;
        QDir(store().folder(p.id)).removeRecursively();
        QFile::remove(store().folder(p.id));
    }

    // What is read: exactly 2,000,000 bytes, 5,000 segments, a short ready
    // project, and a broken edit in a project that is not ready.
    const std::vector<std::function<void(RecordingProject &)>> readable = {
        [&](RecordingProject &p) {
            QByteArray bytes = p.encode();
            bytes.insert(1, QByteArray(2000000 - bytes.size(), ' '));
            writeRaw(p, bytes);
        },
        [&](RecordingProject &p) {
            p.segments.clear();
            for (int i = 0; i < 5000; ++i) p.segments << QString("S%1.mp4").arg(i);
            writeRaw(p, p.encode());
        },
        [&](RecordingProject &p) {
            p.duration = 0.05;
            p.edit.speed = 3;
            writeRaw(p, p.encode());
        },
        [&](RecordingProject &p) {
            p.phase = RecordingPhase::interrupted;
            p.edit.removedRanges = {{0, 9.95}};
            writeRaw(p, p.encode());
        },
        [&](RecordingProject &p) {
            p.output.reset();
            writeRaw(p, p.encode());
        },
    };
    for (const auto &make : readable) {
        auto p = makeProject();
        make(p);
        const auto scan = store().scan();
        EXPECT_EQ(scan.unreadable, 0);
        EXPECT_EQ(scan.projects.size(), 2u);
        QDir(store().folder(p.id)).removeRecursively();
    }
}

TEST_F(StoreFixture, RefusesLinksAndUnsafeNames) {
    const auto p = makeProject();
    for (const char *name : {"", "a..b", "a/b", "a\\b", ".."})
        EXPECT_EQ(errorCase([&] { store().media(p.id, name); }), RecordingError::Case::invalidFile) << name;
    EXPECT_EQ(store().media(p.id, "poster.png"), store().folder(p.id) + "/poster.png");

    // A root that is a link: nothing is written.
    const QString real = dir.path() + "/elsewhere";
    QDir().mkpath(real);
    QDir().mkpath(dir.path() + "/Tessaron");
    ASSERT_TRUE(QFile::link(real, root()));
    EXPECT_EQ(errorCase([&] { store().save(p); }), RecordingError::Case::invalidFile);
    EXPECT_TRUE(QDir(real).isEmpty());
    QFile::remove(root());

    // A root that is a regular file cannot be listed.
    QFile rootFile(root());
    ASSERT_TRUE(rootFile.open(QIODevice::WriteOnly));
    rootFile.close();
    EXPECT_ANY_THROW(store().scan());
}

TEST_F(StoreFixture, TrashesOnlyAnExistingFolder) {
    const auto p = makeProject();
    bool moved = false;
    EXPECT_ANY_THROW(store().trash(p.id, [&](const QString &) { moved = true; }));
    EXPECT_FALSE(moved);
    QDir().mkpath(root());
    QFile(store().folder(p.id)).open(QIODevice::WriteOnly);
    EXPECT_EQ(errorCase([&] { store().trash(p.id, [&](const QString &) { moved = true; }); }),
              RecordingError::Case::invalidFile);
    EXPECT_FALSE(moved);
    QFile::remove(store().folder(p.id));
    store().save(p);
    QString movedPath;
    store().trash(p.id, [&](const QString &path) { movedPath = path; });
    EXPECT_EQ(movedPath, store().folder(p.id));
}

TEST(RecordingCanvas, SizesOfCapturedVideo) {
    struct Case {
        double w, h;
        int ew, eh;
    } cases[] = {
        {1920, 1080, 1920, 1080},
        {5120, 2880, 3840, 2160},
        {1001, 333, 1000, 332},
        {8000, 100, 4096, 50},
        {0, 100, 2, 2},
        {-5, 100, 2, 2},
        {nan_, 100, 2, 2},
        {100, inf_, 2, 2},
        {1, 1, 2, 2},
        {3, 3, 2, 2},
        {3840, 2160, 3840, 2160},
        {2560, 1600, 2560, 1600},
        {6016, 3384, 3840, 2160},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RecordingStore::canvas(c.w, c.h), (std::pair<int, int>{c.ew, c.eh})) << c.w << "x" << c.h;
}

TEST(RecordingStorage, MonitorHysteresis) {
    using K = RecordingStorageMonitor::Decision::Kind;
    struct Step {
        std::optional<long long> capacity;
        double t;
        K kind;
        int seconds = 0;
    };
    const std::vector<std::vector<Step>> runs = {
        {{128000000, 0, K::stop}, {900000000, 1, K::stop}},
        {{128000001, 0, K::countdown, 5}},
        {{512000000, 100, K::countdown, 5},
         {512000000, 100.2, K::countdown, 5},
         {512000000, 104.5, K::countdown, 1},
         {512000000, 105, K::stop}},
        {{600000000, 0, K::clear}},
        {{500000000, 0, K::countdown, 5},
         {600000000, 1, K::countdown, 4},
         {768000000, 2, K::countdown, 3},
         {768000001, 3, K::clear},
         {600000000, 4, K::clear}},
        {{std::nullopt, 0, K::clear}},
        {{500000000, 10, K::countdown, 5}, {std::nullopt, 12, K::countdown, 3}, {std::nullopt, 15, K::stop}},
        {{500000000, 10, K::countdown, 5},
         {500000000, 8, K::countdown, 5},
         {500000000, nan_, K::countdown, 5},
         {500000000, 13.5, K::countdown, 2}},
        {{500000000, nan_, K::countdown, 5}, {500000000, 4.5, K::countdown, 1}},
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        RecordingStorageMonitor monitor;
        for (size_t i = 0; i < runs[r].size(); ++i) {
            const auto &s = runs[r][i];
            const auto decision = monitor.check(s.capacity, s.t);
            EXPECT_EQ(decision.kind, s.kind) << "run " << r << " step " << i;
            if (s.kind == K::countdown) {
                EXPECT_EQ(decision.seconds, s.seconds) << "run " << r << " step " << i;
            }
        }
    }
}

TEST(RecordingExports, RegistryCountsEveryExport) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    EXPECT_EQ(activeVideoExportCount(), 0);
    endVideoExportActivity(a); // never begun: nothing changes
    EXPECT_EQ(activeVideoExportCount(), 0);
    beginVideoExportActivity(a);
    beginVideoExportActivity(a);
    endVideoExportActivity(a);
    EXPECT_EQ(videoExportCount(a), 1);
    EXPECT_EQ(activeVideoExportCount(), 1);
    beginVideoExportActivity(b);
    EXPECT_EQ(activeVideoExportCount(), 2);
    endVideoExportActivity(a);
    endVideoExportActivity(a);
    endVideoExportActivity(b);
    EXPECT_EQ(videoExportCount(a), 0);
    EXPECT_EQ(activeVideoExportCount(), 0);
}
