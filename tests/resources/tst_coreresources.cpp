/*
 * Checks the resources the core tree embeds: three status icons, the monospace font, the project's
 * German catalogue and two Qt catalogues. Every slot that reads ":/" paths depends on initTestCase
 * having registered the tree first. The recolouring and Qt catalogue slots are data-driven and run
 * once per row of their _data companion. One slot instead scans the German catalogue source at a
 * path fixed at build time. Another compares the embedded Qt catalogues byte for byte with those
 * in Qt's own translations folder.
 */
#include "resources/coreresources.h"
#include "support/testisolation.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QSvgRenderer>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Returns the whole content of a file or resource, or an empty array when it cannot be opened, so
// callers use isEmpty() to catch a missing resource.
QByteArray readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

class TestCoreResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Twice on purpose: start-up and the locale manager both register the tree.
        Installer::initCoreResources();
        // If the second registration broke or dropped the tree, every resource read in the slots
        // below would fail.
        Installer::initCoreResources();
    }

    void statusIconCanBeRecoloured_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("information") << ":/svg/info_circle.svg";
        QTest::newRow("success") << ":/svg/check_circle.svg";
        QTest::newRow("error") << ":/svg/exclamation_circle.svg";
    }

    // For each row, the icon must pass two checks. It must carry exactly one colour declaration,
    // on a root svg with a 512-square viewBox, and hold exactly one path with no colour of its
    // own. After that declaration is swapped, every fully opaque pixel of a 64x64 render must show
    // the new colour.
    void statusIconCanBeRecoloured()
    {
        QFETCH(QString, path);
        const QByteArray svg = readResource(path);
        QVERIFY2(!svg.isEmpty(), qPrintable(path));

        // The alert widget swaps this exact declaration for its own colour, so it must stand
        // once, on the root element, and nothing else may set a colour.
        QCOMPARE(svg.count("fill:#000000;"), 1);
        QXmlStreamReader xml(svg);
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name().toString(), QStringLiteral("svg"));
        QCOMPARE(xml.attributes().value("viewBox").toString(), QStringLiteral("0 0 512 512"));
        QCOMPARE(xml.attributes().value("style").toString(), QStringLiteral("fill:#000000;"));
        // Every start element after the root must be a path without fill or style, so the root
        // declaration is the only colour in effect.
        int paths = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement) {
                QCOMPARE(xml.name().toString(), QStringLiteral("path"));
                QVERIFY(!xml.attributes().hasAttribute("fill"));
                QVERIFY(!xml.attributes().hasAttribute("style"));
                ++paths;
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(paths, 1);

        QSvgRenderer original(svg);
        QVERIFY(original.isValid());
        QCOMPARE(original.viewBox(), QRect(0, 0, 512, 512));

        QByteArray recoloured = svg;
        // A plain byte replacement is enough only because the declaration stands once; a path with
        // its own fill would keep its colour and fail the pixel check below.
        recoloured.replace("fill:#000000;", "fill:#d9534f;");
        QSvgRenderer renderer(recoloured);
        QVERIFY(renderer.isValid());
        // Premultiplied ARGB filled with transparent leaves untouched pixels at alpha 0; only
        // fully opaque pixels are compared, since antialiased edges are blended.
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();

        // Counts fully opaque pixels; the check below needs more than 64 * 64 / 5 = 819 of the
        // 4096.
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 255)
                    continue;
                ++painted;
                QCOMPARE(pixel.rgb(), QColor("#d9534f").rgb());
            }
        }
        // A ring with a sign inside covers a good part of the square and leaves its corners free.
        QVERIFY2(painted > 64 * 64 / 5, qPrintable(QString::number(painted)));
        // Pixel (2, 2) lies in a corner of the square.
        QCOMPARE(image.pixelColor(2, 2).alpha(), 0);
    }

    // Registers the embedded font and requires exactly one family from it. Equal advances for 'i'
    // and 'W' show fixed pitch, and QFontInfo shows the font really resolved to that family rather
    // than a fallback.
    void monospaceFontLoads()
    {
        const int id
            = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/DroidSansMono.ttf"));
        QVERIFY(id >= 0);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        QCOMPARE(families, QStringList { QStringLiteral("Droid Sans Mono") });

        QFont font(families.first(), 12);
        const QFontMetrics metrics(font);
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')),
                 metrics.horizontalAdvance(QLatin1Char('W')));
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Droid Sans Mono"));
    }

    // Looks up three source texts in their contexts. A wrong context or a changed source text
    // makes translate() return an empty string, which fails the comparison.
    void ownGermanCatalogueLoads()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/i18n/core_de.qm")));
        QCOMPARE(translator.translate("InstallerManager", "Cannot open file."),
                 QStringLiteral("Datei kann nicht geöffnet werden."));
        QCOMPARE(translator.translate("UninstallDialog",
                                      "Are you sure you want to delete %1 and all of its "
                                      "components?"),
                 QStringLiteral("Willst du %1 und alle seine Komponenten wirklich löschen?"));
        QCOMPARE(translator.translate("InstallDialog",
                                      "Installation is complete. You may close "
                                      "this window now."),
                 QStringLiteral("Installation erfolgreich abgeschlossen.<br/>Du kannst das "
                                "Fenster nun schließen."));
    }

    // The German texts say "du" to the user. Mid-sentence, a capitalised "Sie" or "Ihr..." can
    // only be the polite form ("Bitte warten Sie"); at the start of a sentence it may be "they".
    void germanCatalogueSaysDu()
    {
        QFile file(QStringLiteral(INSTALLER_GERMAN_CATALOGUE));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        // The pattern needs a letter, an optional comma and whitespace before the pronoun, so a
        // pronoun at the start of a text never matches; "Bitte warten Sie" matches at "n Sie". The
        // match is case-sensitive, and \b keeps a longer word that merely begins with a listed
        // form from matching.
        const QRegularExpression polite(
            QStringLiteral("\\p{L},?\\s+(Sie|Ihnen|Ihr|Ihre|Ihrem|Ihren|Ihrer|Ihres)\\b"));
        QXmlStreamReader reader(&file);
        int translations = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            if (!reader.isStartElement() || reader.name() != QLatin1String("translation"))
                continue;
            // IncludeChildElements gathers text across child elements such as plural forms.
            // readElementText leaves the reader on the end element, so the loop resumes after it.
            const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            ++translations;
            QVERIFY2(!polite.match(text).hasMatch(), qPrintable(text));
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        // Zero would mean no translation element was found, and the loop above would have passed
        // without checking anything.
        QVERIFY(translations > 0);
    }

    void qtCataloguesAreThePublishedOnes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("meta catalogue") << "qt_de.qm";
        QTest::newRow("base catalogue") << "qtbase_de.qm";
    }

    // Byte equality ties each embedded Qt catalogue to the file shipped with the Qt this test runs
    // against, found through QLibraryInfo's translations path.
    void qtCataloguesAreThePublishedOnes()
    {
        QFETCH(QString, name);
        const QByteArray embedded = readResource(QStringLiteral(":/i18n/") + name);
        QVERIFY2(!embedded.isEmpty(), qPrintable(name));
        const QString published
            = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QLatin1Char('/') + name;
        QFile file(published);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(published));
        QVERIFY(embedded == file.readAll());
    }

    // Looks up one standard button text in the QPlatformTheme context of the embedded base
    // catalogue.
    void qtBaseCatalogueTranslatesStandardButtons()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/i18n/qtbase_de.qm")));
        QCOMPARE(translator.translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    }
};

INSTALLER_TEST_MAIN(TestCoreResources)
#include "tst_coreresources.moc"
