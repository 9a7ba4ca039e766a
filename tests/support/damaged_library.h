#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace tessaron::testing {

// Whether `library` is in this program already, as where a build links it
// into the test program instead of loading it on demand: a damaged copy
// planted then stops the program itself from starting.
inline bool alreadyLoaded(const char *library) {
    void *handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

// How a copy of this test program ended; `finished` is false when it did
// not end in time.
struct CopyRun {
    bool finished = false;
    bool normalExit = false;
    int exitCode = 0;
};

// Runs the current test again in a copy of this program whose loader looks
// in `folder` first, with `extra` in its environment; the copy's own case
// reads the damaged library's name from TESSARON_TEST_DAMAGED_LIBRARY.
inline CopyRun rerunWithLibrariesFrom(const QString &folder, const QString &library, int timeoutMs,
                                      const QProcessEnvironment &extra = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), folder);
    environment.insert(QStringLiteral("TESSARON_TEST_DAMAGED_LIBRARY"), library);
    for (const QString &name : extra.keys()) environment.insert(name, extra.value(name));
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::ForwardedChannels);
    copy.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=%1.%2")
                    .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))});
    CopyRun run;
    run.finished = copy.waitForFinished(timeoutMs);
    run.normalExit = copy.exitStatus() == QProcess::NormalExit;
    run.exitCode = copy.exitCode();
    return run;
}

// The current test run again with `library` a file of garbage first on the
// loader's path. The copy must end normally, its checks passed.
inline ::testing::AssertionResult passesWithGarbledLibrary(const QString &library) {
    QTemporaryDir broken;
    if (!broken.isValid()) return ::testing::AssertionFailure() << "no folder for the damaged library";
    QFile planted(broken.filePath(library));
    if (!planted.open(QIODevice::WriteOnly) || planted.write(QByteArray(4096, 'x')) != 4096)
        return ::testing::AssertionFailure() << "cannot plant a damaged " << library.toStdString();
    planted.close();
    const CopyRun copy = rerunWithLibrariesFrom(broken.path(), library, 120000);
    if (!copy.finished) return ::testing::AssertionFailure() << "the copy did not end in 2 minutes";
    if (!copy.normalExit || copy.exitCode != 0)
        return ::testing::AssertionFailure()
               << "the copy with a damaged " << library.toStdString() << " failed (status " << copy.exitCode << ")";
    return ::testing::AssertionSuccess();
}

} // namespace tessaron::testing
