#include "ui/gui.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QWidget>

#include <cmath>

namespace Gui {

namespace {

// Renders the whole SVG over the whole target rectangle of a fresh transparent pixmap of the given
// pixel size; an invalid renderer leaves it transparent.
QPixmap renderInto(QSvgRenderer &renderer, const QSize &pixelSize, const QRectF &target)
{
    QPixmap pixmap(pixelSize);
    if (pixmap.isNull())
        return pixmap;
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter, target);
    }
    return pixmap;
}

int scaled(int logical, qreal ratio)
{
    return static_cast<int>(std::trunc(logical * ratio));
}

} // namespace

qreal Utils::dpiFactor()
{
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

QScreen *Utils::screenFor(const QWidget *widget)
{
    QScreen *screen = nullptr;
    if (widget) {
        const QWidget *parent = widget->parentWidget();
        screen = parent ? parent->screen() : widget->screen();
    }
    return screen ? screen : QGuiApplication::primaryScreen();
}

void Utils::moveToCenter(QWidget *widget)
{
    if (!widget)
        return;
    QScreen *screen = screenFor(widget);
    if (!screen)
        return;
    // The frame a window manager adds counts: the whole window, title bar included, is centred
    // (a window that is not on screen yet has no frame).
    const QRect area = screen->availableGeometry();
    const QSize size = widget->isWindow() ? widget->frameGeometry().size() : widget->size();
    widget->move(area.x() + (area.width() - size.width()) / 2,
                 area.y() + (area.height() - size.height()) / 2);
}

QPixmap Utils::svgPixmapFor(const QString &path, int width, int height)
{
    const qreal ratio = dpiFactor();
    QSvgRenderer renderer(path);
    const QRect viewBox = renderer.viewBox();
    const bool deriveHeight = width > 0 && height <= 0;
    const bool deriveWidth = width <= 0 && height > 0;
    if ((deriveHeight || deriveWidth) && (viewBox.width() <= 0 || viewBox.height() <= 0))
        return QPixmap();
    const qreal w = viewBox.width();
    const qreal h = viewBox.height();
    if (deriveHeight)
        height = static_cast<int>(std::trunc(h / (w / width)));
    else if (deriveWidth)
        width = static_cast<int>(std::trunc(w / (h / height)));

    const QSize pixelSize(scaled(width, ratio), scaled(height, ratio));
    QPixmap pixmap = renderInto(renderer, pixelSize, QRectF(QPointF(0, 0), pixelSize));
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap Utils::svgPixmapFromDataExt(const QByteArray &data, int width, int height)
{
    const qreal ratio = dpiFactor();
    QSvgRenderer renderer(data);
    const QSize pixelSize(scaled(width, ratio), scaled(height, ratio));
    const qreal pw = pixelSize.width();
    const qreal ph = pixelSize.height();

    // A square target (the status icons) keeps the image's aspect ratio and centres it; any other
    // target is filled completely.
    QRectF target(0, 0, pw, ph);
    const QRect viewBox = renderer.viewBox();
    const qreal w = viewBox.width();
    const qreal h = viewBox.height();
    if (width == height && w > 0 && h > 0) {
        if (w > h) {
            const qreal sh = std::trunc(ph / (w / h));
            target = QRectF(0, std::trunc((ph - sh) * 0.5), pw, sh);
        } else if (w < h) {
            const qreal sw = std::trunc(pw / (h / w));
            target = QRectF(std::trunc((pw - sw) * 0.5), 0, sw, ph);
        }
    }

    QPixmap pixmap = renderInto(renderer, pixelSize, target);
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap Utils::colorizeSvg(const QString &path, const QColor &from, const QColor &to,
                           const QSize &size)
{
    QPixmap pixmap;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray data = file.readAll();
        data.replace(QByteArray("fill:") + from.name().toUtf8() + ';',
                     QByteArray("fill:") + to.name().toUtf8() + ';');
        pixmap = svgPixmapFromDataExt(data, size.width(), size.height());
    }
    if (pixmap.isNull())
        pixmap = QPixmap(path);
    return pixmap;
}

} // namespace Gui
