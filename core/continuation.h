#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaron::core {

namespace detail {
template <typename X> struct FutureValue;
template <typename X> struct FutureValue<QFuture<X>> { using type = X; };

// The object continuations are delivered through: the application object for
// owners on its thread (it outlives every owner there), the owner elsewhere.
QObject *continuationAnchor(QObject *owner);

template <typename R> void dropContinuation(QPromise<R> &promise) {
    promise.future().cancel();
    promise.finish();
}

// Hands the outcome of a finished future on to `promise`: its value, its
// exception or its cancellation.
template <typename R> void settleContinuation(QPromise<R> &promise, QFuture<R> done) {
    try {
        done.waitForFinished(); // rethrows what the continuation threw or passed on
    } catch (...) {
        promise.setException(std::current_exception());
        promise.finish();
        return;
    }
    if (done.isCanceled()) {
        dropContinuation(promise);
        return;
    }
    if constexpr (!std::is_void_v<R>) {
        if (done.resultCount() > 0) promise.addResult(done.takeResult());
    }
    promise.finish();
}

// Whether `finished` was cancelled with no exception: Qt counts a failure as
// cancelled too.
template <typename T> bool plainlyCancelled(QFuture<T> finished) {
    try {
        finished.waitForFinished();
    } catch (...) {
        // A failure, not a cancellation: the exception stays with the
        // future, whose holder handles it.
        return false;
    }
    return finished.isCanceled();
}

// Ends `local` with the outcome of `finished`: its results, its exception or
// its cancellation.
template <typename T> void passOutcome(QPromise<T> &local, QFuture<T> finished) {
    try {
        finished.waitForFinished();
    } catch (...) {
        local.setException(std::current_exception());
        local.finish();
        return;
    }
    if (finished.isCanceled()) {
        local.future().cancel();
        local.finish();
        return;
    }
    if constexpr (!std::is_void_v<T>) {
        if constexpr (std::is_copy_constructible_v<T>) {
            for (int i = 0; i < finished.resultCount(); ++i) local.addResult(finished.resultAt(i), i);
        } else if (finished.resultCount() > 0) {
            local.addResult(finished.takeResult());
        }
    }
    local.finish();
}

// Calls `handle` with `future` once it has finished, on `anchor`'s thread
// (at once when it has already finished there). No continuation is attached
// to the future itself: Qt 6.4 keeps a continuation after running it, and
// one attached while the future ends on another thread runs there a second
// time, its promise already moved out (a crash in reportStarted on that
// thread). A watcher learns of the end under the future's own lock.
template <typename T, typename H> void whenFinished(QFuture<T> future, QObject *anchor, H &&handle) {
    auto arm = [future, handle = std::forward<H>(handle)](QObject *anchor) mutable {
        if (future.isFinished()) {
            handle(future);
            return;
        }
        auto *watcher = new QFutureWatcher<T>(anchor);
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                         [watcher, handle = std::move(handle)]() mutable {
                             watcher->deleteLater();
                             handle(watcher->future());
                         });
        watcher->setFuture(future);
    };
    if (QThread::currentThread() == anchor->thread()) {
        arm(anchor);
        return;
    }
    // The watcher lives on the anchor's thread; dropped with the anchor.
    QMetaObject::invokeMethod(
        anchor, [arm = std::move(arm), anchor]() mutable { arm(anchor); }, Qt::QueuedConnection);
}

// Runs `attach` (a continuation of Qt's) on a future of our own that ends
// here with the outcome of `parent`: attached before that future can end, it
// runs once, at once, with Qt's own handling of values, exceptions and
// cancellation.
template <typename T, typename R, typename A> void settleThrough(QPromise<R> &promise, QFuture<T> parent, A &&attach) {
    QPromise<T> local;
    local.start();
    QFuture<R> done = std::forward<A>(attach)(local.future());
    passOutcome(local, parent);
    settleContinuation(promise, done);
}
} // namespace detail

// `future.then(owner, fn)` for owners that may be destroyed before the future
// finishes. Qt delivers through the owner itself and asserts (Debug) when it
// is gone; here the continuation goes through an object that outlives the
// owner and is dropped, its future cancelled, when the owner went away
// meanwhile. Otherwise it behaves as Qt's: `fn` runs on the owner's thread
// (at once when the future is already finished there), takes the value or the
// QFuture, and exceptions and cancellation pass on to the returned future.
template <typename T, typename F> auto then(QFuture<T> future, QObject *owner, F &&fn) {
    using Out = decltype(future.then(QtFuture::Launch::Sync, std::forward<F>(fn)));
    using R = typename detail::FutureValue<Out>::type;
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    Out result = promise->future();
    QObject *anchor = detail::continuationAnchor(owner);
    if (!anchor) {
        detail::dropContinuation(*promise);
        return result;
    }
    QPointer<QObject> guard(owner);
    detail::whenFinished(std::move(future), anchor,
                         [guard, promise, fn = std::forward<F>(fn)](QFuture<T> parent) mutable {
                             if (!guard) {
                                 detail::dropContinuation(*promise);
                                 return;
                             }
                             detail::settleThrough(*promise, parent, [&fn](QFuture<T> local) {
                                 return local.then(QtFuture::Launch::Sync, std::move(fn));
                             });
                         });
    return result;
}

// `future.onFailed(owner, fn)` on the same terms: dropped, its future
// cancelled, when the owner is gone by the time the future ends.
template <typename T, typename F> QFuture<T> onFailed(QFuture<T> future, QObject *owner, F &&fn) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> result = promise->future();
    QObject *anchor = detail::continuationAnchor(owner);
    if (!anchor) {
        detail::dropContinuation(*promise);
        return result;
    }
    QPointer<QObject> guard(owner);
    detail::whenFinished(
        std::move(future), anchor, [guard, promise, fn = std::forward<F>(fn)](QFuture<T> parent) mutable {
            // A cancelled future has no value to pass on, nor a failure to handle.
            if (!guard || detail::plainlyCancelled(parent)) {
                detail::dropContinuation(*promise);
                return;
            }
            detail::settleThrough(*promise, parent, [&fn](QFuture<T> local) { return local.onFailed(std::move(fn)); });
        });
    return result;
}

// `future.onCanceled(owner, fn)` on the same terms.
template <typename T, typename F> QFuture<T> onCanceled(QFuture<T> future, QObject *owner, F &&fn) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> result = promise->future();
    QObject *anchor = detail::continuationAnchor(owner);
    if (!anchor) {
        detail::dropContinuation(*promise);
        return result;
    }
    QPointer<QObject> guard(owner);
    detail::whenFinished(std::move(future), anchor,
                         [guard, promise, fn = std::forward<F>(fn)](QFuture<T> parent) mutable {
                             if (!guard) {
                                 detail::dropContinuation(*promise);
                                 return;
                             }
                             detail::settleThrough(*promise, parent,
                                                   [&fn](QFuture<T> local) { return local.onCanceled(std::move(fn)); });
                         });
    return result;
}

// The same steps written after the future, so chains read in order:
//   load() | core::then(this, show) | core::onFailed(this, report);
template <typename F> struct ThenStep {
    QObject *owner;
    F fn;
};
template <typename F> struct OnFailedStep {
    QObject *owner;
    F fn;
};
template <typename F> struct OnCanceledStep {
    QObject *owner;
    F fn;
};
template <typename F> ThenStep<std::decay_t<F>> then(QObject *owner, F &&fn) {
    return {owner, std::forward<F>(fn)};
}
template <typename F> OnFailedStep<std::decay_t<F>> onFailed(QObject *owner, F &&fn) {
    return {owner, std::forward<F>(fn)};
}
template <typename F> OnCanceledStep<std::decay_t<F>> onCanceled(QObject *owner, F &&fn) {
    return {owner, std::forward<F>(fn)};
}
template <typename T, typename F> auto operator|(QFuture<T> future, ThenStep<F> step) {
    return then(std::move(future), step.owner, std::move(step.fn));
}
template <typename T, typename F> QFuture<T> operator|(QFuture<T> future, OnFailedStep<F> step) {
    return onFailed(std::move(future), step.owner, std::move(step.fn));
}
template <typename T, typename F> QFuture<T> operator|(QFuture<T> future, OnCanceledStep<F> step) {
    return onCanceled(std::move(future), step.owner, std::move(step.fn));
}

// One future several parties wait for. Qt keeps a single continuation per
// future (and per copy of it): a second `then` replaces the first, which then
// never runs. Here one continuation feeds every waiter a future of its own,
// with the value, the exception or the cancellation.
template <typename T> class SharedFuture {
  public:
    explicit SharedFuture(QFuture<T> source) : state_(std::make_shared<State>()) {
        std::shared_ptr<State> state = state_;
        source.then(QtFuture::Launch::Sync, [state](QFuture<T> done) { state->settle(done); })
            .onCanceled([state, source] { state->settle(source); });
    }

    // A future of its own for each call, finished when the source is.
    QFuture<T> wait() const {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        QFuture<T> result = promise->future();
        std::unique_lock lock(state_->mutex);
        if (!state_->done) {
            state_->waiting.push_back(std::move(promise));
            return result;
        }
        const QFuture<T> outcome = state_->outcome;
        lock.unlock();
        pass(*promise, outcome);
        return result;
    }

    bool isFinished() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

  private:
    struct State {
        std::mutex mutex;
        bool done = false;
        QFuture<T> outcome;
        std::vector<std::shared_ptr<QPromise<T>>> waiting;

        void settle(const QFuture<T> &finished) {
            std::vector<std::shared_ptr<QPromise<T>>> ready;
            {
                std::lock_guard lock(mutex);
                if (done) return;
                done = true;
                outcome = finished;
                ready.swap(waiting);
            }
            for (const auto &promise : ready) pass(*promise, finished);
        }
    };

    static void pass(QPromise<T> &promise, QFuture<T> finished) {
        try {
            finished.waitForFinished(); // rethrows the source's exception
        } catch (...) {
            promise.setException(std::current_exception());
            promise.finish();
            return;
        }
        // Qt counts a failure as cancelled too: only a plain cancellation gets here.
        if (finished.isCanceled()) {
            detail::dropContinuation(promise);
            return;
        }
        if constexpr (!std::is_void_v<T>) {
            if (finished.resultCount() > 0) promise.addResult(finished.result());
        }
        promise.finish();
    }

    std::shared_ptr<State> state_;
};

// Work run by QtConcurrent reports an exception of a foreign type wrapped in
// QUnhandledException; this gives the original, or `error` when not wrapped.
std::exception_ptr unwrappedException(std::exception_ptr error);

} // namespace tessaron::core
