#include "ui/gui.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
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

// Bounds of a rich text that is laid out. A real information text has a few hundred characters,
// a few dozen tags, at most a table of a few hundred cells, lengths of a few screens and a few
// marks on a letter; the largest text within all of them is laid out in a fraction of a second.
// Beyond them Qt's layout takes seconds to forever: a megabyte of text, a table of thousands of
// cells or tables a dozen deep (each level lays out the one inside again), lengths that overflow
// its fixed-point sums, or a letter carrying thousands of combining marks.
constexpr int MaxTextLength = 32768;
constexpr int MaxTags = 1000;
constexpr qint64 MaxTableWork = 400;
constexpr int MaxTableDepth = 20;
constexpr qreal MaxDistance = 10000; // in pixels, points or ems alike
constexpr qreal MaxFontSize = 1000;
constexpr int MaxClusterLength = 32; // UTF-16 units of a letter with all its marks

// Qt's parser reads names written with character references, in quotes or in any case: a copy
// spelt plainly, to read for what makes the parse itself costly.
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

// The columns beyond the first that the cells between from and end span. Every "colspan" counts,
// wherever it stands: a quoted ">" or "<" may hide where a tag ends. A span that is no small
// number counts as huge.
qint64 extraColumns(const QString &plain, int from, int end)
{
    qint64 extra = 0;
    const QStringRef part = plain.midRef(from, end - from);
    for (int at = int(part.indexOf(QLatin1String("colspan"))) + from; at >= from;
         at = int(part.indexOf(QLatin1String("colspan"), at + 1 - from)) + from) {
        int digits = at + 7;
        while (digits < end
               && (plain.at(digits).isSpace() || plain.at(digits) == QLatin1Char('=')
                   || plain.at(digits) == QLatin1Char('+')))
            ++digits;
        int stop = digits;
        while (stop < end && stop - digits < 7 && plain.at(stop).isDigit())
            ++stop;
        extra += stop - digits < 7
            ? qMax(qint64(1), plain.midRef(digits, stop - digits).toLongLong()) - 1
            : MaxTableWork + 1;
    }
    return extra;
}

// Whether Qt parses this text quickly. Its parser builds every cell of a table, so rows and
// cells (with the columns they span) are weighed before it runs, twice as much for each table
// they sit in.
bool parsesCheaply(const QString &text)
{
    if (text.size() > MaxTextLength || text.count(QLatin1Char('<')) > MaxTags)
        return false;
    const QString plain = plainSpelling(text);
    int depth = 0;
    qint64 tableWork = 0;
    for (int at = plain.indexOf(QLatin1Char('<')); at >= 0;
         at = plain.indexOf(QLatin1Char('<'), at + 1)) {
        int from = at + 1;
        while (from < plain.size() && plain.at(from).isSpace())
            ++from;
        const bool closing = from < plain.size() && plain.at(from) == QLatin1Char('/');
        if (closing)
            ++from;
        int to = from;
        while (to < plain.size() && plain.at(to).isLetterOrNumber())
            ++to;
        const QStringRef name = plain.midRef(from, to - from);
        if (name == QLatin1String("table")) {
            depth = closing ? qMax(0, depth - 1) : depth + 1;
            if (depth > MaxTableDepth)
                return false;
        } else if (!closing && depth > 0
                   && (name == QLatin1String("tr") || name == QLatin1String("td")
                       || name == QLatin1String("th"))) {
            tableWork += qint64(1) << (depth - 1);
        }
        int next = plain.indexOf(QLatin1Char('<'), to);
        next = next < 0 ? plain.size() : next;
        tableWork += extraColumns(plain, to, next) << qMax(0, depth - 1);
        if (tableWork > MaxTableWork)
            return false;
    }
    return true;
}

// Tables as Qt lays them out: the whole grid of each (every row as wide as the widest), weighed
// twice for every table around it.
bool tablesAreCheap(const QTextFrame *frame, int depth, qint64 *work)
{
    const QList<QTextFrame *> children = frame->childFrames();
    for (const QTextFrame *child : children) {
        if (depth >= MaxTableDepth)
            return false;
        qint64 cells = 1;
        if (const auto *table = qobject_cast<const QTextTable *>(child))
            cells = qint64(table->rows()) * table->columns();
        *work += cells << depth;
        if (*work > MaxTableWork || !tablesAreCheap(child, depth + 1, work))
            return false;
    }
    return true;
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

// Qt lays out a letter with all its combining marks (and the joiners between them) as one
// cluster, at a cost that grows with the square of its length.
bool clustersAreShort(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    for (int end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        if (end - start > MaxClusterLength)
            return false;
        start = end;
    }
    return true;
}

bool laysOutCheaply(const QTextDocument &document)
{
    qint64 tableWork = 0;
    return tablesAreCheap(document.rootFrame(), 0, &tableWork) && lengthsAreOrdinary(document)
        && clustersAreShort(document.toRawText());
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
    // only looked up at layout, so their names are read from the parsed document.
    ResourceCensus census;
    census.setHtml(richText);
    if (!laysOutCheaply(census))
        return shown;
    bool outside = census.outsideNamed;
    const QVector<QTextFormat> formats = census.allFormats();
    for (auto it = formats.cbegin(); !outside && it != formats.cend(); ++it) {
        const QString name = it->toImageFormat().name();
        outside = it->isImageFormat() && !name.isEmpty() && !isOwnResource(name);
    }
    if (!outside) {
        shown.kind = ShownText::Whole;
        shown.text = richText;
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

} // namespace Gui
