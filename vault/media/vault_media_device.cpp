#include "vault/media/vault_media_device.h"

#include "vault/store/secret_bytes.h"
#include "vault/store/vault_store.h"

#include <cstring>

namespace tessaron::vault {

VaultMediaDevice::VaultMediaDevice(std::shared_ptr<VaultStore> store, const QUuid &session, const QUuid &record,
                                   qint64 byteCount, QObject *parent)
    : QIODevice(parent), store_(std::move(store)), session_(session), record_(record), byteCount_(byteCount) {
    setOpenMode(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

VaultMediaDevice::~VaultMediaDevice() {
    dropCache();
}

void VaultMediaDevice::dropCache() {
    if (!cache_.isEmpty()) vault::wipe(cache_.data(), std::size_t(cache_.size()));
    cache_.clear();
    cacheOffset_ = -1;
}

void VaultMediaDevice::close() {
    const QMutexLocker lock(&mutex_);
    dropCache();
    QIODevice::close();
}

qint64 VaultMediaDevice::readData(char *data, qint64 maxSize) {
    const QMutexLocker lock(&mutex_);
    qint64 at = pos();
    if (at >= byteCount_) return maxSize > 0 ? -1 : 0;
    const qint64 chunk = VaultStore::fileChunkBytes;
    qint64 done = 0;
    while (done < maxSize && at < byteCount_) {
        const qint64 start = at / chunk * chunk;
        if (cacheOffset_ != start) {
            dropCache();
            try {
                cache_ = store_->fileBytes(record_, start, std::min(chunk, byteCount_ - start), session_);
            } catch (const std::exception &e) {
                setErrorString(QString::fromUtf8(e.what()));
                return done > 0 ? done : -1;
            }
            cacheOffset_ = start;
        }
        const qint64 inChunk = at - start;
        const qint64 n = std::min(maxSize - done, qint64(cache_.size()) - inChunk);
        std::memcpy(data + done, cache_.constData() + inChunk, std::size_t(n));
        done += n;
        at += n;
    }
    return done;
}

} // namespace tessaron::vault
