/*
 * Checks Model::SystemInfo as a value holding a name, a version string and a description, together
 * with its isUbuntu() test. The rows expect a name starting with "ubuntu" in any case, or "Ubuntu"
 * within the description, to count. Derivatives such as Kubuntu and Linux Mint do not count.
 */
#include "model/systeminfo.h"
#include "support/testisolation.h"

#include <QtTest>

using Model::SystemInfo;

class TestSystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void recognisesUbuntu_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("ubuntu");

        QTest::newRow("name") << "Ubuntu"
                              << "" << true;
        QTest::newRow("name in lower case, with more behind") << "ubuntu-core"
                                                              << "" << true;
        QTest::newRow("description from hostnamectl") << ""
                                                      << "Ubuntu 22.04.3 LTS" << true;
        QTest::newRow("kernel version field in the description")
            << "myhost"
            << "Linux, myhost, 5.15.0-88-generic, #98-Ubuntu SMP, x86_64" << true;
        QTest::newRow("derivative") << "Linux Mint"
                                    << "Linux Mint 21" << false;
        QTest::newRow("name only contains it") << "Kubuntu"
                                               << "" << false;
        QTest::newRow("debian") << "Debian"
                                << "Debian GNU/Linux 12 (bookworm)" << false;
    }

    void recognisesUbuntu()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(bool, ubuntu);

        SystemInfo info;
        info.setName(name);
        info.setDescription(description);
        QCOMPARE(info.isUbuntu(), ubuntu);
    }

    // The fields of a default SystemInfo must be null QStrings, not merely empty ones.
    void defaultIsEmptyAndNotUbuntu()
    {
        const SystemInfo info;
        QVERIFY(info.name().isNull());
        QVERIFY(info.versionString().isNull());
        QVERIFY(info.description().isNull());
        QVERIFY(!info.isUbuntu());
    }

    // Setting the name on the copy must not reach the original. The untouched version string still
    // reads the same, and isUbuntu() follows each object's own name.
    void copiesDetachOnWrite()
    {
        SystemInfo original;
        original.setName(QStringLiteral("Ubuntu"));
        original.setVersionString(QStringLiteral("20.04"));
        SystemInfo copy = original;
        copy.setName(QStringLiteral("Debian"));
        QCOMPARE(original.name(), QStringLiteral("Ubuntu"));
        QCOMPARE(copy.name(), QStringLiteral("Debian"));
        QCOMPARE(copy.versionString(), QStringLiteral("20.04"));
        QVERIFY(original.isUbuntu());
        QVERIFY(!copy.isUbuntu());
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"
