#include "vault/store/chunk_pipeline.h"

#include "vault/store/vault_error.h"
#include "vault/store/vault_store.h"

#include <sys/mman.h>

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

std::atomic<bool> gDirectAllowed{true};

bool setDirect(int fd, bool on) {
    if (on && !gDirectAllowed) return false;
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

void setDirectAllowed(bool allowed) {
    gDirectAllowed = allowed;
}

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

std::span<const unsigned char> readAt(int fd, qint64 offset, std::size_t count, std::span<unsigned char> slot,
                                           bool &direct, const std::stop_token &stop) {
    const qint64 start = direct ? offset & ~qint64(kAlignment - 1) : offset;
    const std::size_t lead = std::size_t(offset - start);
    const std::size_t wanted = lead + count;
    const std::size_t asked = direct ? roundUp(wanted) : wanted;
    if (asked > slot.size()) fail(VaultError::invalid, "chunk larger than its slot");
    std::size_t done = 0;
    while (done < wanted) {
        if (stop.stop_requested()) throw VaultCancelled();
        const ssize_t n = ::pread(fd, slot.data() + done, asked - done, off_t(start + qint64(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EINVAL || errno == EAGAIN) && direct) {
            // The file system refuses direct reads after all: read through the cache.
            direct = false;
            setDirect(fd, false);
            return readAt(fd, offset, count, slot, direct, stop);
        }
        if (n <= 0) {
            wipe(slot.data(), slot.size());
            fail(VaultError::io, "read");
        }
        done += std::size_t(n);
        // A short direct read ends the file or leaves the boundary.
        if (direct && done < wanted && done % kAlignment != 0) {
            direct = false;
            setDirect(fd, false);
        }
    }
    return slot.subspan(lead, count);
}

bool tryDirect(int fd) {
    return setDirect(fd, true);
}

Prefetcher::Prefetcher(qint64 count, std::size_t slotBytes, bool secret, Fill fill, int slotCount)
    : count_(count), fill_(std::move(fill)), filled_(std::size_t(slotCount)), secret_(secret) {
    slots_.reserve(std::size_t(slotCount));
    for (int i = 0; i < slotCount; ++i) slots_.emplace_back(slotBytes, secret);
    thread_ = std::thread([this] { run(); });
}

Prefetcher::~Prefetcher() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Prefetcher::run() {
    const qint64 ring = qint64(slots_.size());
    for (qint64 p = 0; p < count_; ++p) {
        {
            std::unique_lock guard(mutex_);
            // The caller still holds the chunk before the one it asks for next.
            changed_.wait(guard, [&] { return stopping_ || p - std::max<qint64>(consumed_ - 1, 0) < ring; });
            if (stopping_) return;
        }
        AlignedBuffer &slot = slots_[std::size_t(p % ring)];
        std::span<const unsigned char> chunk;
        try {
            chunk = fill_(p, std::span<unsigned char>(slot.data(), slot.size()));
        } catch (...) {
            std::lock_guard guard(mutex_);
            failure_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        {
            std::lock_guard guard(mutex_);
            filled_[std::size_t(p % ring)] = chunk;
            ++produced_;
        }
        changed_.notify_all();
    }
}

std::span<const unsigned char> Prefetcher::next() {
    const qint64 ring = qint64(slots_.size());
    // Only this thread moves `consumed_`, and the reader leaves the slot held
    // until it does.
    const qint64 c = consumed_;
    if (c >= count_) fail(VaultError::invalid, "read past the last chunk");
    // Plaintext of the chunk just used leaves memory before the slot is refilled.
    if (c > 0 && secret_) {
        const auto previous = filled_[std::size_t((c - 1) % ring)];
        wipe(const_cast<unsigned char *>(previous.data()), previous.size());
    }
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return produced_ > c || failure_; });
    if (produced_ <= c) std::rethrow_exception(failure_);
    ++consumed_;
    const auto chunk = filled_[std::size_t(c % ring)];
    guard.unlock();
    changed_.notify_all();
    return chunk;
}

Appender::Appender(int descriptor, std::size_t chunkBytes, bool secret, std::stop_token stop, int slotCount)
    : fd_(descriptor), chunkBytes_(chunkBytes), secret_(secret), stop_(std::move(stop)),
      carry_(kAlignment, secret) {
    slots_.reserve(std::size_t(slotCount));
    for (int i = 0; i < slotCount; ++i) slots_.push_back(Slot{AlignedBuffer(kAlignment + chunkBytes_, secret), 0, 0});
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) fail(VaultError::io, "seek");
    offset_ = qint64(position);
    direct_ = offset_ % qint64(kAlignment) == 0 && setDirect(fd_, true);
    thread_ = std::thread([this] { run(); });
}

Appender::~Appender() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (direct_) setDirect(fd_, false);
}

bool Appender::direct() const {
    std::lock_guard guard(mutex_);
    return direct_;
}

unsigned char *Appender::acquire() {
    const qint64 ring = qint64(slots_.size());
    std::unique_lock guard(mutex_);
    if (finishing_) fail(VaultError::invalid, "appender finished");
    changed_.wait(guard, [&] { return failure_ || submitted_ - written_ < ring; });
    if (failure_) std::rethrow_exception(failure_);
    Slot &slot = slots_[std::size_t(submitted_ % ring)];
    // The chunk goes right after the bytes the writer will carry over from
    // the chunks before, so that both together start on the boundary.
    slot.lead = queuedTail_;
    slot.size = 0;
    acquired_ = submitted_ + 1;
    return slot.buffer.data() + slot.lead;
}

void Appender::submit(std::size_t size) {
    const qint64 ring = qint64(slots_.size());
    {
        std::lock_guard guard(mutex_);
        if (acquired_ != submitted_ + 1 || size > chunkBytes_) fail(VaultError::invalid, "chunk not acquired");
        slots_[std::size_t(submitted_ % ring)].size = size;
        queuedTail_ = (queuedTail_ + size) % kAlignment;
        ++submitted_;
    }
    changed_.notify_all();
}

void Appender::finish() {
    {
        std::unique_lock guard(mutex_);
        finishing_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return finished_ || failure_; });
    }
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    if (::lseek(fd_, off_t(offset_), SEEK_SET) < 0) fail(VaultError::io, "seek");
}

void Appender::run() {
    const qint64 ring = qint64(slots_.size());
    try {
        for (;;) {
            qint64 k;
            {
                std::unique_lock guard(mutex_);
                changed_.wait(guard, [&] { return stopping_ || finishing_ || written_ < submitted_; });
                if (stopping_) return;
                if (written_ == submitted_) break; // finishing, nothing left
                k = written_;
            }
            Slot &slot = slots_[std::size_t(k % ring)];
            writeSlot(slot);
            {
                std::lock_guard guard(mutex_);
                ++written_;
            }
            changed_.notify_all();
        }
        flushCarry();
        std::lock_guard guard(mutex_);
        finished_ = true;
    } catch (...) {
        std::lock_guard guard(mutex_);
        failure_ = std::current_exception();
    }
    changed_.notify_all();
}

void Appender::writeSlot(Slot &slot) {
    if (carried_ > slot.lead) flushCarry(); // only after a fall-back to the cache
    unsigned char *region = slot.buffer.data() + slot.lead - carried_;
    if (carried_) std::memcpy(region, carry_.data(), carried_);
    const std::size_t total = carried_ + slot.size;
    carried_ = 0;
    // Direct writes take whole blocks; the rest waits for the next chunk.
    const std::size_t aligned = direct_ ? total & ~(kAlignment - 1) : total;
    writeAt(region, aligned, offset_);
    offset_ += qint64(aligned);
    if (!direct_) {
        // Through the cache (from the start or after a fall-back): all of it now.
        writeAt(region + aligned, total - aligned, offset_);
        offset_ += qint64(total - aligned);
    } else {
        carried_ = total - aligned;
        if (carried_) std::memcpy(carry_.data(), region + aligned, carried_);
    }
    if (secret_) wipe(region, total);
}

void Appender::flushCarry() {
    if (!carried_) return;
    // The end of the file is not on the boundary: it goes through the cache.
    if (direct_) {
        setDirect(fd_, false);
        std::lock_guard guard(mutex_);
        direct_ = false;
    }
    writeAt(carry_.data(), carried_, offset_);
    offset_ += qint64(carried_);
    carried_ = 0;
    if (secret_) carry_.wipe();
}

void Appender::writeAt(const unsigned char *data, std::size_t size, qint64 offset) {
    std::size_t done = 0;
    while (done < size) {
        if (stop_.stop_requested()) throw VaultCancelled();
        const ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(offset + qint64(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && direct_) {
            // The file system takes no direct writes after all.
            setDirect(fd_, false);
            std::lock_guard guard(mutex_);
            direct_ = false;
            continue;
        }
        if (n <= 0) fail(VaultError::io, "write");
        done += std::size_t(n);
        if (direct_ && done < size && done % kAlignment != 0) {
            setDirect(fd_, false);
            std::lock_guard guard(mutex_);
            direct_ = false;
        }
    }
}

} // namespace tessaron::vault::chunk_pipeline
