#include "settings/onboarding/first_run_practice_demo.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "settings/onboarding/onboarding_label.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tessaron {

namespace {

constexpr QSize canvasSize(280, 168);
constexpr QPointF origin(10, 10);
constexpr QSizeF selectionEnd(258, 100);
constexpr QPointF cursorEnd(263, 105);

// The canvas draws from its owner's state; it holds none of its own.
class DemoCanvas : public QWidget {
  public:
    explicit DemoCanvas(const FirstRunPracticeDemo &demo, QWidget *parent) : QWidget(parent), demo_(demo) {
        setFixedSize(canvasSize);
        setAccessibleName(QString());
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        QPainterPath surface;
        surface.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(surface, palette().color(QPalette::Window));
        // The screen text.
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.22);
        for (int i = 0; i < 4; ++i) {
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(24, 24 + i * 17, i == 3 ? 150 : 220, 5), 2.5, 2.5);
            p.fillPath(capsule, line);
        }
        // The selection grows from a point while the cursor drags it.
        const double t = demo_.selection();
        const QSizeF size(1 + (selectionEnd.width() - 1) * t, 1 + (selectionEnd.height() - 1) * t);
        const QRectF selection(origin, size);
        QColor fill = accent;
        fill.setAlphaF(0.05);
        QPainterPath selectionPath;
        selectionPath.addRoundedRect(selection.adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
        p.fillPath(selectionPath, fill);
        QPen dashed(accent, 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        dashed.setDashPattern({5 / 1.5, 3 / 1.5});
        p.setPen(dashed);
        p.drawPath(selectionPath);
        // The cursor: an arrow in the accent colour.
        const QPointF tip = origin + (cursorEnd - origin) * t;
        QPainterPath arrow;
        arrow.moveTo(tip);
        arrow.lineTo(tip + QPointF(0, 17));
        arrow.lineTo(tip + QPointF(4.5, 13));
        arrow.lineTo(tip + QPointF(8, 19.5));
        arrow.lineTo(tip + QPointF(10.5, 18.5));
        arrow.lineTo(tip + QPointF(7, 12));
        arrow.lineTo(tip + QPointF(12.5, 12));
        arrow.closeSubpath();
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(accent);
        p.drawPath(arrow);
        if (demo_.phase() < 2) return;
        // The extract badge.
        const QString text = QStringLiteral("\u2317  ") + L10n::settings(SettingsUIKey::practice_extract);
        QFont font = p.font();
        font.setPointSizeF(12);
        p.setFont(font);
        const QRectF textRect = QFontMetricsF(font).boundingRect(text);
        const QRectF badge(78, 125, textRect.width() + 16, textRect.height() + 16);
        QColor badgeFill = accent;
        badgeFill.setAlphaF(0.12);
        QPainterPath badgePath;
        badgePath.addRoundedRect(badge, 6, 6);
        p.fillPath(badgePath, badgeFill);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(badge, Qt::AlignCenter, text);
    }

  private:
    const FirstRunPracticeDemo &demo_;
};

} // namespace

FirstRunPracticeDemo::FirstRunPracticeDemo(bool reducedMotion, QWidget *parent)
    : QWidget(parent), reducedMotion_(reducedMotion), grow_(new QVariantAnimation(this)) {
    setFixedWidth(312);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(
        onboardingLabel(L10n::settings(SettingsUIKey::practice_demoTitle), this, 12.5, false, QFont::Medium));
    canvas_ = new DemoCanvas(*this, this);
    column->addWidget(canvas_);
    column->addWidget(onboardingLabel(L10n::settings(SettingsUIKey::practice_demoDetail), this, 10, true));
    auto *again = new QPushButton(L10n::settings(SettingsUIKey::practice_replay), this);
    again->setObjectName(QStringLiteral("practice.demo.replay"));
    connect(again, &QPushButton::clicked, this, &FirstRunPracticeDemo::replay);
    column->addWidget(again, 0, Qt::AlignLeft);
    grow_->setStartValue(0.0);
    grow_->setEndValue(1.0);
    grow_->setDuration(900);
    grow_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(grow_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        selection_ = value.toDouble();
        canvas_->update();
    });
    run();
}

void FirstRunPracticeDemo::replay() {
    ++replay_;
    run();
}

void FirstRunPracticeDemo::setPhase(int phase) {
    phase_ = phase;
    canvas_->update();
}

void FirstRunPracticeDemo::run() {
    // A run of an earlier replay stops at its next step.
    const int run = replay_;
    grow_->stop();
    selection_ = 0;
    setPhase(0);
    if (reducedMotion_) {
        selection_ = 1;
        setPhase(2);
        return;
    }
    QTimer::singleShot(350, this, [this, run] {
        if (run != replay_) return;
        setPhase(1);
        grow_->start();
    });
    QTimer::singleShot(350 + 1100, this, [this, run] {
        if (run != replay_) return;
        selection_ = 1;
        setPhase(2);
    });
}

} // namespace tessaron
