#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSizeF>
#include <QString>

class QByteArray;
class QLabel;
class QScreen;
class QSize;
class QWidget;

namespace Gui {

// Palette of the message boxes. Namespace-scope const objects have internal linkage, so every
// source unit that includes this header gets its own copy.
namespace Color {

const QColor DefaultLink(0x00, 0x00, 0x00);
const QColor DefaultForeground(0x33, 0x33, 0x33);
const QColor DefaultBackground(0xff, 0xff, 0xff);
const QColor DefaultBorder(Qt::transparent);

const QColor ErrorLink(0x84, 0x35, 0x34);
const QColor ErrorForeground(0xa9, 0x44, 0x42);
const QColor ErrorBackground(0xf2, 0xde, 0xde);
const QColor ErrorBorder(0xeb, 0xcc, 0xd1);

const QColor WarningLink(0x66, 0x51, 0x2c);
const QColor WarningForeground(0x8a, 0x6d, 0x3b);
const QColor WarningBackground(0xfc, 0xf8, 0xe3);
const QColor WarningBorder(0xfa, 0xeb, 0xcc);

const QColor SuccessLink(0x2b, 0x54, 0x2c);
const QColor SuccessForeground(0x3c, 0x76, 0x3d);
const QColor SuccessBackground(0xdf, 0xf0, 0xd8);
const QColor SuccessBorder(0xd6, 0xe9, 0xc6);

const QColor InfoLink(0x24, 0x52, 0x69);
const QColor InfoForeground(0x31, 0x70, 0x8f);
const QColor InfoBackground(0xd9, 0xed, 0xf7);
const QColor InfoBorder(0xbc, 0xe8, 0xf1);

} // namespace Color

// Stateless helpers for the dialogs. Every pixmap rendered here carries the application's device
// pixel ratio, so its logical size is the requested one and it stays sharp on high-density screens.
class Utils
{
public:
    Utils() = delete;

    static qreal dpiFactor();
    // The screen a window is centred on: its parent's, else its own, else the primary screen.
    static QScreen *screenFor(const QWidget *widget);
    static void moveToCenter(QWidget *widget);

    static QPixmap svgPixmapFor(const QString &path, int width, int height);
    static QPixmap svgPixmapFromDataExt(const QByteArray &data, int width, int height);
    static QPixmap colorizeSvg(const QString &path, const QColor &from, const QColor &to,
                               const QSize &size);

    // What a label may show of a rich text from outside the program (a server): the text itself
    // when its lengths are ordinary and it opens nothing but the program's own resources, its
    // images naming only pictures of the program; its words alone, as plain text, when it names
    // any other image, background or style sheet; nothing when its lengths or its pictures'
    // area are beyond any real text's. What the text costs to lay out and paint is for the
    // caller to measure.
    // A picture of the program's own that a text shows, decoded once.
    struct Picture
    {
        QString name; // as the text spells it
        QImage image;
        // The largest size an image of the text draws it at, in logical pixels; empty when the
        // text only lays it under as a background.
        QSizeF drawnSize;
    };
    struct ShownText
    {
        enum Kind { Whole, WordsOnly, Nothing };
        Kind kind = Nothing;
        QString text;
        QList<Picture> pictures;
    };
    static ShownText richTextToShow(const QString &richText);
    // The checks of richTextToShow() that come before Qt parses the text: its length and the
    // columns its table cells span, as written. A text that fails them is never shown.
    static bool richTextParsesCheaply(const QString &richText);
    // Shows a text richTextToShow() let through in a label, with its pictures already decoded
    // and scaled to the size they are drawn at on a screen of that device pixel ratio: the label
    // then never reads nor decodes a resource itself, neither when it lays the text out nor at
    // any paint, and a paint only copies each picture.
    static void showRichText(QLabel *label, const ShownText &shown, qreal ratio);
};

} // namespace Gui
