#pragma once

#include <QWidget>

class QVariantAnimation;

namespace tessaron {

// A small animated card of what the practice's capture step asks for: a
// cursor drags a dashed selection over placeholder lines of screen text,
// then the extract badge shows up. It reads no model and changes nothing
// outside itself; each run can be replayed. With reduced motion the first
// frame already shows the end.
class FirstRunPracticeDemo : public QWidget {
    Q_OBJECT
  public:
    explicit FirstRunPracticeDemo(bool reducedMotion = false, QWidget *parent = nullptr);

    // 0 before the selection, 1 selection drawn, 2 text extracted.
    int phase() const { return phase_; }
    int replayCount() const { return replay_; }
    // How far the selection and cursor have travelled, 0 to 1.
    double selection() const { return selection_; }

    // Starts the run again from the beginning.
    void replay();

  private:
    void run();
    void setPhase(int phase);

    bool reducedMotion_;
    int phase_ = 0;
    int replay_ = 0;
    double selection_ = 0;
    QWidget *canvas_;
    QVariantAnimation *grow_;
};

} // namespace tessaron
