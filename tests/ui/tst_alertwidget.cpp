/*
 * Tests AlertWidget through its public setters and the QLabel children it builds: the icon pixmap
 * for each kind, the inline style added to links, palette colours, where link clicks go, and the
 * painted background and border lines. The message label and the icon label are told apart only by
 * word wrap, so these tests rely on the message label wrapping and the icon label not wrapping.
 * Each _data table feeds the slot of the same name, which QtTest runs once per row. Every test
 * builds its own widget, so no state carries over between rows.
 */
#include "resources/coreresources.h"
#include "support/testisolation.h"
#include "support/urlcatcher.h"
#include "ui/alertwidget.h"
#include "ui/gui.h"

#include <QDesktopServices>
#include <QLabel>
#include <QSignalSpy>
#include <QUrl>
#include <QVBoxLayout>
#include <QtTest>

// Registering these types as metatypes lets them be used as QTest data columns and fetched with
// QFETCH.
Q_DECLARE_METATYPE(AlertWidget::Type)
Q_DECLARE_METATYPE(AlertWidget::Style)
Q_DECLARE_METATYPE(QMargins)

namespace {

// Returns the first child label, in findChildren order, that has word wrap on, or null when none
// does.
QLabel *messageLabel(AlertWidget &alert)
{
    const QList<QLabel *> labels = alert.findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->wordWrap())
            return label;
    }
    return nullptr;
}

// Returns the first child label without word wrap, or null. If the alert had a second label that
// does not wrap, this could return that label instead of the icon.
QLabel *iconLabel(AlertWidget &alert)
{
    const QList<QLabel *> labels = alert.findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!label->wordWrap())
            return label;
    }
    return nullptr;
}

// Builds the attribute text the widget is expected to insert into each anchor tag, with a leading
// space and the colour as #rrggbb from QColor::name(). For example, pure red gives color:#ff0000;.
QString linkStyle(const QColor &color)
{
    return QStringLiteral(" style=\"font-weight:bold; text-decoration: underline; color:%1;\"")
        .arg(color.name());
}

} // namespace

class TestAlertWidget : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every row, so each alert is built with the core resources registered.
    void initTestCase() { Installer::initCoreResources(); }

    void iconFollowsTheKind_data();
    void iconFollowsTheKind();

    void linksAreStyled_data();
    void linksAreStyled();
    void kindChangeRestylesLinks();
    void textTakesTheKindsColour_data();
    void textTakesTheKindsColour();
    void emptyMessageEmptiesTheLabel();

    void linkActivation();

    void paintsBackgroundAndBorders_data();
    void paintsBackgroundAndBorders();
};

void TestAlertWidget::iconFollowsTheKind_data()
{
    QTest::addColumn<AlertWidget::Type>("type");
    QTest::addColumn<QColor>("color"); // invalid: no icon

    QTest::newRow("info") << AlertWidget::Info << Gui::Color::InfoForeground;
    QTest::newRow("success") << AlertWidget::Success << Gui::Color::SuccessForeground;
    QTest::newRow("error") << AlertWidget::Error << Gui::Color::ErrorForeground;
    QTest::newRow("default has none") << AlertWidget::Default << QColor();
    QTest::newRow("warning has none") << AlertWidget::Warning << QColor();
    // Type(-1) lies outside the enum, which checks that an unknown value also ends with a null
    // pixmap.
    QTest::newRow("unknown kind has none") << AlertWidget::Type(-1) << QColor();
}

void TestAlertWidget::iconFollowsTheKind()
{
    QFETCH(AlertWidget::Type, type);
    QFETCH(QColor, color);

    // The alert sits in a shown window because isVisible() is true only when all its ancestors are
    // shown. The hidden icon seen just after show() is therefore the widget's own default.
    QWidget window;
    // The alert is built as Error and then switched to the row's kind, so the pixmap checked is
    // the one set by setType.
    auto *alert = new AlertWidget(AlertWidget::Error, AlertWidget::Rounded, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(alert);
    window.show();
    QLabel *icon = iconLabel(*alert);
    QVERIFY(icon);
    QVERIFY(!icon->isVisible());

    alert->setType(type);
    alert->setIconVisible(true);
    QVERIFY(icon->isVisible());
    // The icon keeps a 10-pixel right margin from the message.
    QCOMPARE(icon->contentsMargins().right(), 10);
    const QPixmap pixmap = icon->pixmap(Qt::ReturnByValue);
    if (!color.isValid()) {
        QVERIFY(pixmap.isNull());
        return;
    }

    // The black icon is drawn in the kind's text colour, sharp at the screen's pixel ratio.
    QCOMPARE(pixmap.size(), QSize(20, 20) * Gui::Utils::dpiFactor());
    // At a factor of 2, for example, the pixmap is 40x40 device pixels but still 20 logical pixels
    // wide.
    QCOMPARE(pixmap.devicePixelRatio(), Gui::Utils::dpiFactor());
    const QImage image = pixmap.toImage();
    // Counts the fully opaque pixels. Semi-transparent edge pixels are skipped because
    // antialiasing blends their colour.
    int inColour = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255) {
                QCOMPARE(pixel, color);
                ++inColour;
            }
        }
    }
    // Needing more opaque pixels than one row is wide rules out an empty or almost empty drawing.
    // At a width of 40, for example, at least 41 pixels must be in colour.
    QVERIFY(inColour > image.width());
}

void TestAlertWidget::linksAreStyled_data()
{
    QTest::addColumn<AlertWidget::Type>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    // In every expected string the style text goes right after the tag's existing attributes and
    // before its closing '>'.
    const QString info = linkStyle(Gui::Color::InfoLink);
    const QString error = linkStyle(Gui::Color::ErrorLink);
    QTest::newRow("information strip link")
        << AlertWidget::Info
        << "A new version of this installer is available.<br/><a href='#update'>Click here to "
           "download.</a>"
        << "A new version of this installer is available.<br/><a href='#update'" + info
            + ">Click here to download.</a>";
    QTest::newRow("bare anchor") << AlertWidget::Error << "<a>x</a>"
                                 << "<a" + error + ">x</a>";
    // Only the tag name is lower-cased. The attribute and the closing tag keep their capitals.
    QTest::newRow("capital tag comes out lower-case") << AlertWidget::Error << "<A HREF='#x'>x</A>"
                                                      << "<a HREF='#x'" + error + ">x</A>";
    QTest::newRow("existing style is kept, ours follows")
        << AlertWidget::Info << "<a href='#s' style='color:red'>s</a>"
        << "<a href='#s' style='color:red'" + info + ">s</a>";
    QTest::newRow("several links")
        << AlertWidget::Info << "<a href='1'>1</a> and <a href='2'>2</a>"
        << "<a href='1'" + info + ">1</a> and <a href='2'" + info + ">2</a>";
    // Together with the bare-anchor and tab rows, this pins a match to a tag named a that is
    // followed by a plain space or '>'.
    QTest::newRow("abbreviation tag is not a link")
        << AlertWidget::Info << "<abbr title='x'>x</abbr>"
        << "<abbr title='x'>x</abbr>";
    QTest::newRow("attribute after a tab is not matched")
        << AlertWidget::Info << "<a\thref='#x'>x</a>"
        << "<a\thref='#x'>x</a>";
    // 42 is not a known kind, so the link colour falls back to DefaultLink.
    QTest::newRow("unknown kind uses the default link colour")
        << AlertWidget::Type(42) << "<a href='#d'>d</a>"
        << "<a href='#d'" + linkStyle(Gui::Color::DefaultLink) + ">d</a>";
}

void TestAlertWidget::linksAreStyled()
{
    QFETCH(AlertWidget::Type, type);
    QFETCH(QString, message);
    QFETCH(QString, expected);

    AlertWidget alert(type, AlertWidget::Plain);
    alert.setMessage(message);
    QLabel *label = messageLabel(alert);
    QVERIFY(label);
    QCOMPARE(label->text(), expected);
    // Word wrap is what messageLabel searches by, so this also confirms the message label still
    // wraps after setMessage.
    QVERIFY(label->wordWrap());
}

void TestAlertWidget::kindChangeRestylesLinks()
{
    AlertWidget alert(AlertWidget::Error, AlertWidget::Rounded);
    alert.setMessage(QStringLiteral("<a href='#retry'>Try again</a>"));
    alert.setType(AlertWidget::Success);
    // Only the Success style may appear. The style of the Error kind the alert was built with must
    // be replaced, not kept alongside.
    QCOMPARE(messageLabel(alert)->text(),
             "<a href='#retry'" + linkStyle(Gui::Color::SuccessLink) + ">Try again</a>");

    // The same text again keeps the styled form instead of falling back to the raw one.
    alert.setMessage(QStringLiteral("<a href='#retry'>Try again</a>"));
    QCOMPARE(messageLabel(alert)->text(),
             "<a href='#retry'" + linkStyle(Gui::Color::SuccessLink) + ">Try again</a>");
}

void TestAlertWidget::textTakesTheKindsColour_data()
{
    QTest::addColumn<AlertWidget::Type>("type");
    QTest::addColumn<QColor>("foreground");

    QTest::newRow("default") << AlertWidget::Default << Gui::Color::DefaultForeground;
    QTest::newRow("info") << AlertWidget::Info << Gui::Color::InfoForeground;
    QTest::newRow("success") << AlertWidget::Success << Gui::Color::SuccessForeground;
    QTest::newRow("warning") << AlertWidget::Warning << Gui::Color::WarningForeground;
    QTest::newRow("error") << AlertWidget::Error << Gui::Color::ErrorForeground;
}

void TestAlertWidget::textTakesTheKindsColour()
{
    QFETCH(AlertWidget::Type, type);
    QFETCH(QColor, foreground);

    // The alert is built as Info and then switched, so the palette comes from setType and not from
    // the constructor.
    AlertWidget alert(AlertWidget::Info, AlertWidget::Plain);
    alert.setType(type);
    const QPalette palette = messageLabel(alert)->palette();
    // All three colour groups are checked, so the text keeps the kind's colour when the window is
    // inactive or disabled.
    for (QPalette::ColorGroup group :
         { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        QCOMPARE(palette.color(group, messageLabel(alert)->foregroundRole()), foreground);
        QCOMPARE(palette.color(group, QPalette::Link), foreground);
        QCOMPARE(palette.color(group, QPalette::LinkVisited), foreground);
    }
}

void TestAlertWidget::emptyMessageEmptiesTheLabel()
{
    AlertWidget alert(AlertWidget::Error, AlertWidget::Rounded);
    alert.setMessage(QStringLiteral("Cannot write to disk.<br/>It might help"));
    // An empty QString must clear the label rather than leave the previous message in place.
    alert.setMessage(QString());
    QCOMPARE(messageLabel(alert)->text(), QString());
}

void TestAlertWidget::linkActivation()
{
    // The catcher records every URL that QDesktopServices would open for these schemes, so no
    // external application starts.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");

    AlertWidget alert(AlertWidget::Info, AlertWidget::Plain);
    alert.setMessage(QStringLiteral("<a href='#update'>Click here to download.</a>"));
    QSignalSpy activated(&alert, &AlertWidget::linkActivated);
    QLabel *label = messageLabel(alert);

    // Without custom handling the desktop opens the link, and the owner hears nothing.
    emit label->linkActivated(QStringLiteral("mailto:help@marrowgleam.example?subject=Hi there"));
    QCOMPARE(activated.count(), 0);
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.first().scheme(), QStringLiteral("mailto"));
    // QUrl keeps the query after '?' out of path(), so only the address is left.
    QCOMPARE(catcher.urls.first().path(), QStringLiteral("help@marrowgleam.example"));

    // With custom handling the owner gets the href exactly as written and nothing is opened.
    alert.setCustomLinkHandling(true);
    emit label->linkActivated(QStringLiteral("#update"));
    // The https link would go to the catcher if the desktop still opened links; the count staying
    // at 1 shows it does not.
    emit label->linkActivated(QStringLiteral("https://marrowgleam.example/"));
    QCOMPARE(activated.count(), 2);
    QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("#update"));
    QCOMPARE(activated.at(1).at(0).toString(), QStringLiteral("https://marrowgleam.example/"));
    QCOMPARE(catcher.urls.size(), 1);

    // The catcher is a local object, so its handlers are removed before it is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestAlertWidget::paintsBackgroundAndBorders_data()
{
    QTest::addColumn<AlertWidget::Type>("type");
    QTest::addColumn<AlertWidget::Style>("style");
    QTest::addColumn<QMargins>("borders"); // left, top, right, bottom values given to setBorder

    QTest::newRow("plain information strip, bottom line")
        << AlertWidget::Info << AlertWidget::Plain << QMargins(0, 0, 0, 1);
    QTest::newRow("plain, no lines") << AlertWidget::Warning << AlertWidget::Plain << QMargins();
    // Values above 1 only switch a line on; the checks below test each side against > 0.
    QTest::newRow("plain, every line, large values only switch lines on")
        << AlertWidget::Success << AlertWidget::Plain << QMargins(5, 3, 7, 2);
    QTest::newRow("negative values draw nothing")
        << AlertWidget::Error << AlertWidget::Plain << QMargins(-1, -1, -1, -1);
    QTest::newRow("rounded, no lines") << AlertWidget::Error << AlertWidget::Rounded << QMargins();
    QTest::newRow("rounded with straight lines")
        << AlertWidget::Info << AlertWidget::Rounded << QMargins(1, 1, 1, 1);
}

void TestAlertWidget::paintsBackgroundAndBorders()
{
    QFETCH(AlertWidget::Type, type);
    QFETCH(AlertWidget::Style, style);
    QFETCH(QMargins, borders);

    // The parent is filled with this colour so that any pixel the alert leaves unpainted shows it.
    const QColor behind(0xff, 0x00, 0xff);
    QWidget parent;
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, behind);
    parent.setPalette(palette);
    // Auto-fill makes grab() paint the parent's Window colour under the alert.
    parent.setAutoFillBackground(true);
    parent.resize(120, 60);
    auto *alert = new AlertWidget(type, style, &parent);
    alert->setBorder(borders.left(), borders.top(), borders.right(), borders.bottom());
    // The parent is 120x60 and the alert is 100x40 at the origin, which leaves an uncovered strip
    // to the right and below. at(110, 50) samples that strip.
    alert->setGeometry(0, 0, 100, 40);

    QColor background;
    QColor border;
    switch (type) {
    case AlertWidget::Info:
        background = Gui::Color::InfoBackground, border = Gui::Color::InfoBorder;
        break;
    case AlertWidget::Success:
        background = Gui::Color::SuccessBackground, border = Gui::Color::SuccessBorder;
        break;
    case AlertWidget::Warning:
        background = Gui::Color::WarningBackground, border = Gui::Color::WarningBorder;
        break;
    // Error and any other kind share this branch. Every row here uses Info, Success, Warning or
    // Error.
    default:
        background = Gui::Color::ErrorBackground, border = Gui::Color::ErrorBorder;
        break;
    }

    // grab() renders the parent and its child into a pixmap at the device pixel ratio without
    // showing the window.
    const QImage image = parent.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // Samples the device pixel at the start of a logical pixel, which every scaled fill and line
    // of that logical pixel covers.
    auto at = [&](int x, int y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };

    QCOMPARE(at(50, 20), background);
    QCOMPARE(at(110, 50), behind);
    // Without a bottom line, row 39 shows the parent. The same holds for column 99 without a right
    // line. The top row and left column, by contrast, show the background. So the fill stops one
    // pixel short on the right and bottom edges only.
    QCOMPARE(at(50, 39), borders.bottom() > 0 ? border : behind);
    QCOMPARE(at(99, 20), borders.right() > 0 ? border : behind);
    QCOMPARE(at(50, 0), borders.top() > 0 ? border : background);
    QCOMPARE(at(0, 20), borders.left() > 0 ? border : background);
    if (style == AlertWidget::Rounded && borders.isNull())
        QCOMPARE(at(0, 0), behind); // the rounded corner leaves the first pixel uncovered
}

INSTALLER_TEST_MAIN(TestAlertWidget)
#include "tst_alertwidget.moc"
