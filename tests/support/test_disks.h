#pragma once

// Disks of a test's own, as users export and restore to them: a FUSE view of
// a folder (bindfs), the same showing every file as another user's (as sshfs
// without idmap=user does), and FAT and exFAT sticks made from image files
// (fusefat; exfat-fuse on a loop device, which it needs when run as root).
// Each disk can be unmounted, leaving its mount point empty, mounted again,
// and mounted under another device name. Tests that mount run themselves
// again inside a private mount namespace (unshare -m), so nothing they mount
// is seen outside, even when they fail half-way.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace tessaron::test {

inline constexpr const char *kPrivateMountsVariable = "TESSARON_TEST_PRIVATE_MOUNTS";

struct ToolRun {
    bool ok = false;
    QString output;
};

inline ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs = 60000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(timeoutMs)) {
        run.output = program + QStringLiteral(" did not start");
        return run;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.output = program + QStringLiteral(" did not finish");
        return run;
    }
    run.output = QString::fromLocal8Bit(process.readAll());
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

inline bool insidePrivateMounts() {
    return qEnvironmentVariableIsSet(kPrivateMountsVariable);
}

// Runs the current test again in a private mount namespace; false (with the
// child's output) when it fails there.
inline ::testing::AssertionResult runInPrivateMounts() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromUtf8(info->test_suite_name()) + u'.' + QString::fromUtf8(info->name());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kPrivateMountsVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + filter});
    const bool finished = child.waitForFinished(600000);
    const QByteArray output = child.readAll();
    if (finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
        !output.contains("[  SKIPPED ]"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "in a private mount namespace:\n" << output.toStdString();
}

class TestDisk {
  public:
    enum class Kind { bindfs, otherOwner, fat, exfat };

    static const char *name(Kind kind) {
        switch (kind) {
        case Kind::bindfs:
            return "bindfs";
        case Kind::otherOwner:
            return "bindfs --force-user";
        case Kind::fat:
            return "FAT (fusefat)";
        case Kind::exfat:
            return "exFAT (exfat-fuse)";
        }
        return "";
    }

    // What this machine lacks for the kind, or nothing. The project's package
    // lists install every one of them; a test skips only where they are missing.
    static QString missing(Kind kind) {
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) return QStringLiteral("/dev/fuse");
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) return QStringLiteral("unshare");
        QStringList tools{QStringLiteral("fusermount")};
        switch (kind) {
        case Kind::bindfs:
        case Kind::otherOwner:
            tools << QStringLiteral("bindfs");
            break;
        case Kind::fat:
            tools << QStringLiteral("fusefat") << QStringLiteral("mkfs.vfat");
            break;
        case Kind::exfat:
            tools << QStringLiteral("mount.exfat-fuse") << QStringLiteral("mkfs.exfat") << QStringLiteral("losetup");
            if (!QFileInfo::exists(QStringLiteral("/dev/loop-control"))) return QStringLiteral("/dev/loop-control");
            break;
        }
        const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
        for (const QString &tool : tools)
            if (QStandardPaths::findExecutable(tool).isEmpty() && QStandardPaths::findExecutable(tool, sbin).isEmpty())
                return tool;
        return {};
    }

    // Everything lives in `root` (a folder of the test's own): the image or
    // backing folder, and another name for the disk.
    TestDisk(Kind kind, const QString &root, qint64 megabytes = 64) : kind_(kind), root_(root) {
        QDir().mkpath(root_);
        if (kind_ == Kind::bindfs || kind_ == Kind::otherOwner) {
            QDir().mkpath(backing());
            return;
        }
        const QString image = this->image();
        const QString size = QString::number(megabytes) + u'M';
        created_ = runTool(tool(QStringLiteral("truncate")), {QStringLiteral("-s"), size, image}).ok;
        const ToolRun made = kind_ == Kind::fat ? runTool(tool(QStringLiteral("mkfs.vfat")), {image})
                                                : runTool(tool(QStringLiteral("mkfs.exfat")), {image});
        created_ = created_ && made.ok;
        if (!made.ok) lastOutput_ = made.output;
    }
    ~TestDisk() {
        unmount();
        detach();
    }
    TestDisk(const TestDisk &) = delete;
    TestDisk &operator=(const TestDisk &) = delete;

    QString backing() const { return root_ + QStringLiteral("/backing"); }
    QString image() const { return root_ + QStringLiteral("/disk.img"); }
    QString mountPoint() const { return mountPoint_; }
    const QString &lastOutput() const { return lastOutput_; }

    // Mounts the disk at `at` (made when missing); with `anotherName`, under
    // a device name it did not have before; with `readOnly`, read-only.
    bool mount(const QString &at, bool anotherName = false, bool readOnly = false) {
        const QStringList ro = readOnly ? QStringList{QStringLiteral("-o"), QStringLiteral("ro")} : QStringList{};
        if (!mountPoint_.isEmpty() && !unmount()) return false;
        QDir().mkpath(at);
        ToolRun run;
        switch (kind_) {
        case Kind::bindfs:
            run = runTool(tool(QStringLiteral("bindfs")), ro + QStringList{backing(), at});
            break;
        case Kind::otherOwner:
            run = runTool(tool(QStringLiteral("bindfs")),
                          ro + QStringList{QStringLiteral("--force-user=nobody"),
                                           QStringLiteral("--force-group=nogroup"), backing(), at});
            break;
        case Kind::fat: {
            if (!created_) return false;
            // fusefat knows its disk only by the name it was given.
            QString device = image();
            if (anotherName || names_ > 0) {
                device = root_ + QStringLiteral("/sd") + QChar(u'b' + names_ % 20) + QStringLiteral("1");
                QFile::remove(device);
                QFile::link(image(), device);
            }
            if (anotherName) ++names_;
            run = runTool(tool(QStringLiteral("fusefat")),
                          {QStringLiteral("-o"), readOnly ? QStringLiteral("ro") : QStringLiteral("rw+"), device, at});
            break;
        }
        case Kind::exfat: {
            if (!created_) return false;
            // A new loop device while the old one is still attached gets
            // another number: the same stick under another device name.
            const QString old = loop_;
            if (loop_.isEmpty() || anotherName) {
                const ToolRun attached = runTool(tool(QStringLiteral("losetup")),
                                                 {QStringLiteral("--find"), QStringLiteral("--show"), image()});
                if (!attached.ok) {
                    lastOutput_ = attached.output;
                    return false;
                }
                loop_ = attached.output.trimmed();
            }
            if (!old.isEmpty() && old != loop_) runTool(tool(QStringLiteral("losetup")), {QStringLiteral("-d"), old});
            run = runTool(tool(QStringLiteral("mount.exfat-fuse")), ro + QStringList{loop_, at});
            break;
        }
        }
        lastOutput_ = run.output;
        if (run.ok) mountPoint_ = at;
        return run.ok;
    }

    bool unmount() {
        if (mountPoint_.isEmpty()) return true;
        const ToolRun run = runTool(tool(QStringLiteral("fusermount")), {QStringLiteral("-u"), mountPoint_});
        if (!run.ok) {
            lastOutput_ = run.output;
            return false;
        }
        mountPoint_.clear();
        return true;
    }

    // The disk's bytes as they lie on it (the image), freed blocks included.
    QByteArray rawBytes() const {
        QFile file(kind_ == Kind::fat || kind_ == Kind::exfat ? image() : QString());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

  private:
    static QString tool(const QString &name) {
        QString found = QStandardPaths::findExecutable(name);
        if (found.isEmpty())
            found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        return found.isEmpty() ? name : found;
    }
    void detach() {
        if (!loop_.isEmpty()) runTool(tool(QStringLiteral("losetup")), {QStringLiteral("-d"), loop_});
        loop_.clear();
    }

    Kind kind_;
    QString root_;
    QString mountPoint_;
    QString loop_;
    QString lastOutput_;
    bool created_ = false;
    int names_ = 0;
};

} // namespace tessaron::test
