// Shared main of the Qt-aware test executables: each run gets a fresh HOME and
// fresh XDG folders, and a QApplication on the offscreen platform unless the
// environment asks for another.
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
QString g_home;
}

QString tessaron::testing::testHome() {
    return g_home;
}

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-test-XXXXXX"));
    home.setAutoRemove(true);
    g_home = home.path();
    const QByteArray base = QFile::encodeName(g_home);
    for (const char *sub : {"config", "data", "cache", "state", "runtime"})
        QDir(g_home).mkpath(QString::fromLatin1(sub));
    ::setenv("HOME", base.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    ::setenv("XDG_STATE_HOME", (base + "/state").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base + "/runtime").constData(), 1);
    QFile::setPermissions(g_home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
