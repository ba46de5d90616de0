/*
 * Checks BaseDirectories::normalizeEnvironment() with one environment variable per data row. Each
 * row sets or unsets the variable, calls the function, and compares the variable afterwards with
 * the expected value. For XDG_DATA_HOME, HOME and TMPDIR it also checks what QDir or
 * QStandardPaths then derive from it. Placeholders in the table stand for paths known only at run
 * time, and each row restores the variable when it ends.
 */
#include "support/testfiles.h"
#include "support/testisolation.h"
#include "utils/basedirectories.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The environment's folders as the program sees them after start-up: relative XDG values and
// those the toolkit would read as another folder's name are ignored, TMPDIR always names an
// existing folder by an absolute path that the toolkit reads as it is, and HOME the user's home
// folder.
class TestBaseDirectories : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;

private slots:
    // scratch holds the folders and the file that the rows point at.
    void initTestCase() { QVERIFY2(scratch.isValid(), qPrintable(scratch.errorString())); }

    void environmentIsNormalized_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value"); // "<unset>" for none; "<scratch>" for a folder
        // "<unset>" when it is to be unset; "<passwd>" for the home the user database gives
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("relative data folder is ignored")
            << QByteArray("XDG_DATA_HOME") << QByteArray("rel-data") << QByteArray("<unset>");
        QTest::newRow("relative cache folder is ignored")
            << QByteArray("XDG_CACHE_HOME") << QByteArray("./cache") << QByteArray("<unset>");
        QTest::newRow("relative config folder is ignored")
            << QByteArray("XDG_CONFIG_HOME") << QByteArray("conf") << QByteArray("<unset>");
        QTest::newRow("relative runtime folder is ignored")
            << QByteArray("XDG_RUNTIME_DIR") << QByteArray("run") << QByteArray("<unset>");
        QTest::newRow("absolute data folder is kept")
            << QByteArray("XDG_DATA_HOME") << QByteArray("/srv/data") << QByteArray("/srv/data");
        // Only the two absolute entries remain, in their original order.
        QTest::newRow("relative entries of a search list are dropped")
            << QByteArray("XDG_DATA_DIRS") << QByteArray("rel:/usr/share:share:/opt/share")
            << QByteArray("/usr/share:/opt/share");
        QTest::newRow("search list of relative entries only is ignored")
            << QByteArray("XDG_CONFIG_DIRS") << QByteArray("a:b") << QByteArray("<unset>");
        QTest::newRow("unset TMPDIR names /tmp")
            << QByteArray("TMPDIR") << QByteArray("<unset>") << QByteArray("/tmp");
        QTest::newRow("empty TMPDIR names /tmp")
            << QByteArray("TMPDIR") << QByteArray("") << QByteArray("/tmp");
        QTest::newRow("relative TMPDIR names /tmp")
            << QByteArray("TMPDIR") << QByteArray("tmp") << QByteArray("/tmp");
        QTest::newRow("missing TMPDIR names /tmp")
            << QByteArray("TMPDIR") << QByteArray("<scratch>/missing") << QByteArray("/tmp");
        QTest::newRow("TMPDIR naming a file names /tmp")
            << QByteArray("TMPDIR") << QByteArray("<scratch>/file") << QByteArray("/tmp");
        QTest::newRow("existing TMPDIR is kept")
            << QByteArray("TMPDIR") << QByteArray("<scratch>") << QByteArray("<scratch>");
        QTest::newRow("relative HOME names the user's home")
            << QByteArray("HOME") << QByteArray("relhome") << QByteArray("<passwd>");
        QTest::newRow("unset HOME names the user's home")
            << QByteArray("HOME") << QByteArray("<unset>") << QByteArray("<passwd>");
        QTest::newRow("empty HOME names the user's home")
            << QByteArray("HOME") << QByteArray("") << QByteArray("<passwd>");
        QTest::newRow("HOME naming a file names the user's home")
            << QByteArray("HOME") << QByteArray("<scratch>/file") << QByteArray("<passwd>");
        QTest::newRow("missing HOME names the user's home")
            << QByteArray("HOME") << QByteArray("<scratch>/missing") << QByteArray("<passwd>");
        QTest::newRow("existing HOME is kept")
            << QByteArray("HOME") << QByteArray("<scratch>") << QByteArray("<scratch>");
        // An existing folder whose name is no UTF-8: Qt would read it as another folder's name.
        QTest::newRow("TMPDIR whose name the toolkit reads as another names /tmp")
            << QByteArray("TMPDIR") << QByteArray("<odd>") << QByteArray("/tmp");
        QTest::newRow("cache folder whose name the toolkit reads as another is ignored")
            << QByteArray("XDG_CACHE_HOME") << QByteArray("<odd>") << QByteArray("<unset>");
        QTest::newRow("runtime folder whose name the toolkit reads as another is ignored")
            << QByteArray("XDG_RUNTIME_DIR") << QByteArray("<odd>") << QByteArray("<unset>");
    }

    void environmentIsNormalized()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);
        // Rewritten for each row, so "<scratch>/file" always names a regular file.
        QVERIFY(TestFiles::writeFile(scratch.filePath(QStringLiteral("file")), "file"));
        const QByteArray folder = QFile::encodeName(scratch.path());
        // Built from bytes, so the name is made without going through the toolkit's decoding.
        const QByteArray odd = folder + "/caf\xe9";
        // EEXIST is accepted because later rows find the folder made by earlier ones.
        QVERIFY(::mkdir(odd.constData(), 0700) == 0 || errno == EEXIST);
        value.replace("<odd>", odd);
        value.replace("<scratch>", folder);
        expected.replace("<scratch>", folder);
        if (expected == "<passwd>") {
            // The effective user's home in the user database, which the function must fall back
            // to.
            const passwd *user = ::getpwuid(::geteuid());
            QVERIFY(user && user->pw_dir);
            expected = user->pw_dir;
        }

        // qgetenv() gives an empty array for both an unset and an empty variable, so wasSet
        // records which of the two to restore.
        const QByteArray saved = qgetenv(variable.constData());
        const bool wasSet = qEnvironmentVariableIsSet(variable.constData());
        // Runs on every exit, including a failed QVERIFY or QCOMPARE that returns early, so later
        // rows and tests see the original environment.
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv(variable.constData(), saved);
            else
                qunsetenv(variable.constData());
        });
        if (value == "<unset>")
            qunsetenv(variable.constData());
        else
            qputenv(variable.constData(), value);

        BaseDirectories::normalizeEnvironment();
        if (expected == "<unset>") {
            QVERIFY(!qEnvironmentVariableIsSet(variable.constData()));
        } else {
            // Compared as bytes, since the values need not be UTF-8.
            QCOMPARE(qgetenv(variable.constData()), expected);
        }
        // What the toolkit then makes of it.
        if (variable == "XDG_DATA_HOME") {
            // Only absoluteness is checked: after normalization the toolkit's data location must
            // not be relative.
            QVERIFY(QDir::isAbsolutePath(
                QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
        } else if (variable == "HOME") {
            // The toolkit's home path must match the normalized HOME byte for byte.
            QCOMPARE(QFile::encodeName(QDir::homePath()), expected);
        } else if (variable == "TMPDIR") {
            // The expected folder is canonicalized, so a symlinked /tmp or scratch folder is
            // compared as the folder it points to.
            QCOMPARE(
                QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::TempLocation)),
                QFile::encodeName(QDir(QFile::decodeName(expected)).canonicalPath()));
        }
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestBaseDirectories)
#include "tst_basedirectories.moc"
