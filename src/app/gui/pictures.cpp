/*
 * Paints the program's icons and side picture with QPainter, using proportions of the target
 * rectangle so that the same code serves different sizes. The icons share one builder, which draws
 * a globe at five sizes and lets an optional callback paint a badge over its lower right part. The
 * side picture is the globe alone.
 */
#include "app/gui/pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace drv::app::gui {
namespace {

// A new QPixmap holds undefined pixels, so it is filled before anything is painted on it.
QPixmap canvas(int size) {
  QPixmap p(size, size);
  p.fill(Qt::transparent);
  return p;
}

// A globe: the service on the network.
void drawGlobe(QPainter& g, const QRectF& r, const QColor& sea, const QColor& lines) {
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(lines, r.width() / 24));
  g.setBrush(sea);
  g.drawEllipse(r);
  g.setBrush(Qt::NoBrush);
  g.drawEllipse(r.adjusted(r.width() * 0.3, 0, -r.width() * 0.3, 0));
  g.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
  g.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
  // The two parallels lie a quarter of the height from the centre. There the circle's half chord
  // is sqrt(0.5² - 0.25²) = 0.433 of the width, hence the inset of about 0.07 at both ends.
  double dy = r.height() * 0.25;
  g.drawLine(QPointF(r.left() + r.width() * 0.07, r.center().y() - dy),
             QPointF(r.right() - r.width() * 0.07, r.center().y() - dy));
  g.drawLine(QPointF(r.left() + r.width() * 0.07, r.center().y() + dy),
             QPointF(r.right() - r.width() * 0.07, r.center().y() + dy));
}

QIcon globeWithBadge(void (*badge)(QPainter&, const QRectF&)) {
  QIcon icon;
  for (int size : {16, 22, 32, 48, 64}) {
    QPixmap p = canvas(size);
    QPainter g(&p);
    drawGlobe(g, QRectF(0.5, 0.5, size * 0.8, size * 0.8), QColor(0x1e, 0x5a, 0xa8),
              QColor(0xd8, 0xe8, 0xff));
    // At size 16 the globe spans 0.5 to 13.3 and the badge 7.2 to 15.5, so they overlap and the
    // badge must be painted second.
    if (badge) badge(g, QRectF(size * 0.45, size * 0.45, size * 0.55 - 0.5, size * 0.55 - 0.5));
    g.end();
    icon.addPixmap(p);
  }
  return icon;
}

}  // namespace

QIcon programIcon() {
  return globeWithBadge(nullptr);
}

QIcon startIcon() {
  return globeWithBadge([](QPainter& g, const QRectF& r) {
    g.setPen(QPen(Qt::white, r.width() / 10));
    g.setBrush(QColor(0x1c, 0xa0, 0x32));
    g.drawEllipse(r);
    QPainterPath play;
    play.moveTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.28);
    play.lineTo(r.left() + r.width() * 0.75, r.center().y());
    play.lineTo(r.left() + r.width() * 0.38, r.bottom() - r.height() * 0.28);
    play.closeSubpath();
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    g.drawPath(play);
  });
}

QIcon stopIcon() {
  return globeWithBadge([](QPainter& g, const QRectF& r) {
    g.setPen(QPen(Qt::white, r.width() / 10));
    g.setBrush(QColor(0xd0, 0x20, 0x20));
    g.drawEllipse(r);
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    g.drawRect(r.adjusted(r.width() * 0.32, r.height() * 0.32, -r.width() * 0.32, -r.height() * 0.32));
  });
}

QPixmap sidePicture(int size) {
  QPixmap p = canvas(size);
  QPainter g(&p);
  drawGlobe(g, QRectF(size * 0.05, size * 0.05, size * 0.9, size * 0.9), QColor(0x1e, 0x5a, 0xa8),
            QColor(0xd8, 0xe8, 0xff));
  return p;
}

}  // namespace drv::app::gui
