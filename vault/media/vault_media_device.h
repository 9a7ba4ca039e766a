#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QMutex>
#include <QUuid>

#include <memory>

namespace tessaron::vault {

class VaultStore;

// A read-only, seekable device over one file record for media playback:
// every read decrypts at most one 1 MiB chunk in memory; plaintext never
// reaches the disk, and the cached chunk is wiped when replaced or closed.
// It stops working (reads fail) once the vault session it was opened with ends.
// The player reads it from its own thread.
class VaultMediaDevice : public QIODevice {
    Q_OBJECT

  public:
    VaultMediaDevice(std::shared_ptr<VaultStore> store, const QUuid &session, const QUuid &record, qint64 byteCount,
                     QObject *parent = nullptr);
    ~VaultMediaDevice() override;

    bool isSequential() const override { return false; }
    qint64 size() const override { return byteCount_; }
    void close() override;

  protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

  private:
    void dropCache();

    std::shared_ptr<VaultStore> store_;
    QUuid session_;
    QUuid record_;
    qint64 byteCount_;
    qint64 cacheOffset_ = -1;
    QByteArray cache_;
    QMutex mutex_;
};

} // namespace tessaron::vault
