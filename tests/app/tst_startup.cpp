/*
 * Checks the start-up helpers with Qt Test. readCommandLine turns an argument list, program path
 * included, into a mode and a force flag. pluginFolder builds the plugin path from a program
 * folder. adjustFontToPixelRatio changes the application font's point size. Each data function
 * feeds rows to its test slot through QFETCH.
 */
#include "startup.h"
#include "support/testisolation.h"

#include <QApplication>
#include <QtTest>

// The start-up rules: run mode and force flag from the command line, the extra plugin folder and
// the font on high-density screens.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void pluginFolderBesideTheProgram();
    void fontOnHighDensityScreens_data();
    void fontOnHighDensityScreens();
};

// The rows pin down how arguments are read. Case and leading dashes do not matter, and a mode word
// may sit inside a longer argument. The last argument holding a mode word wins, and force stays
// set once seen. The program path, the first element, is scanned like any other argument.
void TestStartup::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("force");

    const QString program = QStringLiteral("/home/u/Downloads/marrowgleam-installer.run");
    QTest::newRow("no arguments: install")
        << QStringList { program } << int(Installer::Install) << false;
    QTest::newRow("uninstall with dashes and capitals")
        << QStringList { program, "--UNINSTALL" } << int(Installer::Uninstall) << false;
    QTest::newRow("update") << QStringList { program, "update" } << int(Installer::Update) << false;
    QTest::newRow("force without a mode word")
        << QStringList { program, "-force" } << int(Installer::Install) << true;
    // When one argument holds both words, update is chosen: uninstall-update gives Update.
    QTest::newRow("both words in one argument: update")
        << QStringList { program, "uninstall-update" } << int(Installer::Update) << false;
    QTest::newRow("later update argument wins")
        << QStringList { program, "uninstall", "update" } << int(Installer::Update) << false;
    QTest::newRow("later uninstall argument wins")
        << QStringList { program, "update", "uninstall" } << int(Installer::Uninstall) << false;
    QTest::newRow("argument without a mode word keeps the mode")
        << QStringList { program, "update", "setup.zip" } << int(Installer::Update) << false;
    QTest::newRow("force stays set and combines with a mode")
        << QStringList { program, "force", "uninstall", "other" } << int(Installer::Uninstall)
        << true;
    // No argument follows the program path, yet the Updates folder in it is enough to select
    // Update.
    QTest::newRow("program path under an update folder")
        << QStringList { "/home/u/Updates/marrowgleam-installer.run" } << int(Installer::Update)
        << false;
    QTest::newRow("force in the program path")
        << QStringList { "/opt/Forceful/marrowgleam-installer.run" } << int(Installer::Install)
        << true;
}

// The mode is compared as an int because the data column was declared with type int.
void TestStartup::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, mode);
    QFETCH(bool, force);

    const Startup::Options options = Startup::readCommandLine(arguments);
    QCOMPARE(int(options.mode), mode);
    QCOMPARE(options.force, force);
}

// A plain folder and one reached through bin/.. must give the same result, so the .. step is
// expected to be resolved.
void TestStartup::pluginFolderBesideTheProgram()
{
    QCOMPARE(Startup::pluginFolder("/opt/marrowgleam"), QString("/opt/marrowgleam/plugins"));
    QCOMPARE(Startup::pluginFolder("/opt/marrowgleam/bin/.."), QString("/opt/marrowgleam/plugins"));
}

// The threshold is inclusive: a ratio of exactly 2 already switches to 10 points, while 1.5 keeps
// the size.
void TestStartup::fontOnHighDensityScreens_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("tenPoints");

    QTest::newRow("ratio 1") << qreal(1.0) << false;
    QTest::newRow("ratio 1.5") << qreal(1.5) << false;
    QTest::newRow("ratio exactly 2") << qreal(2.0) << true;
    QTest::newRow("ratio 3") << qreal(3.0) << true;
}

void TestStartup::fontOnHighDensityScreens()
{
    QFETCH(qreal, ratio);
    QFETCH(bool, tenPoints);

    // Each row starts from a known 13-point font, so a change made by an earlier row cannot mask
    // the result. Only the size may change; the family must stay as it was.
    QFont original = QApplication::font();
    original.setPointSize(13);
    QApplication::setFont(original);
    Startup::adjustFontToPixelRatio(ratio);
    QCOMPARE(QApplication::font().pointSize(), tenPoints ? 10 : 13);
    QCOMPARE(QApplication::font().family(), original.family());
}

INSTALLER_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
