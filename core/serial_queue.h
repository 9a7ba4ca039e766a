#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>

namespace tessaron::core {

// Runs submitted work one item at a time, in submission order, on a thread
// of its own. An "actor" keeps its state touched only from its queue.
class SerialQueue {
public:
    explicit SerialQueue(const QString &label);
    ~SerialQueue(); // waits for queued work

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const QString &label() const { return label_; }

    template <typename F>
    auto async(F &&work) -> QFuture<std::invoke_result_t<F>> {
        return QtConcurrent::run(&pool_, std::forward<F>(work));
    }

    // Runs `work` on the queue and waits for it (never call from the queue itself).
    template <typename F>
    auto sync(F &&work) -> std::invoke_result_t<F> {
        auto future = async(std::forward<F>(work));
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            future.waitForFinished();
        } else {
            return future.result();
        }
    }

    void waitForIdle();

private:
    QString label_;
    QThreadPool pool_;
};

// Posts `work` to the main (GUI) thread's event loop; runs it at once when
// already on the main thread and `runInlineOnMain` is set.
void runOnMainThread(std::function<void()> work, bool runInlineOnMain = false);
bool isMainThread();

} // namespace tessaron::core
