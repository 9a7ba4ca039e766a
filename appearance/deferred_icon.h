#pragma once

// An icon made when it is first drawn or measured: icons of buttons that are
// hidden, of closed menus and of pages not shown cost nothing until then.

#include <QIcon>
#include <QIconEngine>

#include <functional>

namespace tessaron {

// An engine that draws whatever icon `icon()` gives at the moment asked.
class ForwardingIconEngine : public QIconEngine {
  public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;

  protected:
    virtual const QIcon &icon() = 0;
};

// `make` runs once, on the first paint or size asked of the icon or of a
// copy of it. `null` is what isNull() answers before that (a null icon takes
// no room in a button).
QIcon deferredIcon(std::function<QIcon()> make, bool null = false);

} // namespace tessaron
