/*
 * Checks the display text of InstalledPackage: the name followed by the version in parentheses,
 * the name alone when there is no version, and an empty text when there is no name. It also checks
 * that a copy keeps both the name and the version.
 */
#include "model/installedpackage.h"
#include "support/testisolation.h"

#include <QtTest>

class TestInstalledPackage : public QObject
{
    Q_OBJECT

private slots:
    void toString_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");

        QTest::newRow("name and version") << "App"
                                          << "2.1"
                                          << "App (2.1)";
        // Parentheses inside the version are kept, which gives nested brackets.
        QTest::newRow("free-text version") << "App"
                                           << "2.1 beta (x64)"
                                           << "App (2.1 beta (x64))";
        QTest::newRow("no version") << "App"
                                    << ""
                                    << "App";
        // Without a name nothing is shown, not even the version.
        QTest::newRow("no name") << ""
                                 << "2.1"
                                 << "";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "";
    }

    void toString()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, text);

        const InstalledPackage package(name, version);
        QCOMPARE(package.toString(), text);
        const InstalledPackage copy(package);
        QCOMPARE(copy.name(), name);
        QCOMPARE(copy.version(), version);
    }

    void argumentMarkersInNamesStayLiteral()
    {
        // The name must not be taken for a placeholder of the pattern.
        QCOMPARE(InstalledPackage(QStringLiteral("App %2"), QStringLiteral("1.0")).toString(),
                 QStringLiteral("App %2 (1.0)"));
        // A default package has neither name nor version, so its text is empty, as in the
        // "nothing" row.
        QCOMPARE(InstalledPackage().toString(), QString());
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestInstalledPackage)
#include "tst_installedpackage.moc"
