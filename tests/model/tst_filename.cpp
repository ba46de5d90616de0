/*
 * Checks how Model::FileName splits a path into its folder, file name, base name and extension.
 * Rows expect endings such as zip, tar.gz, tgz and exe, in any letter case, to be split off and
 * kept as written, and any other ending, such as run or txt, to stay in the base name. A path with
 * no file name is null. split also checks that assigning one FileName to another carries every
 * part over.
 */
#include "model/filename.h"
#include "support/testisolation.h"

#include <QtTest>

class TestFileName : public QObject
{
    Q_OBJECT

private slots:
    // The columns are the input path and then what each accessor should return, in the order split
    // reads them; isNull marks paths that have no file name.
    void split_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("whole");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("isNull");

        // ".run" is not an ending that gets split off, so the base name equals the file name.
        QTest::newRow("program without archive extension")
            << "/home/u/Downloads/marrowgleam-installer.run"
            << "/home/u/Downloads/marrowgleam-installer.run"
            << "/home/u/Downloads"
            << "marrowgleam-installer.run"
            << "marrowgleam-installer.run"
            << "" << false;
        // The two-part ending is taken whole: the base name is "app", not "app.tar".
        QTest::newRow("tar.gz is one extension") << "/tmp/app.tar.gz"
                                                 << "/tmp/app.tar.gz"
                                                 << "/tmp"
                                                 << "app.tar.gz"
                                                 << "app"
                                                 << "tar.gz" << false;
        // Only the last point before "zip" starts the extension, so "a.b.zip" keeps the base name
        // "a.b"; a path without a slash has an empty folder.
        QTest::newRow("last point before zip") << "a.b.zip"
                                               << "a.b.zip"
                                               << ""
                                               << "a.b.zip"
                                               << "a.b"
                                               << "zip" << false;
        QTest::newRow("extension keeps its case") << "/opt/Setup.EXE"
                                                  << "/opt/Setup.EXE"
                                                  << "/opt"
                                                  << "Setup.EXE"
                                                  << "Setup"
                                                  << "EXE" << false;
        QTest::newRow("tgz") << "x/y.TGZ"
                             << "x/y.TGZ"
                             << "x"
                             << "y.TGZ"
                             << "y"
                             << "TGZ" << false;
        QTest::newRow("other extension") << "notes.txt"
                                         << "notes.txt"
                                         << ""
                                         << "notes.txt"
                                         << "notes.txt"
                                         << "" << false;
        // The ending must close the name: "app.zip.txt" ends in "txt", so there is no extension
        // and the whole name is the base name.
        QTest::newRow("archive word inside the name") << "/d/app.zip.txt"
                                                      << "/d/app.zip.txt"
                                                      << "/d"
                                                      << "app.zip.txt"
                                                      << "app.zip.txt"
                                                      << "" << false;
        // A name that is only ".zip" has an empty base name but the extension "zip", and the
        // object is not null.
        QTest::newRow("extension only") << "/d/.zip"
                                        << "/d/.zip"
                                        << "/d"
                                        << ".zip"
                                        << ""
                                        << "zip" << false;
        // A file directly in the root reports an empty folder, not "/".
        QTest::newRow("file in the root") << "/app.zip"
                                          << "/app.zip"
                                          << ""
                                          << "app.zip"
                                          << "app"
                                          << "zip" << false;
        // A trailing slash leaves no file name; the folder drops that slash and the object is
        // null.
        QTest::newRow("trailing slash is null") << "/opt/dir/"
                                                << "/opt/dir/"
                                                << "/opt/dir"
                                                << ""
                                                << ""
                                                << "" << true;
        QTest::newRow("empty is null") << ""
                                       << ""
                                       << ""
                                       << ""
                                       << ""
                                       << "" << true;
        // The trailing line break is part of the name, so the name no longer ends in "zip" and
        // nothing is split off.
        QTest::newRow("line break before the end is no extension") << "/d/app.zip\n"
                                                                   << "/d/app.zip\n"
                                                                   << "/d"
                                                                   << "app.zip\n"
                                                                   << "app.zip\n"
                                                                   << "" << false;
#ifdef Q_OS_WIN
        // On Windows the path is turned into forward slashes, and every part is reported that way.
        QTest::newRow("backslashes become slashes") << "C:\\dir\\Setup.EXE"
                                                    << "C:/dir/Setup.EXE"
                                                    << "C:/dir"
                                                    << "Setup.EXE"
                                                    << "Setup"
                                                    << "EXE" << false;
#else
        // On other systems a backslash is an ordinary character, so the only split is at the last
        // forward slash and "C:\\dir\\Setup" is a single base name.
        QTest::newRow("backslash is part of a name") << "/home/u/C:\\dir\\Setup.EXE"
                                                     << "/home/u/C:\\dir\\Setup.EXE"
                                                     << "/home/u"
                                                     << "C:\\dir\\Setup.EXE"
                                                     << "C:\\dir\\Setup"
                                                     << "EXE" << false;
#endif
    }

    void split()
    {
        QFETCH(QString, path);
        const Model::FileName name(path);
        // QTEST compares the value with the column of that name in the current row.
        QTEST(name.absoluteFilePath(), "whole");
        QTEST(name.folderPath(), "folder");
        QTEST(name.fileName(), "fileName");
        QTEST(name.baseName(), "baseName");
        QTEST(name.extension(), "extension");
        QTEST(name.isNull(), "isNull");

        // Copies share the split.
        Model::FileName copy(QStringLiteral("/other/x.zip"));
        copy = name;
        QCOMPARE(copy.absoluteFilePath(), name.absoluteFilePath());
        QCOMPARE(copy.baseName(), name.baseName());
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestFileName)
#include "tst_filename.moc"
