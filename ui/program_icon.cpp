/*
 * Paints a tape cassette under a green wave with QPainter calls, once for each of three pixel
 * sizes, and gathers the pixmaps in one QIcon, from which Qt picks the one that suits the size
 * asked for. A QPixmap needs the application object, so the icon can be made only after that
 * exists.
 */
#include "ui/program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace bandix {
namespace {

// Drawn on the 32-unit grid of bandix.svg.
QPixmap PaintIcon(int size) {
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 16 the factor is 0.5; an integer division would give 0.
    p.scale(size / 32.0, size / 32.0);

    p.setPen(QPen(QColor("#101c40"), 1));
    p.setBrush(QColor("#2f4f9f"));
    p.drawRoundedRect(QRectF(1.5, 5.5, 29, 21), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#f2f0e4"));
    p.drawRoundedRect(QRectF(4, 8, 24, 10), 1, 1);
    for (double cx : {10.0, 22.0}) {
        p.setBrush(QColor("#1c1c1c"));
        p.drawEllipse(QPointF(cx, 13), 3.2, 3.2);
        p.setBrush(QColor("#f2f0e4"));
        p.drawEllipse(QPointF(cx, 13), 1.2, 1.2);
    }
    p.setBrush(QColor("#8a6a3a"));
    p.drawRect(QRectF(13, 11.5, 6, 3));
    QPainterPath foot;
    foot.moveTo(8, 26.5);
    foot.lineTo(10, 21);
    foot.lineTo(22, 21);
    foot.lineTo(24, 26.5);
    foot.closeSubpath();
    p.setBrush(QColor("#1e3470"));
    p.drawPath(foot);
    QPainterPath wave;
    wave.moveTo(3, 3);
    wave.quadTo(5, 0, 7, 3);
    wave.quadTo(9, 6, 11, 3);
    wave.quadTo(13, 0, 15, 3);
    // drawPath would fill even this open curve with the last brush.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor("#008000"), 1.4));
    p.drawPath(wave);
    return pixmap;
}

} // namespace

QIcon ProgramIcon() {
    QIcon icon;
    icon.addPixmap(PaintIcon(16));
    icon.addPixmap(PaintIcon(32));
    icon.addPixmap(PaintIcon(64));
    return icon;
}

} // namespace bandix
