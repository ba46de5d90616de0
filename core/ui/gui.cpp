#include "ui/gui.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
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

// The program's own resources; Qt's rich text names them ":/..." or "qrc:...".
bool isOwnResource(const QString &name)
{
    return name.startsWith(QLatin1String(":/")) || name.startsWith(QLatin1String("qrc:"));
}

// A layout that lays out nothing. Qt's own layout loads every image it sizes, and when its
// document gives none it opens the image's name as a file; a document with this layout never
// sizes an image, so parsing a text with it opens nothing.
class NoLayout : public QAbstractTextDocumentLayout
{
public:
    using QAbstractTextDocumentLayout::QAbstractTextDocumentLayout;

    void draw(QPainter *, const PaintContext &) override { }
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 0; }
    QSizeF documentSize() const override { return QSizeF(); }
    QRectF frameBoundingRect(QTextFrame *) const override { return QRectF(); }
    QRectF blockBoundingRect(const QTextBlock &) const override { return QRectF(); }

protected:
    void documentChanged(int, int, int) override { }
};

// A document that takes note of the resources its text asks for while it is parsed (background
// images, style sheets of <link> and @import) and gives none of them, so nothing is opened.
class ResourceCensus : public QTextDocument
{
public:
    ResourceCensus() { setDocumentLayout(new NoLayout(this)); }

    bool outsideNamed = false;

protected:
    QVariant loadResource(int, const QUrl &name) override
    {
        // ":/..." is no valid URL: its spelling is left in the path alone.
        if (!isOwnResource(name.scheme().isEmpty() ? name.path() : name.toString()))
            outsideNamed = true;
        return QVariant();
    }
};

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

QString Utils::withoutOutsideResources(const QString &richText)
{
    // Qt's own parser finds what the label would load, whatever the markup's spelling (entities,
    // quotes, CSS in attributes or <style> blocks): a rich text label opens and reads whole any
    // local file a text names, a device or a pipe included. Images are only looked up at layout,
    // so their names are read from the parsed document.
    ResourceCensus census;
    census.setHtml(richText);
    bool outside = census.outsideNamed;
    for (QTextBlock block = census.begin(); !outside && block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !outside && !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const QString name = format.toImageFormat().name();
            outside = format.isImageFormat() && !name.isEmpty() && !isOwnResource(name);
        }
    }
    if (!outside)
        return richText;
    // A server knows nothing of this machine's files: such a text keeps its words, without
    // markup that could name a file again.
    QString words = census.toPlainText();
    words = words.remove(QChar::ObjectReplacementCharacter).trimmed();
    return words.isEmpty() ? QString() : Qt::convertFromPlainText(words);
}

} // namespace Gui
