/*
 * Checks the drawing helpers of Gui::Utils: SVG files and data turned into pixmaps at the screen's
 * device pixel ratio, recolouring of an SVG fill, centring a window on the primary screen, and
 * filtering of rich text before it is shown. Each data-driven test writes its input into a
 * temporary folder owned by the test object, calls one helper, and compares sizes in device pixels
 * and the alpha or colour of chosen pixels. Expected positions are derived from logical sizes
 * through pixels(), so the same rows hold whatever scale factor the run uses. initTestCase runs
 * first: it loads the core resources and checks that the ratio follows the environment.
 */
#include "resources/coreresources.h"
#include "support/testisolation.h"
#include "ui/gui.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

// A solid black rectangle that covers the whole view box, so every pixel inside the drawn area is
// opaque and every pixel outside it stays transparent.
QByteArray solidSvg(int w, int h, const QByteArray &fillStyle = "fill:#000000;")
{
    // The view box and the rectangle share %1 and %2, so the rectangle spans exactly the view box;
    // fillStyle goes on the root element, which lets the colorize tests vary only that text.
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 %1 %2' "
                          "style='%3'><rect x='0' y='0' width='%1' height='%2'/></svg>")
        .arg(w)
        .arg(h)
        .arg(QString::fromLatin1(fillStyle))
        .toUtf8();
}

// Converts a logical length to device pixels as the helpers are expected to size pixmaps,
// truncating toward zero: 20 at a factor of 2 gives 40, and 25 at 1.5 gives 37.
int pixels(int logical)
{
    return int(logical * Gui::Utils::dpiFactor());
}

// Requires full alpha, so a partly covered edge pixel counts as neither opaque nor transparent.
bool opaqueAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) == 255;
}

bool transparentAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) == 0;
}

} // namespace

// The temporary folder lives as long as the test object, so files written by one test stay until
// the whole suite ends.
class TestGui : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void svgPixmapForSizes_data();
    void svgPixmapForSizes();

    void squareTargetKeepsAspectRatio_data();
    void squareTargetKeepsAspectRatio();
    void otherTargetsAreStretched();

    void colorizeReplacesExactFill_data();
    void colorizeReplacesExactFill();
    void colorizeFallsBack();

    void moveToCenter_data();
    void moveToCenter();

    void textsKeepNoResourceOutsideTheProgram_data();
    void textsKeepNoResourceOutsideTheProgram();

private:
    QString writeFile(const QString &name, const QByteArray &data);
    // Holds every file written by writeFile; it is removed with the test object after the last
    // test.
    QTemporaryDir dir;
};

void TestGui::initTestCase()
{
    // Every file test writes into this folder, so a folder that could not be made stops the suite
    // here.
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    Installer::initCoreResources();
    // The second run of this suite sets QT_SCALE_FACTOR=2; make sure the ratio really follows.
    const qreal expected = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
        ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
        : 1.0;
    // Compared exactly, so a ratio other than the scale factor (or 1 without one) fails before any
    // pixel check relies on it.
    QCOMPARE(Gui::Utils::dpiFactor(), expected);
}

QString TestGui::writeFile(const QString &name, const QByteArray &data)
{
    // Rows that reuse a name overwrite the earlier file, since WriteOnly truncates it.
    QFile file(dir.filePath(name));
    // A failed open or a short write gives an empty string, which callers check before using the
    // path.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return file.fileName();
}

void TestGui::svgPixmapForSizes_data()
{
    QTest::addColumn<QByteArray>("svg");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("logicalSize"); // empty: a null pixmap

    const QByteArray wide = solidSvg(800, 100);
    // Derived height: 250 × 100 / 800 = 31.25, cut to 31.
    QTest::newRow("height from a wide view box, cut toward zero")
        << wide << 250 << 0 << QSize(250, 31);
    // Derived width: 25 × 800 / 100 = 200.
    QTest::newRow("width from the height") << wide << -1 << 25 << QSize(200, 25);
    QTest::newRow("both sizes given: stretched") << wide << 40 << 40 << QSize(40, 40);
    // This view box holds no rectangle, so the row checks only the size and expects a transparent
    // centre.
    QTest::newRow("fractional view box is rounded first")
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 803.3 101.5'/>") << 250
        << 0 << QSize(250, 31);
    QTest::newRow("both sizes zero or less: null") << wide << 0 << -3 << QSize();
    // The truncated document gives no view box to derive the missing height from, so no pixmap
    // comes back at all.
    QTest::newRow("unparsable, size derived: null") << QByteArray("<svg") << 250 << 0 << QSize();
    // With both sizes given nothing needs the view box, so a 30 by 10 pixmap still comes back,
    // left transparent.
    QTest::newRow("unparsable, both sizes given: transparent")
        << QByteArray("not an image") << 30 << 10 << QSize(30, 10);
}

void TestGui::svgPixmapForSizes()
{
    QFETCH(QByteArray, svg);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, logicalSize);

    const QString path = writeFile(QStringLiteral("image.svg"), svg);
    QVERIFY(!path.isEmpty());
    const QPixmap pixmap = Gui::Utils::svgPixmapFor(path, width, height);
    // An empty expected size marks the rows that must give a null pixmap; nothing else is checked
    // for them.
    if (logicalSize.isEmpty()) {
        QVERIFY(pixmap.isNull());
        return;
    }
    QCOMPARE(pixmap.devicePixelRatio(), Gui::Utils::dpiFactor());
    // Both sides in device pixels: 250 by 31 at a factor of 2 must be 500 by 62.
    QCOMPARE(pixmap.size(), QSize(pixels(logicalSize.width()), pixels(logicalSize.height())));
    const QImage image = pixmap.toImage();
    // Only the rows built by solidSvg hold a rectangle under a valid root, so only they paint the
    // centre; the fractional and unparsable rows stay transparent there.
    const bool valid = svg.startsWith("<svg xmlns") && svg.contains("<rect");
    QCOMPARE(opaqueAt(image, image.width() / 2, image.height() / 2), valid);
}

void TestGui::squareTargetKeepsAspectRatio_data()
{
    QTest::addColumn<int>("viewWidth");
    QTest::addColumn<int>("viewHeight");
    QTest::addColumn<QRect>("drawn"); // in logical pixels of a 20 by 20 target

    QTest::newRow("square view box fills the target") << 512 << 512 << QRect(0, 0, 20, 20);
    // 200 by 100 scaled into 20 by 20 keeps a factor of 0.1, giving 20 by 10 with (20 − 10) / 2 =
    // 5 logical pixels free above and below.
    QTest::newRow("wide view box is centred vertically") << 200 << 100 << QRect(0, 5, 20, 10);
    QTest::newRow("tall view box is centred horizontally") << 100 << 200 << QRect(5, 0, 10, 20);
}

void TestGui::squareTargetKeepsAspectRatio()
{
    QFETCH(int, viewWidth);
    QFETCH(int, viewHeight);
    QFETCH(QRect, drawn);

    const QPixmap pixmap
        = Gui::Utils::svgPixmapFromDataExt(solidSvg(viewWidth, viewHeight), 20, 20);
    QCOMPARE(pixmap.size(), QSize(pixels(20), pixels(20)));
    QCOMPARE(pixmap.devicePixelRatio(), Gui::Utils::dpiFactor());

    const QImage image = pixmap.toImage();
    // The expected rectangle in device pixels; at a factor of 2 the wide case becomes (0, 10, 40,
    // 20).
    const QRect area(pixels(drawn.x()), pixels(drawn.y()), pixels(drawn.width()),
                     pixels(drawn.height()));
    const int cx = area.center().x();
    const int cy = area.center().y();
    // All four edge pixels of the drawn area must be painted, which catches a shrunken or shifted
    // drawing.
    QVERIFY(opaqueAt(image, area.left(), cy));
    QVERIFY(opaqueAt(image, area.right(), cy));
    QVERIFY(opaqueAt(image, cx, area.top()));
    QVERIFY(opaqueAt(image, cx, area.bottom()));
    // One pixel beyond each edge must stay clear, which catches stretching; each check is skipped
    // where the area touches the image border, as in the square row.
    if (area.left() > 0)
        QVERIFY(transparentAt(image, area.left() - 1, cy));
    if (area.top() > 0)
        QVERIFY(transparentAt(image, cx, area.top() - 1));
    if (area.bottom() < image.height() - 1)
        QVERIFY(transparentAt(image, cx, area.bottom() + 1));
    if (area.right() < image.width() - 1)
        QVERIFY(transparentAt(image, area.right() + 1, cy));
}

void TestGui::otherTargetsAreStretched()
{
    // A 100 by 200 view box into a 40 by 20 target: keeping the ratio would leave both sides
    // empty, so four opaque corners show the drawing was stretched instead.
    const QImage image = Gui::Utils::svgPixmapFromDataExt(solidSvg(100, 200), 40, 20).toImage();
    QCOMPARE(image.size(), QSize(pixels(40), pixels(20)));
    for (const QPoint &corner : { QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1),
                                  QPoint(0, image.height() - 1), QPoint(image.width() - 1, 0) })
        QVERIFY2(opaqueAt(image, corner.x(), corner.y()), qPrintable(QTest::toString(corner)));
}

void TestGui::colorizeReplacesExactFill_data()
{
    QTest::addColumn<QByteArray>("fillStyle");
    QTest::addColumn<QColor>("expected");

    // The same colour is passed to colorizeSvg below; only the first row expects to see it.
    const QColor to(0x31, 0x70, 0x8f);
    QTest::newRow("six-digit black fill takes the new colour") << QByteArray("fill:#000000;") << to;
    // Only the literal six-digit black fill is rewritten; the short form, a space after the colon
    // and another colour keep their drawn colour.
    QTest::newRow("three-digit form stays") << QByteArray("fill:#000;") << QColor(Qt::black);
    QTest::newRow("capital hex digits of another colour stay")
        << QByteArray("fill:#00FF00;") << QColor(Qt::green);
    QTest::newRow("blank after the colon stays")
        << QByteArray("fill: #000000;") << QColor(Qt::black);
}

void TestGui::colorizeReplacesExactFill()
{
    QFETCH(QByteArray, fillStyle);
    QFETCH(QColor, expected);

    // The fill text sits on the root element, so the rectangle inherits whichever colour the
    // rewrite leaves there.
    const QString path = writeFile(QStringLiteral("icon.svg"), solidSvg(512, 512, fillStyle));
    const QPixmap pixmap
        = Gui::Utils::colorizeSvg(path, QColor(Qt::black), QColor(0x31, 0x70, 0x8f), QSize(20, 20));
    QCOMPARE(pixmap.size(), QSize(pixels(20), pixels(20)));
    QCOMPARE(pixmap.devicePixelRatio(), Gui::Utils::dpiFactor());
    const QImage image = pixmap.toImage();
    // Exact colour at the centre, which lies inside the rectangle of this square drawing.
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), expected);
}

void TestGui::colorizeFallsBack()
{
    // A file that cannot be read is loaded by the image readers, which fail as well: nothing shows.
    QVERIFY(Gui::Utils::colorizeSvg(dir.filePath(QStringLiteral("missing.svg")), Qt::black, Qt::red,
                                    QSize(20, 20))
                .isNull());

    // A readable file without a valid image still gives the transparent box of the asked size.
    const QString garbage = writeFile(QStringLiteral("garbage.svg"), "no svg here");
    const QImage empty
        = Gui::Utils::colorizeSvg(garbage, Qt::black, Qt::red, QSize(20, 20)).toImage();
    QCOMPARE(empty.size(), QSize(pixels(20), pixels(20)));
    QVERIFY(transparentAt(empty, empty.width() / 2, empty.height() / 2));

    // A zero target size falls back to the image readers at the file's natural size, uncoloured.
    const QString icon = writeFile(
        QStringLiteral("natural.svg"),
        "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='16' viewBox='0 0 32 16' "
        "style='fill:#000000;'><rect x='0' y='0' width='32' height='16'/></svg>");
    const QPixmap natural = Gui::Utils::colorizeSvg(icon, Qt::black, Qt::red, QSize(0, 0));
    // Compared without pixels(), so this fallback keeps the file's own 32 by 16 whatever the scale
    // factor.
    QCOMPARE(natural.size(), QSize(32, 16));
    // Still black although red was asked for, showing that no recolouring happens on this path.
    QCOMPARE(natural.toImage().pixelColor(16, 8), QColor(Qt::black));
}

void TestGui::moveToCenter_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("even differences") << QSize(400, 276);
    // Odd leftovers lose their half pixel: a 401-wide window on a 1920-wide area gets x = (1920 −
    // 401) / 2 = 759.
    QTest::newRow("odd differences are cut toward zero") << QSize(401, 275);
    // Negative leftovers also truncate toward zero: (1920 − 3001) / 2 = −540 puts the window left
    // of the area, with no clamping expected.
    QTest::newRow("larger than the screen") << QSize(3001, 2001);
}

void TestGui::moveToCenter()
{
    QFETCH(QSize, size);

    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // The area's x and y may be non-zero, so the expected point adds its origin to half of each
    // leftover.
    const QRect area = screen->availableGeometry();

    QWidget window;
    window.resize(size);
    Gui::Utils::moveToCenter(&window);
    const QPoint expected(area.x() + (area.width() - size.width()) / 2,
                          area.y() + (area.height() - size.height()) / 2);
    QCOMPARE(window.pos(), expected);
    // Centring must only move the window, never resize it, even when it is larger than the screen.
    QCOMPARE(window.size(), size);
}

void TestGui::textsKeepNoResourceOutsideTheProgram_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("unchanged");

    // A resource of the program itself, the one kind of image a kept text may load.
    const QString own = QStringLiteral(":/svg/info_circle.svg");
    QTest::newRow("plain words") << QStringLiteral("Welcome to Marrowgleam") << true;
    QTest::newRow("link and image of the program")
        << QStringLiteral("<b>Welcome</b> <a href='https://marrowgleam.example/'>news</a> "
                          "<img src='%1'>")
               .arg(own)
        << true;
    // Qt opens a "qrc:" image as a file relative to the working folder, resource or not.
    QTest::newRow("image of the program named with qrc:")
        << QStringLiteral("<img src='qrc%1'>Welcome").arg(own) << false;
    QTest::newRow("image of a resource the program does not have")
        << QStringLiteral("<img src=':/svg/canary.svg'>Welcome") << false;
    // Qt would read a resource that is no picture again at every paint.
    QTest::newRow("image of a resource of the program that is no picture")
        << QStringLiteral("<img src=':/i18n/core_de.qm' width='24' height='24'>Welcome") << false;
    QTest::newRow("image of a font of the program")
        << QStringLiteral("<img src=':/fonts/DroidSansMono.ttf'>Welcome") << false;
    QTest::newRow("background of a resource of the program that is no picture")
        << QStringLiteral("<table background=':/i18n/core_de.qm'><tr><td>Welcome</td></tr>"
                          "</table>")
        << false;
    QTest::newRow("background of the program")
        << QStringLiteral("<table background='%1'><tr><td>Welcome</td></tr></table>").arg(own)
        << true;
    QTest::newRow("CSS url() of the program")
        << QStringLiteral("<p style='background-image: url(%1)'>Welcome</p>").arg(own) << true;
    // Links stay, since they load nothing while the text is painted.
    QTest::newRow("link to a local file is only opened on click")
        << QStringLiteral("<a href='file:///dev/zero'>Welcome</a>") << true;

    QTest::newRow("image of /dev/zero") << QStringLiteral("<img src='/dev/zero'>Welcome") << false;
    // Spelling the slashes as character references must not hide the file path from the check.
    QTest::newRow("image named with entities")
        << QStringLiteral("<img src=\"&#47;dev&#47;zero\">Welcome") << false;
    QTest::newRow("image named as a file URL")
        << QStringLiteral("<img src=file:///dev/zero>Welcome") << false;
    QTest::newRow("image relative to the working folder")
        << QStringLiteral("<img src='zero.png'>Welcome") << false;
    QTest::newRow("data image") << QStringLiteral("<img src='data:image/png;base64,AAAA'>Welcome")
                                << false;
    // The attribute named source is checked as well as src.
    QTest::newRow("image under its other attribute name")
        << QStringLiteral("<img source='/dev/zero'>Welcome") << false;
    QTest::newRow("body background")
        << QStringLiteral("<body background='/dev/zero'>Welcome</body>") << false;
    QTest::newRow("cell background")
        << QStringLiteral("<table><tr><td background='/dev/zero'>Welcome</td></tr></table>")
        << false;
    QTest::newRow("row background")
        << QStringLiteral("<table><tr background='/dev/zero'><td>Welcome</td></tr></table>")
        << false;
    QTest::newRow("CSS url() in a style attribute")
        << QStringLiteral("<p style=\"background: url('/dev/zero')\">Welcome</p>") << false;
    QTest::newRow("CSS url() in a style block")
        << QStringLiteral("<style>p { background-image: url(/dev/zero) }</style><p>Welcome</p>")
        << false;
    // An HTML comment inside the function name must not let url( slip past the check.
    QTest::newRow("CSS url() split by a comment")
        << QStringLiteral("<style>p { background-image: ur<!-- -->l(/dev/zero) }</style>"
                          "<p>Welcome</p>")
        << false;
    QTest::newRow("CSS @import") << QStringLiteral("<style>@import '/dev/zero';</style>Welcome")
                                 << false;
    QTest::newRow("style sheet link")
        << QStringLiteral("Welcome<link rel='stylesheet' type='text/css' href='/dev/zero'>")
        << false;
}

// A server's rich text opens nothing outside the program: texts that name nothing else stay as
// they are; the others keep their words only, as plain text with no markup left to load a file.
void TestGui::textsKeepNoResourceOutsideTheProgram()
{
    QFETCH(QString, text);
    QFETCH(bool, unchanged);

    // Only the text field of the result is checked here.
    const QString shown = Gui::Utils::richTextToShow(text).text;
    if (unchanged) {
        QCOMPARE(shown, text);
        return;
    }
    // Every rejected row carries the single word Welcome, so each must come back as just that
    // paragraph, with every tag and resource name gone.
    QCOMPARE(shown, QStringLiteral("<p>Welcome</p>"));
}

INSTALLER_TEST_MAIN(TestGui)
#include "tst_gui.moc"
