/*
 * Checks Model::InstalledVersion, which pairs a version folder path with its SemanticVersion. Only
 * a default-built value is null, and values are ordered by version alone, so equal versions in
 * different folders are equivalent. ascendingOrder parses each folder name loosely with
 * SemanticVersion(folder, false) and sorts with std::stable_sort, which keeps the input order of
 * equivalent entries.
 */
#include "model/installedversion.h"
#include "support/testisolation.h"

#include <QtTest>

#include <algorithm>

class TestInstalledVersion : public QObject
{
    Q_OBJECT

private slots:
    void nullness()
    {
        const Model::InstalledVersion nothing;
        QVERIFY(nothing.isNull());
        QVERIFY(nothing.absoluteFolderPath().isEmpty());
        QVERIFY(nothing.version().isNull());

        // A folder whose version could not be read still counts: having a path is enough to make
        // the value non-null.
        const Model::InstalledVersion unreadable(QStringLiteral("/data/Marrowgleam/x"),
                                                 Model::SemanticVersion());
        QVERIFY(!unreadable.isNull());
        QCOMPARE(unreadable.absoluteFolderPath(), QStringLiteral("/data/Marrowgleam/x"));
        QVERIFY(unreadable.version().isNull());

        // Assigning into the copy must leave the value it was copied from null.
        Model::InstalledVersion copy = nothing;
        copy = Model::InstalledVersion(QStringLiteral("/data/Marrowgleam/1.2.3"),
                                       Model::SemanticVersion(1, 2, 3));
        QVERIFY(!copy.isNull());
        QCOMPARE(copy.version(), Model::SemanticVersion(1, 2, 3));
        QVERIFY(nothing.isNull());
    }

    // Folder names are read loosely, as the scan of the base folder does; sorting must be stable
    // for this to give a reproducible order of equivalent folders.
    void ascendingOrder_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("sorted");

        // The parts compare as numbers, not as text, so 1.9.0 comes before 1.10.0.
        QTest::newRow("numbers compare as numbers") << QStringList { "1.9.0", "1.10.0", "0.9.12" }
                                                    << QStringList { "0.9.12", "1.9.0", "1.10.0" };
        QTest::newRow("major before minor before patch")
            << QStringList { "2.0.0", "1.2.10", "1.10.1", "1.2.9" }
            << QStringList { "1.2.9", "1.2.10", "1.10.1", "2.0.0" };
        // An unreadable name gives a null version, and the row expects it to sort before even
        // 0.0.0.
        QTest::newRow("unreadable version sorts first")
            << QStringList { "0.0.1", "not-a-version", "0.0.0" }
            << QStringList { "not-a-version", "0.0.0", "0.0.1" };
        // The row expects "1.2.3-old" to read as 1.2.3; because it is equivalent to "1.2.3", it
        // keeps its earlier place in the input.
        QTest::newRow("same version is equivalent whatever the folder")
            << QStringList { "1.2.3-old", "1.2.3", "1.0.0" }
            << QStringList { "1.0.0", "1.2.3-old", "1.2.3" };
    }

    void ascendingOrder()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, sorted);

        QList<Model::InstalledVersion> versions;
        for (const QString &folder : folders)
            versions.append(Model::InstalledVersion(QStringLiteral("/base/") + folder,
                                                    Model::SemanticVersion(folder, false)));
        std::stable_sort(versions.begin(), versions.end());

        QStringList names;
        for (const Model::InstalledVersion &version : versions)
            names << version.absoluteFolderPath().mid(QStringLiteral("/base/").size());
        QCOMPARE(names, sorted);
    }

    void orderIgnoresTheFolder()
    {
        const Model::InstalledVersion a(QStringLiteral("/base/1.2.3"),
                                        Model::SemanticVersion(1, 2, 3));
        const Model::InstalledVersion b(QStringLiteral("/base/1.2.3-old"),
                                        Model::SemanticVersion(1, 2, 3));
        // Neither value is less than the other, although the folders differ.
        QVERIFY(!(a < b));
        QVERIFY(!(b < a));
        const Model::InstalledVersion nothing;
        // The null value orders before any real version.
        QVERIFY(nothing < a);
        QVERIFY(!(a < nothing));
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestInstalledVersion)
#include "tst_installedversion.moc"
