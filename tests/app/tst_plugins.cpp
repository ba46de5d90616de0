#include "support/testisolation.h"

#include <QGuiApplication>
#include <QIcon>
#include <QIconEnginePlugin>
#include <QImageReader>
#include <QPluginLoader>
#include <QtTest>

// Debian's Qt loads its plugins at run time: the X11 platform, the SVG image format and the SVG
// icon engine must be installed and load, or the program has no window, no logo and no icon.
class TestPlugins : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(app); }
    void x11Platform();
    void svgImageFormat();
    void svgIconEngine();
};

void TestPlugins::x11Platform()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QWidget window;
    window.resize(120, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void TestPlugins::svgImageFormat()
{
    QVERIFY(QImageReader::supportedImageFormats().contains("svg"));
    QImageReader reader(QStringLiteral(":/svg/icon.svg"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(512, 512));
}

void TestPlugins::svgIconEngine()
{
    QIconEnginePlugin *plugin = nullptr;
    QStringList tried;
    for (const QString &folder : QCoreApplication::libraryPaths()) {
        QPluginLoader loader(folder + QStringLiteral("/iconengines/libqsvgicon.so"));
        tried.append(loader.fileName());
        if ((plugin = qobject_cast<QIconEnginePlugin *>(loader.instance())))
            break;
    }
    QVERIFY2(plugin, qPrintable(tried.join(", ")));

    // Only the SVG engine draws the 512-pixel artwork larger than it is: an icon read through the
    // image format alone never grows beyond the picture's own size.
    const QIcon icon(QStringLiteral(":/svg/icon.svg"));
    QCOMPARE(icon.pixmap(QSize(1024, 1024)).size(), QSize(1024, 1024));
}

INSTALLER_TEST_MAIN(TestPlugins)
#include "tst_plugins.moc"
