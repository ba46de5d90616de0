// The install dialog as a real X11 window (run under Xvfb): it keeps answering whatever start text
// arrives and opens no file a start text names, every page has the size its own content needs, a
// status line that cannot wrap leaves the window where it is, the keyboard can retry again after a
// retry failed, and the new installer's save dialog opens in a folder that exists.
#include "dialogtestutils.h"
#include "model/remotefile.h"
#include "resources/coreresources.h"
#include "support/enginerecorder.h"
#include "support/productfixture.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "ui/alertwidget.h"
#include "ui/gui.h"
#include "ui/installdialog.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using DialogTest::child;
using DialogTest::fromEngine;

namespace {

// CPU time the calling thread has used, in milliseconds. Unlike the clock on the wall it does not
// grow while a loaded machine gives the thread no processor, so a bound on it holds on any CI.
// The window must answer within a second. The sanitizers make every step, an ordinary text's
// layout included, about three times as costly, and more on a machine whose every core is busy
// (the stress script: 3.2 s for the text with combining marks and a table of 100 cells), so their
// builds get five.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 AnswerBoundMs = 5000;
#else
constexpr qint64 AnswerBoundMs = 1000;
#endif

qint64 threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A start text of that many short lines, as the setup JSON brings it.
QString lines(int count)
{
    QStringList parts { QStringLiteral("<b>Welcome to Marrowgleam</b>") };
    for (int line = 2; line <= count; ++line)
        parts << QStringLiteral("Line %1: Please close Marrowgleam before you go on.").arg(line);
    return parts.join(QStringLiteral("<br/>"));
}

// Counts the times a named pipe is opened for reading: a thread waits as its writer and closes it
// at once, so a reader gets an empty file and never hangs.
class PipeWatch
{
public:
    explicit PipeWatch(const QString &path)
        : path(QFile::encodeName(path))
    {
        thread.reset(QThread::create([this] {
            for (;;) {
                const int fd = ::open(this->path.constData(), O_WRONLY | O_CLOEXEC);
                if (stopping) {
                    if (fd >= 0)
                        ::close(fd);
                    break;
                }
                if (fd >= 0) {
                    ++opened;
                    ::close(fd);
                }
            }
        }));
        thread->start();
    }
    ~PipeWatch()
    {
        stopping = true;
        // Lets the writer's open return: a reader that does not wait for a writer.
        while (!thread->wait(10)) {
            const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }

    std::atomic<int> opened { 0 };

private:
    QByteArray path;
    std::atomic<bool> stopping { false };
    QScopedPointer<QThread> thread;
};

// Tables inside each other, as deep as asked, each tag spelt as Qt's parser reads it.
QString nestedTables(int depth, const QString &table, const QString &row, const QString &cell)
{
    return QStringLiteral("<%1><%2><%3>").arg(table, row, cell).repeated(depth)
        + QStringLiteral("Marrowgleam");
}

// A style sheet of rules that each name an element inside another, over elements nested that
// deep: Qt's parser matches every rule at every element against all its ancestors.
QString descendantRules(int count, const QString &element)
{
    QString text = QStringLiteral("<style>");
    for (int rule = 0; rule < count; ++rule)
        text += QStringLiteral("q%1 %2{color:red}").arg(rule).arg(element);
    return text + QStringLiteral("</style>") + QStringLiteral("<%1>").arg(element).repeated(count)
        + QStringLiteral("x");
}

// The children of this process that lay out a start text.
QList<qint64> measuringChildren()
{
    QList<qint64> children;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        if (!isProcess)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!status.open(QIODevice::ReadOnly) || !commandLine.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = status.readAll();
        if (fields.contains("\nPPid:\t" + self.toLatin1() + '\n')
            && commandLine.readAll().contains("--measure-start-text"))
            children << pid;
    }
    return children;
}

// Whether the process is gone and reaped: a zombie still has its folder under /proc.
bool processIsGone(qint64 pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Release notes as a vendor writes them: some 16 to 19 KB with a thousand tags of inline markup.
QString releaseNotes(const QString &language)
{
    QFile file(
        QStringLiteral(INSTALLER_TESTS_SOURCE_DIR "/ui/data/release-notes-%1.html").arg(language));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A text that names the same resource of the program as an image this many times, each with its
// size given, so laying it out never opens the resource.
QString images(int count, const QString &name)
{
    return QStringLiteral("<b>Welcome</b> to Marrowgleam 1.3.<br/>")
        + QStringLiteral("<img src='%1' width='24' height='24'>").arg(name).repeated(count);
}

QString table(int rows)
{
    QString text = QStringLiteral("<table>");
    for (int row = 0; row < rows; ++row)
        text += QStringLiteral("<tr><td>%1</td><td>Marrowgleam</td></tr>").arg(row);
    return text + QStringLiteral("</table>");
}

} // namespace

class TestDialogWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void windowAnswersWhateverTheStartText_data();
    void windowAnswersWhateverTheStartText();
    void windowAnswersWhileAShownTextIsPaintedAndResized_data();
    void windowAnswersWhileAShownTextIsPaintedAndResized();
    void refusedTextLeavesTheShownOne_data();
    void refusedTextLeavesTheShownOne();
    void measuringLeavesNoProcessBehind_data();
    void measuringLeavesNoProcessBehind();
    void resultPageHasItsOwnSize_data();
    void resultPageHasItsOwnSize();
    void unbreakableStatusLinesLeaveTheWindowInPlace();
    void enterRetriesAgainAfterARetryFailed();
    void saveDialogFallsBackToTheHomeFolder();

private:
    InstallDialog *makeDialog();
    void settle();

    QList<QPointer<InstallDialog>> dialogs;
    QList<CoreManager *> cores;
    TestHttpsServer server;
    QTemporaryDir pipeDir;
    QString pipePath;
    QString previousFolder;
};

void TestDialogWindow::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Installer::initCoreResources();
    Q_INIT_RESOURCE(app);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.trustCaForThisProcess();
    QVERIFY2(pipeDir.isValid(), qPrintable(pipeDir.errorString()));
    pipePath = pipeDir.filePath(QStringLiteral("pipe"));
    QVERIFY2(::mkfifo(QFile::encodeName(pipePath).constData(), 0600) == 0, strerror(errno));
    // Names a "qrc:" image may be opened under, relative to the working folder: a file of that
    // name and a folder named "qrc:", all leading to the pipe.
    const QDir dir(pipeDir.path());
    QVERIFY(dir.mkpath(QStringLiteral("qrc:/svg")));
    QVERIFY(QFile::link(pipePath, dir.filePath(QStringLiteral("qrc:canary.png"))));
    QVERIFY(QFile::link(pipePath, dir.filePath(QStringLiteral("qrc:/svg/info_circle.svg"))));
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(pipeDir.path()));
}

void TestDialogWindow::cleanupTestCase()
{
    QDir::setCurrent(previousFolder);
}

void TestDialogWindow::cleanup()
{
    qDeleteAll(dialogs);
    dialogs.clear();
    qDeleteAll(cores);
    cores.clear();
}

InstallDialog *TestDialogWindow::makeDialog()
{
    auto *core = new CoreManager(Installer::Install);
    cores << core;
    InstallDialog *dialog = DialogTest::openDialog<InstallDialog>(core);
    dialogs << dialog;
    return dialog;
}

// Lets the X server and the window catch up with the last resize and paint.
void TestDialogWindow::settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

namespace {
// How a start text is shown: whole, not at all, or its words without the markup that names a
// file outside the program.
enum Shown { Whole, Dropped, WordsOnly };
// Where a start text comes from: the setup JSON (through the engine's signal) or a reply of the
// callback API.
enum Road { SetupJson, CallbackReply };
} // namespace

void TestDialogWindow::windowAnswersWhateverTheStartText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("road");

    QTest::newRow("1 MB of text") << QStringLiteral("Marrowgleam ").repeated(85000) << int(Dropped)
                                  << int(SetupJson);
    QTest::newRow("table of 20,000 rows") << table(20000) << int(Dropped) << int(SetupJson);
    QTest::newRow("20 tables, one inside the other")
        << QStringLiteral("<table><tr><td>").repeated(20) + QStringLiteral("Marrowgleam")
        << int(Dropped) << int(SetupJson);
    QTest::newRow("ordinary text of 25 lines") << lines(25) << int(Whole) << int(SetupJson);
    QTest::newRow("ordinary table of 30 rows") << table(30) << int(Whole) << int(SetupJson);
    QTest::newRow("ordinary text with a link and an image of the program")
        << QStringLiteral("<b>Welcome</b> to <a href='https://marrowgleam.example/news'>the news"
                          "</a> <img src=':/svg/info_circle.svg' width='16' height='16'>")
        << int(Whole) << int(SetupJson);
    QTest::newRow("image of /dev/zero")
        << QStringLiteral("<b>Welcome</b><br/><img src='/dev/zero'>") << int(WordsOnly)
        << int(SetupJson);
    QTest::newRow("background of a named pipe")
        << QStringLiteral("<table background='%1'><tr><td><b>Welcome</b></td></tr></table>")
               .arg(pipePath)
        << int(WordsOnly) << int(SetupJson);
    QTest::newRow("CSS url() of /dev/zero")
        << QStringLiteral("<p style=\"background-image: url('/dev/zero')\"><b>Welcome</b></p>")
        << int(WordsOnly) << int(SetupJson);
    QTest::newRow("style sheet link to a named pipe")
        << QStringLiteral("<b>Welcome</b><link rel='stylesheet' type='text/css' href='%1'>")
               .arg(pipePath)
        << int(WordsOnly) << int(SetupJson);

    // Lengths beyond what Qt's table layout can add up keep it from ever finishing.
    const QString cell = QStringLiteral("<tr><td>x</td></tr></table>");
    QTest::newRow("table cell padding of 100,000,000")
        << QStringLiteral("<table cellpadding=100000000>") + cell << int(Dropped) << int(SetupJson);
    QTest::newRow("table cell padding of 100,000,000 in a callback reply")
        << QStringLiteral("<table cellpadding=100000000>") + cell << int(Dropped)
        << int(CallbackReply);
    QTest::newRow("table cell spacing of 100,000,000")
        << QStringLiteral("<table cellspacing=100000000>") + cell << int(Dropped) << int(SetupJson);
    QTest::newRow("table cell padding of -100,000,000")
        << QStringLiteral("<table cellpadding=-100000000>") + cell << int(Dropped)
        << int(SetupJson);
    QTest::newRow("table cell padding that is no number")
        << QStringLiteral("<table cellpadding=inf>") + cell << int(Dropped) << int(SetupJson);
    QTest::newRow("padding and spacing that overflow only together")
        << QStringLiteral("<table cellpadding=17000000 cellspacing=17000000>") + cell
        << int(Dropped) << int(SetupJson);
    QTest::newRow("table margin of 100,000,000 px in a style")
        << QStringLiteral("<table style='margin: 100000000px'>") + cell << int(Dropped)
        << int(SetupJson);
    QTest::newRow("cell padding of 10,000,000 em in a style")
        << QStringLiteral("<table><tr><td style='padding: 10000000em'>x</td></tr></table>")
        << int(Dropped) << int(SetupJson);
    // Tables as Qt lays them out: each row as wide as the widest, each nesting level doubling it.
    QTest::newRow("first row of 150 cells and 100 rows of one") << QStringLiteral("<table><tr>")
            + QStringLiteral("<td>x</td>").repeated(150) + QStringLiteral("</tr>")
            + QStringLiteral("<tr><td>y</td></tr>").repeated(100)
            + QStringLiteral("</table>") << int(Dropped) << int(SetupJson);
    QTest::newRow("cells spanning 100,000,000 columns") << QStringLiteral("<table>")
            + QStringLiteral("<tr><td colspan=100000000>x</td></tr>").repeated(10)
            + QStringLiteral("</table>") << int(Dropped) << int(SetupJson);
    QTest::newRow("cells spanning 20,000 columns, the span behind a quoted >")
        << QStringLiteral("<table>")
            + QStringLiteral("<tr><td title='a>b' colspan=20000>x</td></tr>").repeated(10)
            + QStringLiteral("</table>")
        << int(Dropped) << int(SetupJson);
    // Qt reads no table in tags whose names are spelt so: its measure finds the text cheap.
    QTest::newRow("28 tables inside each other, tag names written with entities")
        << nestedTables(28, QStringLiteral("t&#97;ble"), QStringLiteral("t&#114;"),
                        QStringLiteral("t&#100;"))
        << int(Whole) << int(SetupJson);
    QTest::newRow("28 tables inside each other, tag names in quotes")
        << nestedTables(28, QStringLiteral("\"table\""), QStringLiteral("'tr'"),
                        QStringLiteral("\"td\""))
        << int(Whole) << int(SetupJson);
    QTest::newRow("28 tables inside each other")
        << nestedTables(28, QStringLiteral("table"), QStringLiteral("tr"), QStringLiteral("td"))
        << int(Dropped) << int(SetupJson);
    // Every mark of a run is laid out again with each further one.
    QTest::newRow("32,700 combining marks on one letter")
        << QStringLiteral("<p>a") + QString(32700, QChar(0x0301)) + QStringLiteral("</p>")
        << int(Dropped) << int(SetupJson);
    QTest::newRow("combining marks on one letter, each after a zero-width non-joiner")
        << QStringLiteral("<p>a") + QString(QStringLiteral("\u0301\u200c")).repeated(16000)
            + QStringLiteral("</p>")
        << int(Dropped) << int(SetupJson);
    // Qt opens a "qrc:" image as a file relative to the working folder, whether or not the
    // program has such a resource.
    QTest::newRow("image of a resource the program does not have")
        << QStringLiteral("<b>Welcome</b><img src='qrc:canary.png'>") << int(WordsOnly)
        << int(SetupJson);
    QTest::newRow("image of a resource the program does not have, in a callback reply")
        << QStringLiteral("<b>Welcome</b><img src='qrc:canary.png'>") << int(WordsOnly)
        << int(CallbackReply);
    QTest::newRow("image of a resource path leading out of the resources")
        << QStringLiteral("<b>Welcome</b><img src='qrc:/%1%2'>")
               .arg(QStringLiteral("../").repeated(30), pipePath)
        << int(WordsOnly) << int(SetupJson);
    QTest::newRow("image of a resource the program has, named with qrc:")
        << QStringLiteral("<b>Welcome</b><img src='qrc:/svg/info_circle.svg'>") << int(WordsOnly)
        << int(SetupJson);
    QTest::newRow("ordinary text with combining marks and a table of 100 cells")
        << QStringLiteral("<p>Ti\u1ebfng Vi\u1ec7t, \u0928\u092e\u0938\u094d\u0924\u0947, "
                          "e\u0301\u0302\u0323</p>")
            + table(50)
        << int(Whole) << int(SetupJson);
    // Qt's own parse and layout have no deadline: these are laid out in a child of the program,
    // which is ended when it takes too long.
    QTest::newRow("style sheet of 150 descendant rules over 150 nested spans")
        << descendantRules(150, QStringLiteral("span")) << int(Dropped) << int(SetupJson);
    QTest::newRow("style sheet of 150 descendant rules over 150 nested divs")
        << descendantRules(150, QStringLiteral("div")) << int(Dropped) << int(SetupJson);
    QTest::newRow("style sheet of 150 descendant rules over 150 nested spans, in a callback reply")
        << descendantRules(150, QStringLiteral("span")) << int(Dropped) << int(CallbackReply);
    QTest::newRow("860 paragraphs 9,999 px apart")
        << QStringLiteral("<style>p{margin-bottom:9999px}</style>")
            + QStringLiteral("<p>x").repeated(860)
        << int(Dropped) << int(SetupJson);
    QTest::newRow("1,000 preformatted lines 10,000 px high")
        << QStringLiteral("<pre style='line-height:10000px'>")
            + QStringLiteral("x\n").repeated(1000) + QStringLiteral("</pre>")
        << int(Dropped) << int(SetupJson);
    QTest::newRow("10,800 words at a font size of 1000 px")
        << QStringLiteral("<p style='font-size:1000px'>") + QStringLiteral("x ").repeated(10800)
            + QStringLiteral("</p>")
        << int(Dropped) << int(SetupJson);
    QTest::newRow("40 preformatted lines 10,000 px high, quickly laid out")
        << QStringLiteral("<pre style='line-height:10000px'>") + QStringLiteral("x\n").repeated(40)
            + QStringLiteral("</pre>")
        << int(Dropped) << int(SetupJson);
    QTest::newRow("ordinary text with a short style sheet and a small table")
        << QStringLiteral("<style>b { color: #245269 } td { padding: 2px }</style>"
                          "<p><b>Welcome</b> to Marrowgleam 1.3.</p>"
                          "<table><tr><td>Brushes</td><td>faster</td></tr>"
                          "<tr><td>Layers</td><td>in groups</td></tr></table>")
        << int(Whole) << int(SetupJson);
    QTest::newRow("ordinary text with lengths in px, pt and em")
        << QStringLiteral("<table cellpadding=4 cellspacing=2 border=1 width='100%'>"
                          "<tr><td width=120 style='padding: 1em'>Version</td>"
                          "<td style='font-size: 14pt'>1.0.8</td></tr></table>"
                          "<p style='margin-left: 20px; text-indent: 1em'>"
                          "<span style='font-size: 2em'>Welcome</span></p>"
                          "<img src=':/svg/info_circle.svg' width='16' height='16'>")
        << int(Whole) << int(SetupJson);
    QTest::newRow("German release notes of 1,012 tags")
        << releaseNotes(QStringLiteral("de")) << int(Whole) << int(SetupJson);
    QTest::newRow("English release notes of 1,012 tags")
        << releaseNotes(QStringLiteral("en")) << int(Whole) << int(SetupJson);
    QTest::newRow("English release notes of 1,012 tags, in a callback reply")
        << releaseNotes(QStringLiteral("en")) << int(Whole) << int(CallbackReply);
}

void TestDialogWindow::windowAnswersWhateverTheStartText()
{
    QFETCH(QString, text);
    QFETCH(int, shown);
    QFETCH(int, road);

    PipeWatch pipe(pipePath);
    if (road == CallbackReply) {
        // The real road: the engine's scan at start readies the callback API, whose first reply
        // brings the text.
        QVERIFY(server.setRoutes(
            { { "/api",
                TestHttpsServer::reply(200, "application/json",
                                       QJsonDocument(QJsonObject { { "install_info_text", text } })
                                           .toJson(QJsonDocument::Compact)) },
              { "/setup.json", TestHttpsServer::reply(404) } }));
        cores << EngineTest::makeCore(server.url(QStringLiteral("/setup.json"))).release();
        cores.last()->setCallbackApiUrlForTesting(server.url(QStringLiteral("/api")));
        dialogs << DialogTest::openDialog<InstallDialog>(cores.last());
    } else {
        makeDialog();
    }
    InstallDialog *dialog = dialogs.last();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    CoreManager *core = cores.last();
    InstallerManager *installer = core->installer();
    QLabel *label = child<QLabel>(dialog, "startLabel");
    bool answered = false;

    QSignalSpy arrived(installer, &InstallerManager::installInfoTextChanged);
    const qint64 before = threadCpuMs();
    fromEngine(installer, [=] {
        if (road == SetupJson)
            emit installer->installInfoTextChanged(text);
        emit installer->instructionsLoaded();
    });
    if (road == CallbackReply) {
        core->start();
        QTRY_VERIFY_WITH_TIMEOUT(!arrived.isEmpty(), 30000);
    }
    // Queued behind the text: the window answers at once, also while the text is measured.
    QTimer::singleShot(0, dialog, [&] {
        dialog->repaint();
        answered = true;
    });
    QTRY_VERIFY(answered);
    QVERIFY(child<QPushButton>(dialog, "installButton")->isEnabled());

    // Then it takes the text, or not, lays it out and paints it.
    const QString tooLarge
        = QStringLiteral("Start text of %1 characters with %2 tags is too large to show")
              .arg(text.size())
              .arg(text.count(QLatin1Char('<')));
    const QString wordsOnly = QStringLiteral("Start text names images or style sheets outside this "
                                             "program; only its words are shown");
    // As long as the child may take on the wall: a loaded machine may keep it from starting.
    QTRY_VERIFY_WITH_TIMEOUT(label->text() == text || EngineTest::logTexts(core).contains(tooLarge)
                                 || EngineTest::logTexts(core).contains(wordsOnly),
                             120000);
    if (shown == Whole) {
        QVERIFY2(!EngineTest::logTexts(core).contains(tooLarge), "the text was not shown");
        QCOMPARE(label->text(), text);
    } else {
        const QString line = shown == Dropped ? tooLarge : wordsOnly;
        QVERIFY2(EngineTest::logTexts(core).contains(line), qPrintable(line));
    }
    dialog->repaint();
    const qint64 spent = threadCpuMs() - before;
    QVERIFY2(spent < AnswerBoundMs,
             qPrintable(QStringLiteral("the window was busy for %1 ms").arg(spent)));

    QVERIFY(child<QPushButton>(dialog, "installButton")->isEnabled());
    QVERIFY2(pipe.opened == 0, "the window opened a named pipe the start text names");
    if (shown == WordsOnly) {
        QVERIFY2(label->text().contains(QStringLiteral("Welcome")), qPrintable(label->text()));
        QVERIFY2(!label->text().contains(QStringLiteral("/dev/zero"))
                     && !label->text().contains(pipePath)
                     && !label->text().contains(QStringLiteral("qrc:")),
                 qPrintable(label->text()));
    } else if (shown == Dropped) {
        QCOMPARE(label->text(), QString());
    }
}

void TestDialogWindow::windowAnswersWhileAShownTextIsPaintedAndResized_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("shown");

    // The translation catalogue is a resource of the program, but no picture: an image of it is
    // a name the window cannot show, as any name from outside.
    QTest::newRow("400 images of the program's translation catalogue")
        << images(400, QStringLiteral(":/i18n/core_de.qm")) << int(WordsOnly);
    QTest::newRow("40 images of the program's logo")
        << images(40, QStringLiteral(":/svg/logo.svg")) << int(Whole);
}

// A text the window shows costs it no more at each paint and at each resize than its measure
// found: a ping every 20 ms is answered while the text arrives, is painted and the window is
// resized again and again, each time to another width.
void TestDialogWindow::windowAnswersWhileAShownTextIsPaintedAndResized()
{
    QFETCH(QString, text);
    QFETCH(int, shown);

    InstallDialog *dialog = makeDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    CoreManager *core = cores.last();
    InstallerManager *installer = core->installer();
    QLabel *label = child<QLabel>(dialog, "startLabel");
    const QString wordsOnly = QStringLiteral("Start text names images or style sheets outside this "
                                             "program; only its words are shown");

    // The processor time the window's thread spends between two pings is how long it did not
    // answer.
    const qint64 before = threadCpuMs();
    qint64 lastPing = before;
    qint64 longestStall = 0;
    QTimer ping;
    connect(&ping, &QTimer::timeout, [&] {
        const qint64 now = threadCpuMs();
        longestStall = qMax(longestStall, now - lastPing);
        lastPing = now;
    });
    ping.start(20);

    fromEngine(installer, [=] { emit installer->installInfoTextChanged(text); });
    const QString tooLarge
        = QStringLiteral("Start text of %1 characters with %2 tags is too large to show")
              .arg(text.size())
              .arg(text.count(QLatin1Char('<')));
    QTRY_VERIFY_WITH_TIMEOUT(
        !label->text().isEmpty() || EngineTest::logTexts(core).contains(tooLarge), 120000);
    QVERIFY2(!label->text().isEmpty(), "the text was not shown");
    settle();
    const QRect screen = Gui::Utils::screenFor(dialog)->availableGeometry();
    for (int resize = 0; resize < 24; ++resize) {
        const int width = dialog->minimumWidth() + (screen.width() / 2) * (resize % 2) + resize;
        dialog->resize(width, dialog->height());
        QTRY_COMPARE(dialog->width(), width);
        settle();
        dialog->repaint();
    }
    ping.stop();
    const qint64 spent = threadCpuMs() - before;
    QVERIFY2(spent < AnswerBoundMs,
             qPrintable(QStringLiteral("the window was busy for %1 ms, %2 ms at a stretch")
                            .arg(spent)
                            .arg(longestStall)));

    if (shown == Whole) {
        QCOMPARE(label->text(), text);
        // The picture shows, decoded once and drawn at the size the text gives it.
        auto *document = label->findChild<QTextDocument *>();
        QVERIFY(document);
        const QPixmap logo = document
                                 ->resource(QTextDocument::ImageResource,
                                            QUrl(QStringLiteral("qrc:/svg/logo.svg")))
                                 .value<QPixmap>();
        QVERIFY(!logo.isNull());
        QCOMPARE(logo.size() / logo.devicePixelRatio(), QSize(24, 24));
    } else {
        QVERIFY2(EngineTest::logTexts(core).contains(wordsOnly), qPrintable(label->text()));
        QVERIFY2(label->text().contains(QStringLiteral("Welcome")), qPrintable(label->text()));
        QVERIFY2(!label->text().contains(QStringLiteral("<img")), qPrintable(label->text()));
    }
}

void TestDialogWindow::refusedTextLeavesTheShownOne_data()
{
    QTest::addColumn<QString>("refused");

    QTest::newRow("refused by its measure") << QStringLiteral("<pre style='line-height:10000px'>")
            + QStringLiteral("x\n").repeated(40) + QStringLiteral("</pre>");
    QTest::newRow("refused before it is measured")
        << QStringLiteral("Marrowgleam ").repeated(85000);
}

// The setup JSON's text is shown; a reply of the callback API then brings one that is not shown:
// the page keeps the first.
void TestDialogWindow::refusedTextLeavesTheShownOne()
{
    QFETCH(QString, refused);

    // An opened gate stays open: each row has one of its own.
    static int round = 0;
    const QString gate = QStringLiteral("callback-reply-%1").arg(++round);
    const QString first = QStringLiteral("<b>Welcome</b> to Marrowgleam 1.3.");
    QJsonObject reply
        = TestHttpsServer::reply(200, "application/json",
                                 QJsonDocument(QJsonObject { { "install_info_text", refused } })
                                     .toJson(QJsonDocument::Compact));
    reply.insert(QStringLiteral("gate"), gate);
    const QJsonObject setup = ProductFixture::setupJson(
        server.url(QStringLiteral("/files/marrowgleam.zip")), QByteArray(128, 'a'),
        QStringLiteral("1.3.0"),
        QJsonObject { { "install_texts", QJsonObject { { "en", first }, { "de", first } } } });
    QVERIFY(server.setRoutes(
        { { "/setup.json",
            TestHttpsServer::reply(200, "application/json", QJsonDocument(setup).toJson()) },
          { "/api", reply } }));
    cores << EngineTest::makeCore(server.url(QStringLiteral("/setup.json"))).release();
    CoreManager *core = cores.last();
    core->setCallbackApiUrlForTesting(server.url(QStringLiteral("/api")));
    dialogs << DialogTest::openDialog<InstallDialog>(core);
    InstallDialog *dialog = dialogs.last();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    core->start();
    QVERIFY(DialogTest::waitForStartText(dialog, first));

    QVERIFY(server.openGate(gate));
    const QString tooLarge
        = QStringLiteral("Start text of %1 characters with %2 tags is too large to show")
              .arg(refused.size())
              .arg(refused.count(QLatin1Char('<')));
    QTRY_VERIFY2_WITH_TIMEOUT(EngineTest::logTexts(core).contains(tooLarge), qPrintable(tooLarge),
                              120000);
    settle();
    QCOMPARE(child<QLabel>(dialog, "startLabel")->text(), first);
}

namespace {
// What happens while a start text is being measured.
enum Meanwhile { NothingHappens, WindowCloses, AnotherTextArrives };
// Which bound ends a measurement that goes on: the processor time the child may spend on the
// text (it ends itself), or the clock on the wall (the window ends it).
enum Bound { ProcessorTime, WallClock };
} // namespace

void TestDialogWindow::measuringLeavesNoProcessBehind_data()
{
    QTest::addColumn<int>("meanwhile");
    QTest::addColumn<int>("bound");

    QTest::newRow("measuring past its processor time") << int(NothingHappens) << int(ProcessorTime);
    QTest::newRow("measuring past its time on the wall") << int(NothingHappens) << int(WallClock);
    QTest::newRow("window closed while measuring") << int(WindowCloses) << int(ProcessorTime);
    QTest::newRow("another text arrives while measuring")
        << int(AnotherTextArrives) << int(ProcessorTime);
}

// A text whose layout never ends: its child is ended when the measuring takes too long, when the
// window closes or when a newer text takes its place, and reaped; the window answers meanwhile.
void TestDialogWindow::measuringLeavesNoProcessBehind()
{
    QFETCH(int, meanwhile);
    QFETCH(int, bound);

    InstallDialog *dialog = makeDialog();
    // Time enough to find the child while it measures; the other bound out of reach.
    if (bound == ProcessorTime)
        StartTextMeasure::setTimeLimitsForTesting(600000, 2000);
    else
        StartTextMeasure::setTimeLimitsForTesting(4000, 600000);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QPointer<InstallDialog> alive(dialog);
    CoreManager *core = cores.last();
    InstallerManager *installer = core->installer();
    const QString endless = QStringLiteral("<pre style='line-height:10000px'>")
        + QStringLiteral("x\n").repeated(1000) + QStringLiteral("</pre>");
    fromEngine(installer, [=] {
        emit installer->installInfoTextChanged(endless);
        emit installer->instructionsLoaded();
    });

    QTRY_COMPARE_WITH_TIMEOUT(measuringChildren().size(), 1, 20000);
    const qint64 pid = measuringChildren().constFirst();
    bool answered = false;
    QTimer::singleShot(0, dialog, [&] { answered = true; });
    QTRY_VERIFY(answered);
    QVERIFY(child<QPushButton>(dialog, "installButton")->isEnabled());

    const QString ordinary = QStringLiteral("<b>Welcome</b> to Marrowgleam 1.3.");
    if (meanwhile == WindowCloses) {
        dialog->close();
        QTRY_VERIFY(!alive);
    } else if (meanwhile == AnotherTextArrives) {
        fromEngine(installer, [=] { emit installer->installInfoTextChanged(ordinary); });
    }
    QTRY_VERIFY_WITH_TIMEOUT(processIsGone(pid), 30000);
    if (meanwhile == NothingHappens) {
        const QString line
            = QStringLiteral("Start text of %1 characters with %2 tags is too large to show")
                  .arg(endless.size())
                  .arg(endless.count(QLatin1Char('<')));
        QTRY_VERIFY2(EngineTest::logTexts(core).contains(line), qPrintable(line));
        QCOMPARE(child<QLabel>(dialog, "startLabel")->text(), QString());
    } else if (meanwhile == AnotherTextArrives) {
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "startLabel")->text(), ordinary, 30000);
    }
    QCOMPARE(measuringChildren(), QList<qint64>());
}

namespace {
enum Result { Success, Error };
} // namespace

void TestDialogWindow::resultPageHasItsOwnSize_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("startLines");

    QTest::newRow("success after 25 lines") << int(Success) << 25;
    QTest::newRow("success after 60 lines") << int(Success) << 60;
    QTest::newRow("error after 25 lines") << int(Error) << 25;
    QTest::newRow("error after 60 lines") << int(Error) << 60;
    QTest::newRow("success after 1 line") << int(Success) << 1;
}

// The success or error page after a start text of some length has the size the same page has in
// a window that never showed a start text: its message whole and nothing to scroll.
void TestDialogWindow::resultPageHasItsOwnSize()
{
    QFETCH(int, result);
    QFETCH(int, startLines);
    AbstractDialog::setSupportEmailForTesting(QStringLiteral("support@marrowgleam.example"));

    const QString error = QCoreApplication::translate(
        "InstallerManager", "No suitable file was found for your system.");
    auto showResult = [&](InstallDialog *dialog, const QString &startText) {
        InstallerManager *installer = cores.at(dialogs.indexOf(dialog))->installer();
        fromEngine(installer, [=] {
            emit installer->installerUpdateAvailable(Model::RemoteFile());
            if (!startText.isEmpty())
                emit installer->installInfoTextChanged(startText);
            emit installer->instructionsLoaded();
        });
        if (!startText.isEmpty())
            QVERIFY(DialogTest::waitForStartText(dialog, startText));
        settle();
        fromEngine(installer, [=] {
            emit installer->progressed(40, 100);
            emit installer->statusMessage(QStringLiteral("Extracting file bin/marrowgleam"));
        });
        settle();
        fromEngine(installer, [=] {
            if (result == Success) {
                emit installer->progressed(0, -1);
                emit installer->installed();
            } else {
                emit installer->error(error, true);
            }
        });
        settle();
    };

    InstallDialog *reference = makeDialog();
    QVERIFY(QTest::qWaitForWindowExposed(reference));
    showResult(reference, QString());
    InstallDialog *dialog = makeDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    showResult(dialog, lines(startLines));

    QCOMPARE(DialogTest::currentPage(dialog), QStringLiteral("alertPanel"));
    auto *area = child<QScrollArea>(dialog, "alertArea");
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QCOMPARE(area->verticalScrollBar()->maximum(), 0);
    QTRY_COMPARE(dialog->size(), reference->size());
    const QRect screen = Gui::Utils::screenFor(dialog)->availableGeometry();
    QCOMPARE(dialog->frameGeometry().center().y(), reference->frameGeometry().center().y());
    QVERIFY(dialog->height() < screen.height());
}

namespace {

// A name without any place to break a line, as long as a deep path in an archive can be.
QString unbreakableName(int number)
{
    return QStringLiteral("marrowgleam_%1_").arg(number) + QStringLiteral("Ab").repeated(90)
        + QStringLiteral(".dat");
}

// Counts the resizes and moves a window goes through.
class GeometryWatch : public QObject
{
public:
    explicit GeometryWatch(QWidget *window)
        : window(window)
    {
        window->installEventFilter(this);
    }
    ~GeometryWatch() override
    {
        if (window)
            window->removeEventFilter(this);
    }
    int resizes = 0;
    int moves = 0;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (object == window && event->type() == QEvent::Resize)
            ++resizes;
        if (object == window && event->type() == QEvent::Move)
            ++moves;
        return false;
    }

private:
    QPointer<QWidget> window;
};

} // namespace

// Thousands of "Extracting file" lines whose names cannot break: the window neither grows to
// the screen's width nor jumps back to the centre while it shows them, and each line is shown in
// the width the window has.
void TestDialogWindow::unbreakableStatusLinesLeaveTheWindowInPlace()
{
    InstallDialog *dialog = makeDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    InstallerManager *installer = cores.last()->installer();
    const QString extracting
        = QCoreApplication::translate("InstallerManager", "Extracting file %1");
    fromEngine(installer, [=] {
        emit installer->progressed(1, 2000);
        emit installer->statusMessage(extracting.arg(QStringLiteral("bin/marrowgleam")));
    });
    settle();
    const QRect before = dialog->frameGeometry();
    QLabel *status = child<QLabel>(dialog, "statusLabel");

    GeometryWatch watch(dialog);
    fromEngine(installer, [=] {
        for (int entry = 2; entry <= 2000; ++entry) {
            emit installer->progressed(entry, 2000);
            emit installer->statusMessage(extracting.arg(unbreakableName(entry)));
        }
    });
    settle();

    // At most one resize, for the line that needed a second row, and that in place.
    QVERIFY2(watch.resizes <= 1, qPrintable(QString::number(watch.resizes)));
    QCOMPARE(watch.moves, 0);
    QCOMPARE(dialog->frameGeometry().topLeft(), before.topLeft());
    QCOMPARE(dialog->width(), before.width());
    const QRect screen = Gui::Utils::screenFor(dialog)->availableGeometry();
    QVERIFY(screen.contains(dialog->frameGeometry()));
    QVERIFY(dialog->width() < screen.width());

    // The last name, cut in the middle: its start and its end are there, the line is as wide as
    // the label and all its lines fit the label's height.
    const QString last = unbreakableName(2000);
    QVERIFY2(status->text().startsWith(extracting.arg(last.left(14))), qPrintable(status->text()));
    QVERIFY2(status->text().endsWith(last.right(6)), qPrintable(status->text()));
    QVERIFY(status->text().contains(QChar(0x2026)));
    QVERIFY(status->minimumSizeHint().width() <= status->width());
    QVERIFY(status->heightForWidth(status->width()) <= status->height());
    QCOMPARE(status->toolTip(), extracting.arg(last));
}

// "Try again" fails once more: the keyboard is still on "Try again", so Enter asks once more.
void TestDialogWindow::enterRetriesAgainAfterARetryFailed()
{
    QVERIFY(server.setRoutes({ { "/setup.json", TestHttpsServer::reply(500) } }));
    server.clearRequests();
    auto *core = new CoreManager(Installer::Install);
    cores << core;
    InstallerManagerPrivate::get(core->installer())->setupJsonUrl
        = server.url("/setup.json").toString();
    InstallDialog *dialog = DialogTest::openDialog<InstallDialog>(core);
    dialogs << dialog;
    QVERIFY(DialogTest::activate(dialog));
    core->start();

    int failures = 0;
    connect(core->installer(), &InstallerManager::error, dialog, [&](const QString &error) {
        if (!error.isEmpty())
            ++failures;
    });
    auto *retry = child<QLabel>(dialog, "retryLabel");
    // The engine tries three times on its own, then offers "Try again".
    QTRY_VERIFY_WITH_TIMEOUT(failures == 1 && retry->isVisible(), 30000);
    DialogTest::press(dialog, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), retry);
    for (int round = 1; round <= 2; ++round) {
        const int requests = server.requestCount();
        DialogTest::press(dialog, Qt::Key_Return);
        QVERIFY2(server.waitForRequests(requests + 1), qPrintable(QString::number(round)));
        // The retry fails again, and "Try again" comes back with the focus.
        QTRY_VERIFY_WITH_TIMEOUT(failures == 1 + round && retry->isVisible(), 30000);
        QTRY_COMPARE(QApplication::focusWidget(), retry);
    }
}

// No download folder: the save dialog offers the home folder, with the installer's file name.
void TestDialogWindow::saveDialogFallsBackToTheHomeFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY(QDir(downloads).removeRecursively());
    QVERIFY(!QDir(downloads).exists());
    // The working folder is neither: the dialog must not end up in it.
    QTemporaryDir working;
    QVERIFY2(working.isValid(), qPrintable(working.errorString()));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(working.path()));
    auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

    server.clearRequests();
    InstallDialog *dialog = makeDialog();
    InstallerManager *installer = cores.last()->installer();
    const Model::RemoteFile file(
        QJsonObject { { "os", "linux" },
                      { "url", server.url("/installer.run").toString() },
                      { "version", "1.0.9" },
                      { "checksums", QJsonObject { { "sha512", QString(128, 'b') } } } },
        Model::SemanticVersion());
    fromEngine(installer, [=] { emit installer->installerUpdateAvailable(file); });

    QString folder;
    QString selected;
    QTimer canceller;
    connect(&canceller, &QTimer::timeout, [&] {
        auto *save = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!save || !folder.isEmpty())
            return;
        folder = save->directory().absolutePath();
        selected = save->selectedFiles().value(0);
        QMetaObject::invokeMethod(save, &QDialog::reject, Qt::QueuedConnection);
    });
    canceller.start(20);
    emit child<AlertWidget>(dialog, "infoAlert")->linkActivated(QStringLiteral("#update"));
    QTRY_VERIFY(!folder.isEmpty());
    QCOMPARE(folder, QDir::homePath());
    QCOMPARE(selected, QDir::homePath() + QStringLiteral("/Marrowgleam_installer.run"));
    QCOMPARE(server.requestCount(), 0);
}

INSTALLER_TEST_MAIN(TestDialogWindow)
#include "tst_dialogwindow.moc"
