/*
 * Checks the program's embedded SVG artwork and its bootstrap JSON. Each SVG must load, have the
 * expected view box and contain no text element. The JSON must parse and hold a single elevation
 * condition with a fixed file pattern.
 */
#include "support/testisolation.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSvgRenderer>
#include <QtTest>

// The artwork and bootstrap text that the program embeds in its "app" resource tree.
class TestAppResources : public QObject
{
    Q_OBJECT

private slots:
    // Q_INIT_RESOURCE registers the compiled app resource tree, so the :/ paths below resolve even
    // when the tree is linked from a static library.
    void initTestCase() { Q_INIT_RESOURCE(app); }
    void artwork_data();
    void artwork();
    void bootstrapJson();
};

void TestAppResources::artwork_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSizeF>("viewBox");

    QTest::newRow("wide word mark") << ":/svg/logo.svg" << QSizeF(803.3, 101.5);
    QTest::newRow("square window icon") << ":/svg/icon.svg" << QSizeF(512, 512);
}

void TestAppResources::artwork()
{
    QFETCH(QString, path);
    QFETCH(QSizeF, viewBox);

    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    // The view box must start at the origin; the window icon's, for example, must be exactly 0,0
    // 512x512.
    QCOMPARE(renderer.viewBoxF(), QRectF(QPointF(0, 0), viewBox));

    // Drawn with shapes only: a text element would depend on the fonts of the user's machine.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("<text"));
}

void TestAppResources::bootstrapJson()
{
    QFile file(QStringLiteral(":/bootstrap.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray conditions
        = document.object().value(QStringLiteral("elevation_conditions")).toArray();
    // Exactly one condition is required; an extra or a missing entry fails here, before its
    // pattern is compared.
    QCOMPARE(conditions.size(), 1);
    QCOMPARE(conditions.first().toObject().value(QStringLiteral("file_pattern")).toString(),
             QStringLiteral("%PATH_PROGRAMS%/Marrowgleam*"));
}

INSTALLER_TEST_MAIN(TestAppResources)
#include "tst_appresources.moc"
