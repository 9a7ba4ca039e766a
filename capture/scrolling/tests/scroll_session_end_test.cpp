// A scrolling capture ended at every stage of its life, as the user ends it
// (Done, Cancel, the panel's close box, a new capture) or as it ends itself
// at the foot of the content, while its joins run on the stitcher's thread
// and their answers wait on the main one: the session goes, nothing shows
// after a cancel, and a finished capture shows its image once.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include "capture/scrolling/scrolling_session.h"
#include "capture/scrolling/tests/drawn_text.h"
#include "platform/screen_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 120;
constexpr int kPerClick = 30;

// A page under the region, moved by the wheel kPerClick rows a click; it
// counts the frames taken of it and acts on the ones a case names.
class PageUnderRegion : public platform::WindowlessScreenSource {
  public:
    explicit PageUnderRegion(int pageHeight)
        : page_(drawn::stripedRows(kWidth, pageHeight, 24, [](int row) {
              return QStringLiteral("%1 %2 %3").arg(row).arg(drawn::kWords[row % 16]).arg(drawn::kWords[row * 7 % 16]);
          })) {}
    bool available() const override { return true; }
    bool offers(platform::ScreenCapability capability) const override {
        return capability == platform::ScreenCapability::scrollAutomatically;
    }
    QImage grab(const QRect &rect) override {
        ++grabs;
        QImage view = page_.copy(QRect(0, top_, rect.width(), rect.height()));
        if (const auto act = onGrab.find(grabs); act != onGrab.end()) act->second();
        return view;
    }
    bool scrollDown(const QPoint &, int clicks, const std::optional<QPoint> &, Qt::KeyboardModifiers) override {
        top_ = std::clamp(top_ + clicks * kPerClick, 0, page_.height() - kHeight);
        return true;
    }
    int grabs = 0;
    std::map<int, std::function<void()>> onGrab;

  private:
    QImage page_;
    int top_ = 0;
};

bool spinUntil(const std::function<bool()> &done, int ms = 30'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Outside an event loop's exec() what was deleted later goes only when asked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// How a case ends the capture.
enum class Ending {
    cancel,       // the Cancel button, Esc
    closePanel,   // the panel's close box
    newCapture,   // another capture started meanwhile
    finish,       // Done, the image built and shown
    finishUndone, // Done, then Cancel while the image is made
    finishTwice,  // Done pressed again while the image is made
};

const char *name(Ending ending) {
    switch (ending) {
    case Ending::cancel:
        return "cancel";
    case Ending::closePanel:
        return "close the panel";
    case Ending::newCapture:
        return "a new capture";
    case Ending::finish:
        return "finish";
    case Ending::finishUndone:
        return "finish, then cancel";
    case Ending::finishTwice:
        return "finish twice";
    }
    return "";
}

bool finishes(Ending ending) {
    return ending == Ending::finish || ending == Ending::finishUndone || ending == Ending::finishTwice;
}

// When: as the capture opens (before any frame), with the n-th frame's join
// on its way (the end queued behind the frame), or inside the taking of it.
struct Moment {
    int frame = 0; // 0: right after the start
    bool inside = false;
};

struct Outcome {
    int shown = 0;
    bool finishing = false; // Done was taken: something had joined
    bool gone = false;
    bool replacementGone = true;
};

Outcome run(bool automatic, Ending ending, Moment moment, int pageHeight, bool atTheFoot = false,
            int closingFrame = 1) {
    PageUnderRegion page(pageHeight);
    Outcome outcome;
    ScrollingSession::Services services{page};
    services.showResult = [&](const QImage &image, const std::optional<QString> &) {
        EXPECT_FALSE(image.isNull());
        ++outcome.shown;
    };
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect region(40, 40, kWidth, kHeight);
    QPointer<ScrollingSession> session =
        ScrollingSession::start(services, screen, region, std::nullopt, std::nullopt, automatic);
    QPointer<ScrollingSession> replacement;
    const auto end = [&] {
        if (!session) return;
        switch (ending) {
        case Ending::cancel:
            session->cancel();
            break;
        case Ending::closePanel:
            if (QWidget *panel = session->panel()) panel->close();
            break;
        case Ending::newCapture:
            replacement = ScrollingSession::start({page}, screen, region, std::nullopt, std::nullopt, automatic);
            EXPECT_TRUE(session.isNull() || session->ending());
            break;
        case Ending::finish:
        case Ending::finishUndone:
        case Ending::finishTwice: {
            // The closing frames come next: the second act comes as one of
            // them is taken, before its join has answered. Set first: Done
            // may take them at once, their joins already through.
            const int at = page.grabs + closingFrame;
            if (ending == Ending::finishUndone)
                page.onGrab[at] = [&] {
                    if (session) session->cancel();
                };
            if (ending == Ending::finishTwice)
                page.onGrab[at] = [&] {
                    if (session) session->finish();
                };
            session->finish();
            outcome.finishing = session && (session->finishing() || session->ending());
            // Nothing joined yet: no image to make, and no second act.
            if (!outcome.finishing) page.onGrab.erase(at);
            break;
        }
        }
    };
    if (atTheFoot) {
        // As the bench does: the capture stops itself at the content's foot, then ends.
        EXPECT_TRUE(spinUntil([&] { return !session || session->paused(); }));
        end();
    } else if (moment.frame == 0) {
        end();
    } else {
        page.onGrab[moment.frame] = [&] {
            if (moment.inside)
                end();
            else
                QTimer::singleShot(0, end);
        };
    }
    // A capture that the case left running (finish before any join) is cancelled.
    EXPECT_TRUE(spinUntil([&] {
        if (session && !session->ending() && !session->finishing() && page.grabs > moment.frame + 3) session->cancel();
        return session.isNull();
    })) << "the session is still there after "
        << page.grabs << " frames";
    if (replacement) {
        replacement->cancel();
        outcome.replacementGone = spinUntil([&] { return replacement.isNull(); });
    }
    // Whatever was still queued for it has had its turn.
    spinUntil([] { return false; }, 50);
    outcome.gone = session.isNull();
    EXPECT_EQ(ScrollingSession::active(), nullptr);
    return outcome;
}

// Every ending at every moment, in one mode.
void endAtEveryStage(bool automatic) {
    const std::vector<Moment> moments = {{0, false}, {1, false}, {1, true}, {2, false}, {4, false}};
    for (const Ending ending : {Ending::cancel, Ending::closePanel, Ending::newCapture, Ending::finish,
                                Ending::finishUndone, Ending::finishTwice})
        for (const Moment moment : moments)
            for (const int closingFrame : ending == Ending::finishUndone || ending == Ending::finishTwice
                                              ? std::vector<int>{1, 2}
                                              : std::vector<int>{1}) {
                SCOPED_TRACE(std::string(name(ending)) + " at frame " + std::to_string(moment.frame) +
                             (moment.inside ? " (inside its taking)" : "") +
                             (finishes(ending) ? ", second act at closing frame " + std::to_string(closingFrame)
                                               : std::string()));
                const Outcome outcome = run(automatic, ending, moment, 2000, false, closingFrame);
                EXPECT_TRUE(outcome.gone);
                EXPECT_TRUE(outcome.replacementGone);
                // Done before the first join makes nothing; Done undone shows nothing.
                const bool shows = (ending == Ending::finish || ending == Ending::finishTwice) && outcome.finishing;
                EXPECT_EQ(outcome.shown, shows ? 1 : 0);
            }
}

TEST(ScrollSessionEnd, AnAutomaticCaptureEndedAtEveryStageGoesAndShowsAtMostItsOneImage) {
    endAtEveryStage(true);
}

TEST(ScrollSessionEnd, AManualCaptureEndedAtEveryStageGoesAndShowsAtMostItsOneImage) {
    endAtEveryStage(false);
}

// The bench's way: an automatic capture stops at the foot of a short page,
// and is then cancelled or finished.
TEST(ScrollSessionEnd, StoppedAtTheFootThenEndedTheSessionGoes) {
    for (const Ending ending : {Ending::cancel, Ending::finish}) {
        SCOPED_TRACE(name(ending));
        const Outcome outcome = run(true, ending, {}, 3 * kHeight, true);
        EXPECT_TRUE(outcome.gone);
        EXPECT_TRUE(outcome.replacementGone);
        EXPECT_EQ(outcome.shown, ending == Ending::finish ? 1 : 0);
    }
}

} // namespace
} // namespace tessaron
