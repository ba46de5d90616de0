#include "ui/gui.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>
#include <QWidget>

#include <algorithm>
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

// A resource the program has, named so that Qt's rich text looks for it in the resource tree
// alone. Qt opens a "qrc:" name as a file relative to the working folder, even when the program
// has that resource (a file "qrc:x.png" or a folder "qrc:" there), so only ":/..." counts; the
// resource tree resolves ".." within itself.
bool isOwnResource(const QString &name)
{
    return name.startsWith(QLatin1String(":/")) && QFile::exists(name);
}

// Bounds of a rich text from outside, beyond which Qt's parser or layout overflows or allocates
// without end: a real information text has a few thousand characters, lengths of a few screens,
// cells spanning a few columns and a few small pictures. What a text within them costs to lay
// out and paint is measured, not guessed from counts of its tags or cells.
constexpr int MaxTextLength = 32768;
constexpr int MaxColumnSpan = 1000;
constexpr qreal MaxDistance = 10000; // in pixels, points or ems alike
constexpr qreal MaxFontSize = 1000;
// The area all the pictures of a text cover together, in logical pixels: two large screens.
constexpr qreal MaxPictureArea = 4.0 * 1024 * 1024;

// Qt's parser reads names written with character references, in quotes or in any case: a copy
// spelt plainly, to read the spans of its table cells in.
QString plainSpelling(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (int at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            continue;
        // Qt reads a reference of at most nine characters before its ";".
        const int length = c == QLatin1Char('&') && text.midRef(at + 1, 1) == QLatin1String("#")
            ? int(text.midRef(at, 11).indexOf(QLatin1Char(';')))
            : -1;
        const int end = at + length;
        if (length > 2) {
            const QStringRef number = text.midRef(at + 2, length - 2);
            const bool hex = number.startsWith(QLatin1Char('x'), Qt::CaseInsensitive);
            bool ok = false;
            const uint code = (hex ? number.mid(1) : number).toUInt(&ok, hex ? 16 : 10);
            if (ok) {
                plain += code < 0x80 ? QChar(code) : QChar(QChar::ReplacementCharacter);
                at = end;
                continue;
            }
        }
        plain += c;
    }
    return plain.toLower();
}

// Whether every "colspan" is a small number; a quoted ">" or "<" may hide where a tag ends, so
// each one counts wherever it stands. Qt makes a grid of every column a table spans, whatever its
// cells hold.
bool spansAreSmall(const QString &plain)
{
    for (int at = plain.indexOf(QLatin1String("colspan")); at >= 0;
         at = plain.indexOf(QLatin1String("colspan"), at + 1)) {
        int digits = at + 7;
        while (digits < plain.size()
               && (plain.at(digits).isSpace() || plain.at(digits) == QLatin1Char('=')
                   || plain.at(digits) == QLatin1Char('+')))
            ++digits;
        int stop = digits;
        while (stop < plain.size() && stop - digits < 7 && plain.at(stop).isDigit())
            ++stop;
        if (stop - digits >= 7 || plain.midRef(digits, stop - digits).toInt() > MaxColumnSpan)
            return false;
    }
    return true;
}

// Whether Qt's parser can take this text without overflowing: its length and its spans as
// written.
bool parsesCheaply(const QString &text)
{
    return text.size() <= MaxTextLength && spansAreSmall(plainSpelling(text));
}

bool isOrdinaryDistance(qreal value, qreal bound)
{
    return std::isfinite(value) && qAbs(value) <= bound;
}

// A length a format carries: its numbers in pixels, points or ems, a percentage up to the whole,
// or a list of lengths (a table's column widths).
bool isOrdinaryLength(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return isOrdinaryDistance(value.toReal(), MaxDistance);
    case QMetaType::QTextLength: {
        const QTextLength length = value.value<QTextLength>();
        if (length.type() == QTextLength::PercentageLength)
            return std::isfinite(length.rawValue()) && length.rawValue() >= 0
                && length.rawValue() <= 100;
        return isOrdinaryDistance(length.rawValue(), MaxDistance);
    }
    case QMetaType::QVariantList: {
        const QVariantList items = value.toList();
        return std::all_of(items.cbegin(), items.cend(), isOrdinaryLength);
    }
    default:
        return true;
    }
}

// Every length of every format: paddings, spacings, margins, borders, widths and heights of
// tables, cells and frames; margins and indents of blocks and lists; font sizes; image sizes.
bool lengthsAreOrdinary(const QTextDocument &document)
{
    const QVector<QTextFormat> formats = document.allFormats();
    for (const QTextFormat &format : formats) {
        const QMap<int, QVariant> properties = format.properties();
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            bool ordinary = true;
            switch (it.key()) {
            case QTextFormat::FontPointSize:
            case QTextFormat::FontPixelSize:
                ordinary = isOrdinaryDistance(it.value().toReal(), MaxFontSize);
                break;
            case QTextFormat::BlockIndent:
            case QTextFormat::ListIndent:
                ordinary
                    = isOrdinaryDistance(it.value().toReal() * document.indentWidth(), MaxDistance);
                break;
            default:
                ordinary = isOrdinaryLength(it.value());
            }
            if (!ordinary)
                return false;
        }
    }
    return true;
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

// The names Qt's rich text looks a resource up by: a resource of the program as a "qrc:" URL.
QUrl resourceUrl(const QString &name)
{
    return QUrl(name.startsWith(QLatin1String(":/")) ? QLatin1String("qrc") + name : name);
}

// The program's own pictures a text names, each decoded once, with the largest size the text
// draws each at; a name that is no resource of the program, or one that is no picture (the
// translation catalogue, the font), decodes to nothing.
class Pictures
{
public:
    QImage picture(const QString &name)
    {
        auto found = decoded.constFind(name);
        if (found == decoded.cend())
            found = decoded.insert(name, isOwnResource(name) ? QImage(name) : QImage());
        return *found;
    }

    void drawnAt(const QString &name, const QSizeF &size)
    {
        const QSizeF largest = drawn.value(name);
        if (size.width() * size.height() > largest.width() * largest.height())
            drawn.insert(name, size);
    }

    QList<Utils::Picture> all() const
    {
        QList<Utils::Picture> pictures;
        for (auto it = decoded.cbegin(); it != decoded.cend(); ++it) {
            if (!it.value().isNull())
                pictures.append({ it.key(), it.value(), drawn.value(it.key()) });
        }
        return pictures;
    }

private:
    QHash<QString, QImage> decoded;
    QHash<QString, QSizeF> drawn;
};

// A document that takes note of the resources its text asks for while it is parsed (background
// images, style sheets of <link> and @import) and gives none of them, so nothing is opened but
// the program's own pictures.
class ResourceCensus : public QTextDocument
{
public:
    explicit ResourceCensus(Pictures *pictures)
        : pictures(pictures)
    {
        setDocumentLayout(new NoLayout(this));
    }

    bool outsideNamed = false;

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        // ":/..." is no valid URL: its spelling is left in the path alone.
        const QString spelt = name.scheme().isEmpty() ? name.path() : name.toString();
        if (!isOwnResource(spelt)
            || (type == QTextDocument::ImageResource && pictures->picture(spelt).isNull()))
            outsideNamed = true;
        return QVariant();
    }

private:
    Pictures *pictures;
};

// The size an image of the text is drawn at: the size it is given, else the picture's own, in
// proportion where only one side is given.
QSizeF drawnSize(const QTextImageFormat &format, const QImage &picture)
{
    const QSizeF own = picture.size();
    const bool hasWidth = format.hasProperty(QTextFormat::ImageWidth);
    const bool hasHeight = format.hasProperty(QTextFormat::ImageHeight);
    qreal width = hasWidth ? format.width() : own.width();
    qreal height = hasHeight ? format.height() : own.height();
    if (hasWidth && !hasHeight && own.width() > 0)
        height = width * own.height() / own.width();
    else if (hasHeight && !hasWidth && own.height() > 0)
        width = height * own.width() / own.height();
    return QSizeF(qAbs(width), qAbs(height));
}

// Whether every image of the parsed text is a picture of the program's own, and all of them
// together cover no more than a few screens.
bool imagesArePictures(const QTextDocument &document, Pictures *pictures, bool *tooLarge)
{
    qreal area = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat())
                continue;
            const QTextImageFormat image = format.toImageFormat();
            // Without a name Qt draws a placeholder of its own and reads nothing.
            if (image.name().isEmpty())
                continue;
            const QImage picture = pictures->picture(image.name());
            if (picture.isNull())
                return false;
            const QSizeF size = drawnSize(image, picture);
            pictures->drawnAt(image.name(), size);
            // A run of the same image is one fragment, one character for each.
            area += size.width() * size.height() * fragment.length();
        }
    }
    *tooLarge = area > MaxPictureArea;
    return true;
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

bool Utils::richTextParsesCheaply(const QString &richText)
{
    return parsesCheaply(richText);
}

Utils::ShownText Utils::richTextToShow(const QString &richText)
{
    ShownText shown;
    if (!parsesCheaply(richText))
        return shown;
    // Judged as Qt reads it, whatever the markup's spelling (entities, quotes, CSS in attributes
    // or <style> blocks): the label's own parser builds the same document. A rich text label
    // opens and reads whole any local file a text names, a device or a pipe included. Images are
    // only looked up at layout and at every paint, so their names are read from the parsed
    // document; a name Qt cannot decode as a picture it would read and try again at every paint.
    Pictures pictures;
    ResourceCensus census(&pictures);
    census.setHtml(richText);
    if (!lengthsAreOrdinary(census))
        return shown;
    bool tooLarge = false;
    if (!census.outsideNamed && imagesArePictures(census, &pictures, &tooLarge)) {
        if (tooLarge)
            return shown;
        shown.kind = ShownText::Whole;
        shown.text = richText;
        shown.pictures = pictures.all();
        return shown;
    }
    // A server knows nothing of this machine's files: such a text keeps its words, without
    // markup that could name a file again.
    QString words = census.toPlainText();
    words = words.remove(QChar::ObjectReplacementCharacter).trimmed();
    shown.kind = ShownText::WordsOnly;
    shown.text = words.isEmpty() ? QString() : Qt::convertFromPlainText(words);
    return shown;
}

void Utils::showRichText(QLabel *label, const ShownText &shown, qreal ratio)
{
    label->setText(shown.text);
    // The label parses its text when it first needs it; its document has the pictures by then,
    // under the names it looks them up by, for as long as it shows the text.
    if (shown.pictures.isEmpty())
        return;
    auto *document = label->findChild<QTextDocument *>();
    if (!document)
        return;
    for (const Picture &picture : shown.pictures) {
        // A background is looked up as it is spelt, and laid under at the picture's own size.
        document->addResource(QTextDocument::ImageResource, QUrl(picture.name),
                              QPixmap::fromImage(picture.image));
        // An image is looked up as a "qrc:" URL and drawn at the size the text gives it.
        QImage drawn = picture.image;
        const QSize pixels = (picture.drawnSize * ratio).toSize();
        if (!pixels.isEmpty() && pixels != drawn.size()) {
            drawn = drawn.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            drawn.setDevicePixelRatio(ratio);
        }
        document->addResource(QTextDocument::ImageResource, resourceUrl(picture.name),
                              QPixmap::fromImage(drawn));
    }
}

} // namespace Gui
