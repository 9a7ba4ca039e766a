#include "core/on_demand_libraries.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

using namespace tessaron;

namespace {

QString installed(const QString &soname) {
    for (const char *folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"})
        if (QFileInfo::exists(QLatin1String(folder) + QLatin1Char('/') + soname))
            return QLatin1String(folder) + QLatin1Char('/') + soname;
    return {};
}

QByteArray contents(const QString &path, qint64 bytes = -1) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return bytes < 0 ? file.readAll() : file.read(bytes);
}

bool write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// LD_LIBRARY_PATH for the scope of a case.
class LibraryPath {
  public:
    explicit LibraryPath(const QString &folder)
        : saved_(qgetenv("LD_LIBRARY_PATH")), had_(qEnvironmentVariableIsSet("LD_LIBRARY_PATH")) {
        qputenv("LD_LIBRARY_PATH", QFile::encodeName(folder));
    }
    ~LibraryPath() {
        if (had_)
            qputenv("LD_LIBRARY_PATH", saved_);
        else
            qunsetenv("LD_LIBRARY_PATH");
    }

  private:
    QByteArray saved_;
    bool had_;
};

} // namespace

// A library cut short by an interrupted upgrade makes the loader fault on
// its missing pages: the files are looked at before the loader maps them,
// the group's own and every one they need, found as the loader finds them.
TEST(OnDemandLibraries, FilesTheLoaderWouldFaultOnAreFoundBeforeItMapsThem) {
    // A library with a dependency of its own that the test process has not
    // loaded (OpenCV's image processing needs its core).
    const QString imgproc = installed(QStringLiteral("libopencv_imgproc.so.406"));
    const QString core = installed(QStringLiteral("libopencv_core.so.406"));
    const QString zlib = installed(QStringLiteral("libz.so.1"));
    ASSERT_FALSE(imgproc.isEmpty());
    ASSERT_FALSE(core.isEmpty());
    ASSERT_FALSE(zlib.isEmpty());
    const QByteArray whole = contents(core);
    ASSERT_GT(whole.size(), 100000);

    struct Case {
        const char *name;
        QByteArray planted;    // the core library put first in the search path; none when empty
        const char *requested; // the file asked for; "core" or "imgproc"
        std::optional<LibraryLoadFailure::Reason> reason;
        const char *library;
    };
    const Case cases[] = {
        {"nothing planted", {}, "imgproc", std::nullopt, ""},
        {"cut after its headers", whole.left(8192), "core", LibraryLoadFailure::Reason::damaged,
         "libopencv_core.so.406"},
        {"cut in its last page", whole.left(whole.size() - 4096), "core", LibraryLoadFailure::Reason::damaged,
         "libopencv_core.so.406"},
        {"a dependency cut short", whole.left(whole.size() / 2), "imgproc", LibraryLoadFailure::Reason::damaged,
         "libopencv_core.so.406"},
        {"not a library at all", "<html>502 Bad Gateway</html>\n", "imgproc", LibraryLoadFailure::Reason::damaged,
         "libopencv_core.so.406"},
        {"an empty file", QByteArray(""), "core", LibraryLoadFailure::Reason::damaged, "libopencv_core.so.406"},
        // Whole, if the wrong one: the loader maps it without faulting (and
        // the missing functions are found afterwards).
        {"another library under the name", contents(zlib), "imgproc", std::nullopt, ""},
        // A 32-bit one: the loader passes over it, as it does here.
        {"another machine's",
         QByteArray("\x7f"
                    "ELF\x01\x01\x01",
                    7) +
             QByteArray(64, '\0'),
         "imgproc", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString planted = folder.filePath(QStringLiteral("libopencv_core.so.406"));
        if (!c.planted.isNull()) {
            ASSERT_TRUE(write(planted, c.planted));
        }
        const LibraryPath path(folder.path());
        const std::string requested =
            std::string(c.requested) == "core" ? "libopencv_core.so.406" : QFile::encodeName(imgproc).toStdString();
        const std::optional<LibraryLoadFailure> failure = checkLibraryFiles({"", requested});
        ASSERT_EQ(failure.has_value(), c.reason.has_value()) << (failure ? failure->detail : std::string("none"));
        if (!failure) continue;
        EXPECT_EQ(failure->reason, *c.reason);
        EXPECT_EQ(failure->library, c.library);
        EXPECT_NE(failure->detail.find(QFile::encodeName(planted).toStdString()), std::string::npos) << failure->detail;
    }

    // A file it may not read.
    if (::geteuid() != 0) {
        QTemporaryDir folder;
        const QString planted = folder.filePath(QStringLiteral("libopencv_core.so.406"));
        ASSERT_TRUE(write(planted, whole));
        ASSERT_TRUE(QFile::setPermissions(planted, QFileDevice::WriteOwner));
        const LibraryPath path(folder.path());
        const std::optional<LibraryLoadFailure> failure = checkLibraryFiles({"libopencv_core.so.406"});
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason, LibraryLoadFailure::Reason::unreadable);
    }
}
