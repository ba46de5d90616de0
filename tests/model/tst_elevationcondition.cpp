/*
 * Checks how Model::ElevationCondition turns an item's "file_pattern" into pairs of a folder and a
 * file-name pattern. Path variables in the pattern are first resolved against Instructions for
 * base "/srv/base", executable "app" and version 1.2.3, then the result is split at its last
 * slash. A condition is expected to be valid exactly when it yields at least one pair.
 */
#include "model/elevationcondition.h"
#include "model/instructions.h"
#include "support/testisolation.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

using PathPatterns = QVector<QPair<QString, QString>>;

class TestElevationCondition : public QObject
{
    Q_OBJECT

private slots:
    void splitsTheFilePattern_data();
    void splitsTheFilePattern();
};

void TestElevationCondition::splitsTheFilePattern_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<PathPatterns>("pathPatterns");

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QTest::newRow("libraries in the version folder")
        << QByteArray(R"({"file_pattern": "%PATH_APP%/bin/*.so"})")
        << PathPatterns { { "/srv/base/1.2.3/bin", "*.so" } };
    // Variable names match in any letter case, so "%path_desktop%" still becomes the desktop
    // folder.
    QTest::newRow("desktop entries")
        << QByteArray(R"({"file_pattern": "%path_desktop%/*.desktop"})")
        << PathPatterns { { desktop, "*.desktop" } };
    // %APP_EXE_NAME% resolves to "app.sh", the executable base name with the script suffix.
    QTest::newRow("executable name as a folder")
        << QByteArray(R"({"file_pattern": "%APP_EXE_NAME%/lib/*"})")
        << PathPatterns { { "app.sh/lib", "*" } };
    QTest::newRow("fixed path") << QByteArray(R"({"file_pattern": "a/b/c"})")
                                << PathPatterns { { "a/b", "c" } };
    // A slash at the start gives an empty folder and a slash at the end gives an empty file
    // pattern; both still count as a pair.
    QTest::newRow("file in the root")
        << QByteArray(R"({"file_pattern": "/x"})") << PathPatterns { { "", "x" } };
    QTest::newRow("folder without file name")
        << QByteArray(R"({"file_pattern": "/opt/app/"})") << PathPatterns { { "/opt/app", "" } };
    // Without any slash there is nothing to split, so there is no pair and the condition is
    // invalid.
    QTest::newRow("name without folder")
        << QByteArray(R"({"file_pattern": "app.sh"})") << PathPatterns();
    // An unknown variable rejects the whole pattern instead of leaving it literal.
    QTest::newRow("unknown variable")
        << QByteArray(R"({"file_pattern": "%PROGRAMFILES%/a/*"})") << PathPatterns();
    QTest::newRow("pattern that is not a text")
        << QByteArray(R"({"file_pattern": ["/a/b"]})") << PathPatterns();
    QTest::newRow("no pattern") << QByteArray("{}") << PathPatterns();
}

void TestElevationCondition::splitsTheFilePattern()
{
    QFETCH(QByteArray, item);
    QFETCH(PathPatterns, pathPatterns);

    const Model::Instructions instructions(
        QStringLiteral("/srv/base"),
        QJsonDocument::fromJson(R"({"exe_base_name": "app", "app_version": "1.2.3"})").object());
    const Model::ElevationCondition condition(instructions, QJsonDocument::fromJson(item).object());
    QCOMPARE(condition.pathPatterns(), pathPatterns);
    QCOMPARE(condition.isValid(), !pathPatterns.isEmpty());
}

INSTALLER_TEST_GUILESS_MAIN(TestElevationCondition)
#include "tst_elevationcondition.moc"
