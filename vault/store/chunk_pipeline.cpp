#include "vault/store/chunk_pipeline.h"

#include "vault/store/vault_error.h"
#include "vault/store/vault_store.h"

#include <QByteArray>

#include <sys/mman.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <utility>

namespace tessaron::vault::chunk_pipeline {

namespace {

[[noreturn]] void fail(VaultError::Kind kind, const char *what) {
    throw VaultError(kind, QString::fromLatin1(what));
}

std::size_t roundUp(std::size_t n) {
    return (n + kAlignment - 1) & ~(kAlignment - 1);
}

bool setDirect(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

// Zeroing that the compiler keeps, at memset's speed: OPENSSL_cleanse stores
// eight bytes at a time, which costs a sixth of a chunk's cipher.
void wipe(void *data, std::size_t size) noexcept {
    if (size) ::explicit_bzero(data, size);
}

} // namespace

AlignedBuffer::AlignedBuffer(std::size_t size, bool secret) : size_(roundUp(size)) {
    if (size_ == 0) return;
    data_ = static_cast<unsigned char *>(std::aligned_alloc(kAlignment, size_));
    if (!data_) throw std::bad_alloc();
    std::memset(data_, 0, size_);
    // Locking can fail under RLIMIT_MEMLOCK; the bytes are still zeroed.
    if (secret) locked_ = ::mlock(data_, size_) == 0;
}

AlignedBuffer::~AlignedBuffer() {
    release();
}

AlignedBuffer::AlignedBuffer(AlignedBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

AlignedBuffer &AlignedBuffer::operator=(AlignedBuffer &&other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

void AlignedBuffer::wipe() noexcept {
    if (data_) chunk_pipeline::wipe(data_, size_);
}

void AlignedBuffer::release() noexcept {
    if (!data_) return;
    wipe();
    if (locked_) ::munlock(data_, size_);
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    locked_ = false;
}

BlockReader::BlockReader(int descriptor, bool directAllowed) : fd_(descriptor) {
    if (!directAllowed) return;
    // A descriptor of its own for reads around the cache: the caller's stays as it is.
    const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(descriptor);
    direct_ = ::open(self.constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
}

BlockReader::~BlockReader() {
    if (direct_ >= 0) ::close(direct_);
}

std::span<const unsigned char> BlockReader::read(qint64 offset, std::size_t count, std::span<unsigned char> slot,
                                                 const std::stop_token &stop) const {
    const qint64 start = offset & ~qint64(kAlignment - 1);
    const std::size_t lead = std::size_t(offset - start);
    const std::size_t wanted = lead + count;
    const std::size_t asked = roundUp(wanted);
    if (asked > slot.size()) fail(VaultError::invalid, "chunk larger than its slot");
    if (stop.stop_requested()) throw VaultCancelled();
    std::size_t done = 0;
    // What the page cache holds already, without waiting for the disk.
    for (;;) {
        struct iovec io {
            slot.data(), asked
        };
        const ssize_t n = ::preadv2(fd_, &io, 1, off_t(start), RWF_NOWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) done = std::size_t(n);
        break;
    }
    while (done < wanted) {
        if (stop.stop_requested()) throw VaultCancelled();
        const bool around = direct_ >= 0 && directWorks_ && done % kAlignment == 0;
        const ssize_t n = around ? ::pread(direct_, slot.data() + done, asked - done, off_t(start + qint64(done)))
                                 : ::pread(fd_, slot.data() + done, wanted - done, off_t(start + qint64(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && around) {
            // The file system takes no direct reads after all.
            directWorks_ = false;
            continue;
        }
        if (n <= 0) {
            wipe(slot.data(), slot.size());
            fail(VaultError::io, "read");
        }
        done += std::size_t(n);
    }
    return slot.subspan(lead, count);
}

Prefetcher::Prefetcher(qint64 count, std::size_t slotBytes, bool secret, Fill fill)
    : count_(count), fill_(std::move(fill)), secret_(secret) {
    // A small file needs no more slots or readers than it has chunks.
    const int slotCount = int(std::clamp<qint64>(count, 1, kSlots));
    slots_.reserve(std::size_t(slotCount));
    for (int i = 0; i < slotCount; ++i) slots_.push_back(Slot{AlignedBuffer(slotBytes, secret), {}, -1});
    for (int i = 0; i < std::min(slotCount, kReaders); ++i) threads_.emplace_back([this] { run(); });
}

Prefetcher::~Prefetcher() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void Prefetcher::run() {
    for (;;) {
        qint64 p;
        {
            std::unique_lock guard(mutex_);
            // A slot is free once the caller has moved past the chunk in it.
            changed_.wait(guard, [&] {
                return stopping_ || failure_ || claimed_ >= count_ || claimed_ - released_ < qint64(slots_.size());
            });
            if (stopping_ || failure_ || claimed_ >= count_) return;
            p = claimed_++;
        }
        Slot &slot = slots_[std::size_t(p % qint64(slots_.size()))];
        std::span<const unsigned char> chunk;
        try {
            chunk = fill_(p, std::span<unsigned char>(slot.buffer.data(), slot.buffer.size()));
        } catch (...) {
            std::lock_guard guard(mutex_);
            if (!failure_ || p < failedAt_) {
                failure_ = std::current_exception();
                failedAt_ = p;
            }
            changed_.notify_all();
            return;
        }
        {
            std::lock_guard guard(mutex_);
            slot.chunk = chunk;
            slot.index = p;
        }
        changed_.notify_all();
    }
}

std::span<const unsigned char> Prefetcher::next() {
    const qint64 ring = qint64(slots_.size());
    // Only this thread moves `released_`, and the readers leave the slot of
    // the chunk it holds alone until it does.
    const qint64 c = released_ + (holding_ ? 1 : 0);
    if (c >= count_) fail(VaultError::invalid, "read past the last chunk");
    if (holding_) {
        // Plaintext of the chunk just used leaves memory before the slot is refilled.
        const auto previous = slots_[std::size_t((c - 1) % ring)].chunk;
        if (secret_) wipe(const_cast<unsigned char *>(previous.data()), previous.size());
    }
    Slot &slot = slots_[std::size_t(c % ring)];
    std::unique_lock guard(mutex_);
    released_ = c;
    holding_ = false;
    changed_.notify_all();
    // A later chunk's failure waits until this one is in (or failed itself).
    changed_.wait(guard, [&] { return slot.index == c || (failure_ && failedAt_ <= c); });
    if (slot.index != c) std::rethrow_exception(failure_);
    holding_ = true;
    return slot.chunk;
}

Appender::Appender(int descriptor, std::size_t chunkBytes, bool secret, std::stop_token stop, qint64 expectedBytes,
                   Cache cache, bool directAllowed)
    : fd_(descriptor), chunkBytes_(chunkBytes), secret_(secret), stop_(std::move(stop)), cache_(cache) {
    // A small file needs no more slots or writers than it has chunks.
    const qint64 chunks = expectedBytes < 0 ? kSlots : (expectedBytes + qint64(chunkBytes_) - 1) / qint64(chunkBytes_);
    const int slotCount = int(std::clamp<qint64>(chunks, 1, kSlots));
    slots_.reserve(std::size_t(slotCount));
    for (int i = 0; i < slotCount; ++i)
        slots_.push_back(Slot{AlignedBuffer(kAlignment + chunkBytes_, secret), 0, 0, 0});
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) fail(VaultError::io, "seek");
    start_ = qint64(position);
    direct_ = directAllowed && cache_ == Cache::around && start_ % qint64(kAlignment) == 0 && setDirect(fd_, true);
    // Allocated blocks make every write an overwrite, which the file system
    // runs side by side; without them each write extends the file, one at a
    // time. A full disk still shows at the write, so this is only a hint.
    if (expectedBytes > 0 && ::fallocate(fd_, 0, off_t(start_), off_t(expectedBytes)) == 0)
        preallocated_ = start_ + expectedBytes;
    for (int i = 0; i < std::min(slotCount, kWriters); ++i) threads_.emplace_back([this] { run(); });
}

Appender::~Appender() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_) t.join();
    if (direct_) setDirect(fd_, false);
}

bool Appender::direct() const {
    return wentDirect_;
}

unsigned char *Appender::acquire() {
    Slot &slot = slots_[std::size_t(chunks_ % ring())];
    {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return failure_ || !slot.busy; });
        if (failure_) std::rethrow_exception(failure_);
        slot.busy = true;
    }
    holding_ = true;
    // The previous chunk was written up to the boundary before its end; the
    // rest goes in front of this one, so this write starts on the boundary too.
    slot.lead = std::size_t(bytes_ % qint64(kAlignment));
    slot.offset = start_ + bytes_ - qint64(slot.lead);
    if (slot.lead) {
        Slot &previous = slots_[std::size_t((chunks_ - 1) % ring())];
        unsigned char *end = previous.buffer.data() + previous.length - slot.lead;
        // With a single slot the bytes move to the front of the same buffer.
        std::memmove(slot.buffer.data(), end, slot.lead);
        // The writer of the previous chunk stops before these bytes.
        if (secret_ && &previous != &slot) wipe(end, slot.lead);
    }
    return slot.buffer.data() + slot.lead;
}

void Appender::submit(std::size_t size) {
    if (!holding_ || size > chunkBytes_) fail(VaultError::invalid, "chunk not acquired");
    const qint64 index = chunks_;
    Slot &slot = slots_[std::size_t(index % ring())];
    slot.length = slot.lead + size;
    holding_ = false;
    ++chunks_;
    bytes_ += qint64(size);
    {
        std::lock_guard guard(mutex_);
        if (slot.length < kAlignment) {
            // Nothing whole to write yet: the bytes move on with the next chunk.
            slot.busy = false;
            return;
        }
        queue_.push_back(index);
    }
    changed_.notify_all();
}

void Appender::finish() {
    {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return failure_ || (queue_.empty() && writing_ == 0); });
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
    if (failure_) std::rethrow_exception(failure_);
    // The end of the file, off the boundary, and whatever the caller writes
    // next go through the cache.
    if (direct_) setDirect(fd_, false);
    direct_ = false;
    if (chunks_ > 0) {
        Slot &last = slots_[std::size_t((chunks_ - 1) % ring())];
        const std::size_t tail = std::size_t(bytes_ % qint64(kAlignment));
        if (tail) {
            unsigned char *end = last.buffer.data() + last.length - tail;
            writeAt(end, tail, start_ + bytes_ - qint64(tail));
            if (secret_) wipe(end, tail);
        }
    }
    if (preallocated_ > start_ + bytes_ && ::ftruncate(fd_, off_t(start_ + bytes_)) != 0)
        fail(VaultError::io, "truncate");
    if (::lseek(fd_, off_t(start_ + bytes_), SEEK_SET) < 0) fail(VaultError::io, "seek");
}

void Appender::setFailure(std::exception_ptr failure) {
    {
        std::lock_guard guard(mutex_);
        if (!failure_) failure_ = std::move(failure);
    }
    changed_.notify_all();
}

void Appender::run() {
    for (;;) {
        qint64 index;
        {
            std::unique_lock guard(mutex_);
            changed_.wait(guard, [&] { return stopping_ || failure_ || !queue_.empty(); });
            if (stopping_ || failure_) return;
            index = queue_.front();
            queue_.erase(queue_.begin());
            ++writing_;
        }
        Slot &slot = slots_[std::size_t(index % ring())];
        // Whole blocks only; the rest goes with the next chunk or at the end.
        const std::size_t whole = slot.length & ~(kAlignment - 1);
        try {
            writeAt(slot.buffer.data(), whole, slot.offset);
        } catch (...) {
            {
                std::lock_guard guard(mutex_);
                --writing_;
            }
            setFailure(std::current_exception());
            return;
        }
        // Through the cache, the disk starts on each chunk at once, so the
        // caller's sync finds little left to do; a failure shows there.
        if (cache_ == Cache::through && whole)
            ::sync_file_range(fd_, off_t(slot.offset), off_t(whole), SYNC_FILE_RANGE_WRITE);
        if (secret_) wipe(slot.buffer.data(), whole);
        {
            std::lock_guard guard(mutex_);
            if (direct_ && whole) wentDirect_ = true;
            --writing_;
            slot.busy = false;
        }
        changed_.notify_all();
    }
}

void Appender::writeAt(const unsigned char *data, std::size_t size, qint64 offset) {
    std::size_t done = 0;
    bool retried = false;
    while (done < size) {
        if (stop_.stop_requested()) throw VaultCancelled();
        const ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(offset + qint64(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && !retried) {
            // The file system takes no direct writes after all (or another
            // writer found so meanwhile): the rest goes through the cache.
            std::lock_guard guard(mutex_);
            if (direct_) setDirect(fd_, false);
            direct_ = false;
            retried = true;
            continue;
        }
        if (n <= 0) throw VaultError(VaultError::io, QStringLiteral("write"), n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
}

} // namespace tessaron::vault::chunk_pipeline
