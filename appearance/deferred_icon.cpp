#include "appearance/deferred_icon.h"

#include <QIconEngine>
#include <QPainter>

namespace tessaron {

void ForwardingIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
}
QPixmap ForwardingIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) {
    return icon().pixmap(size, mode, state);
}
QPixmap ForwardingIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) {
    return icon().pixmap(size, scale, mode, state);
}
QSize ForwardingIconEngine::actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) {
    return icon().actualSize(size, mode, state);
}
QList<QSize> ForwardingIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
    return icon().availableSizes(mode, state);
}

namespace {

class DeferredIconEngine : public ForwardingIconEngine {
  public:
    DeferredIconEngine(std::function<QIcon()> make, bool null) : make_(std::move(make)), null_(null) {}

    bool isNull() override { return make_ ? null_ : icon_.isNull(); }
    QString key() const override { return QStringLiteral("tessaron.deferred"); }
    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

  private:
    const QIcon &icon() override {
        if (make_) {
            icon_ = make_();
            make_ = nullptr;
        }
        return icon_;
    }

    std::function<QIcon()> make_;
    bool null_;
    QIcon icon_;
};

} // namespace

QIcon deferredIcon(std::function<QIcon()> make, bool null) {
    return QIcon(new DeferredIconEngine(std::move(make), null));
}

} // namespace tessaron
