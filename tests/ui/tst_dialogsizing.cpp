// The install dialog fits its information text when the text arrives after the window is on screen:
// the whole text is visible, or, once the window has reached the screen's height, reachable by
// scrolling while logo and buttons stay in view; the window stays on the screen and centred.
// Status lines of the downloads and the texts of the alerts are shown whole as well.
#include "dialogtestutils.h"
#include "model/remotefile.h"
#include "resources/coreresources.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"
#include "ui/alertwidget.h"
#include "ui/gui.h"
#include "ui/installdialog.h"
#include "utils/stringformat.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using DialogTest::child;
using DialogTest::fromEngine;

namespace {

// An information text of that many lines, a heading and short paragraphs, in English or German.
QString informationText(int lines, const QString &language)
{
    const bool german = language == QLatin1String("de");
    QStringList parts { german ? QStringLiteral("<b>Willkommen bei Marrowgleam</b>")
                               : QStringLiteral("<b>Welcome to Marrowgleam</b>") };
    for (int line = 2; line <= lines; ++line) {
        parts << (german ? QStringLiteral("Zeile %1: Bitte schließe Marrowgleam, bevor du "
                                          "fortfährst.")
                         : QStringLiteral("Line %1: Please close Marrowgleam before you go on."))
                     .arg(line);
    }
    return parts.join(QStringLiteral("<br/>"));
}

QString localText(int lines)
{
    return informationText(lines, QLocale().language() == QLocale::German ? "de" : "en");
}

QRect rectIn(QWidget *widget, QWidget *dialog)
{
    return QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
}

QString bytes(qint64 count)
{
    return StringFormat::byteCount(count, StringFormat::Automatic, StringFormat::Bytes, -1);
}

// What keeps a text of the dialog from being read whole, empty when nothing does: every visible
// label outside the start text's area (checked by checkFits) is as wide as its text needs (the
// longest word of a wrapped one), tall enough for all its lines at its width, inside every widget
// that holds it or, inside a scrolling area, within its scroll range, clear of the buttons, and
// the window is on the screen.
QString cutOff(QWidget *dialog)
{
    QStringList problems;
    const QRect screen = Gui::Utils::screenFor(dialog)->availableGeometry();
    const QRect window = dialog->frameGeometry();
    if (window.top() < screen.top() || window.bottom() > screen.bottom())
        problems << QStringLiteral("window off the screen");
    auto *startArea = child<QWidget>(dialog, "startArea");
    const auto buttons = dialog->findChildren<QAbstractButton *>();
    const auto labels = dialog->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!label->isVisible() || label->text().isEmpty() || startArea->isAncestorOf(label))
            continue;
        const QString name = QStringLiteral("'%1' (%2x%3)")
                                 .arg(label->text())
                                 .arg(label->width())
                                 .arg(label->height());
        const int width = label->width();
        if (label->minimumSizeHint().width() > width)
            problems << name + QStringLiteral(" is narrower than its text needs");
        const int height = label->hasHeightForWidth() ? label->heightForWidth(width)
                                                      : label->sizeHint().height();
        if (height > label->height())
            problems << name + QStringLiteral(" needs %1 pixels of height").arg(height);
        QRect inView = rectIn(label, dialog);
        for (QWidget *holder = label->parentWidget(); holder; holder = holder->parentWidget()) {
            auto *area = qobject_cast<QScrollArea *>(holder->parentWidget());
            if (area && holder == area->viewport()) {
                // A scrolling area shows a part at a time: its scroll range must reach it all.
                const int hidden = area->widget()->height() - holder->height();
                if (hidden > 0
                    && (!area->verticalScrollBar()->isVisible()
                        || area->verticalScrollBar()->maximum() < hidden))
                    problems << name + QStringLiteral(" cannot be scrolled into view");
                inView &= rectIn(holder, dialog);
                if (inView.isEmpty())
                    break; // scrolled out of view for now
                holder = area;
            } else if (!rectIn(holder, dialog).contains(inView)) {
                problems << name + QStringLiteral(" runs out of ") + holder->objectName();
            }
            if (holder == dialog)
                break;
        }
        for (QAbstractButton *button : buttons) {
            if (button->isVisible() && rectIn(button, dialog).intersects(inView))
                problems << name + QStringLiteral(" lies under ") + button->text();
        }
    }
    return problems.join(QStringLiteral("; "));
}

} // namespace

class TestDialogSizing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void informationTextFits_data();
    void informationTextFits();
    void startPageComesBackInFull_data();
    void startPageComesBackInFull();
    void textsShownWhole_data();
    void textsShownWhole();

private:
    void checkFits(int lines);

    CoreManager *core = nullptr;
    QPointer<InstallDialog> dialog;
    TestHttpsServer server;
};

void TestDialogSizing::initTestCase()
{
    Installer::initCoreResources();
    Q_INIT_RESOURCE(app);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.trustCaForThisProcess();
    if (qEnvironmentVariable("LANG").startsWith(QLatin1String("de")))
        QCOMPARE(QLocale().language(), QLocale::German);
}

void TestDialogSizing::cleanup()
{
    delete dialog;
    delete core;
    core = nullptr;
}

void TestDialogSizing::informationTextFits_data()
{
    // Line counts of the texts that arrive one after another once the window is shown.
    QTest::addColumn<QList<int>>("texts");
    QTest::addColumn<bool>("throughEngine");

    QTest::newRow("1 line") << QList<int> { 1 } << false;
    QTest::newRow("6 lines") << QList<int> { 6 } << false;
    QTest::newRow("13 lines") << QList<int> { 13 } << false;
    QTest::newRow("45 lines, past the screen's height") << QList<int> { 45 } << false;
    QTest::newRow("growing texts") << QList<int> { 1, 6, 13, 45 } << false;
    QTest::newRow("45 lines, then 1 line again") << QList<int> { 45, 1 } << false;
    QTest::newRow("1 line from the setup JSON") << QList<int> { 1 } << true;
    QTest::newRow("6 lines from the setup JSON") << QList<int> { 6 } << true;
    QTest::newRow("13 lines from the setup JSON") << QList<int> { 13 } << true;
    QTest::newRow("45 lines from the setup JSON") << QList<int> { 45 } << true;
}

void TestDialogSizing::informationTextFits()
{
    QFETCH(QList<int>, texts);
    QFETCH(bool, throughEngine);

    core = new CoreManager(Installer::Install);
    if (throughEngine) {
        const int lines = texts.first();
        const QJsonObject product {
            { "os", "linux" },
            { "url", server.url("/product.zip").toString() },
            { "version", "3.4.0" },
            { "checksums", QJsonObject { { "sha512", QString(128, QLatin1Char('a')) } } },
        };
        const QJsonObject setup {
            { "app_name", "Marrowgleam" },
            { "app_version", "3.4.0" },
            { "install_texts",
              QJsonObject { { "en", informationText(lines, "en") },
                            { "de", informationText(lines, "de") } } },
            { "product_files", QJsonArray { product } },
        };
        QVERIFY(server.setRoute(
            "/setup.json",
            TestHttpsServer::reply(200, "application/json", QJsonDocument(setup).toJson())));
        // Set before start() posts the first step, so the worker sees it.
        InstallerManagerPrivate::get(core->installer())->setupJsonUrl
            = server.url("/setup.json").toString();
    }
    dialog = DialogTest::openDialog<InstallDialog>(core);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QLabel *label = child<QLabel>(dialog, "startLabel");

    if (throughEngine) {
        // The real engine fetches the setup JSON and brings the text in its own language.
        core->start();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), localText(texts.first()), 20000);
        QTRY_VERIFY(child<QPushButton>(dialog, "installButton")->isEnabled());
        checkFits(texts.first());
        return;
    }
    InstallerManager *installer = core->installer();
    for (int lines : texts) {
        const QString text = localText(lines);
        fromEngine(installer, [=] {
            emit installer->installInfoTextChanged(text);
            emit installer->instructionsLoaded();
        });
        QVERIFY(DialogTest::waitForStartText(dialog, text));
        checkFits(lines);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestDialogSizing::startPageComesBackInFull_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("throughError");

    QTest::newRow("6 lines after the self-update's download") << 6 << false;
    QTest::newRow("45 lines after the self-update's download") << 45 << false;
    QTest::newRow("6 lines after an error was cleared") << 6 << true;
    QTest::newRow("45 lines after an error was cleared") << 45 << true;
}

void TestDialogSizing::startPageComesBackInFull()
{
    QFETCH(int, lines);
    QFETCH(bool, throughError);

    core = new CoreManager(Installer::Install);
    dialog = DialogTest::openDialog<InstallDialog>(core);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    InstallerManager *installer = core->installer();
    const QString text = localText(lines);
    fromEngine(installer, [=] {
        emit installer->installInfoTextChanged(text);
        emit installer->instructionsLoaded();
    });
    QVERIFY(DialogTest::waitForStartText(dialog, text));
    // The short progress page replaces the start page and the window shrinks to it ...
    dialog->setProgress(30, 100);
    QCOMPARE(DialogTest::currentPage(dialog), QStringLiteral("progressPanel"));
    // ... then the start page comes back, the way each of its users brings it back.
    if (throughError) {
        fromEngine(installer, [=] {
            emit installer->error(QStringLiteral("Cannot open file."), true);
            emit installer->error(QString(), false);
        });
    } else {
        dialog->setProgress(0, -1);
        dialog->restoreCurrentWidget();
    }
    QCOMPARE(DialogTest::currentPage(dialog), QStringLiteral("startPanel"));
    checkFits(lines);
}

void TestDialogSizing::checkFits(int lines)
{
    const QString step = QStringLiteral("%1 lines").arg(lines);
    QScreen *screen = Gui::Utils::screenFor(dialog);
    QVERIFY(screen);
    const QRect area = screen->availableGeometry();
    const QRect window = dialog->frameGeometry();

    // On the screen, and centred on it.
    const QString where = QStringLiteral("%1: window %2,%3 %4x%5 on a screen of %6x%7")
                              .arg(step)
                              .arg(window.x())
                              .arg(window.y())
                              .arg(window.width())
                              .arg(window.height())
                              .arg(area.width())
                              .arg(area.height());
    const QPoint centred(area.x() + (area.width() - window.width()) / 2,
                         area.y() + (area.height() - window.height()) / 2);
    QVERIFY2(window.top() >= area.top() && window.bottom() <= area.bottom(), qPrintable(where));
    QCOMPARE(window.y(), centred.y());
    if (dialog->minimumWidth() + window.width() - dialog->width() <= area.width()) {
        QVERIFY2(area.contains(window), qPrintable(where));
        QCOMPARE(window.x(), centred.x());
    } else {
        // The test screen at a ratio of 2 is exactly as wide as the window's minimum width: the
        // window is as narrow as it may get, and its frame's sides lie just off the screen, where
        // the platform rounds a position left of the screen through device pixels.
        QCOMPARE(dialog->width(), dialog->minimumWidth());
        QVERIFY2(qAbs(window.x() - centred.x()) <= 1, qPrintable(where));
    }

    // Logo and buttons in view, the text's area between them.
    QWidget *logo = child<QWidget>(dialog, "logoLabel");
    QWidget *install = child<QWidget>(dialog, "installButton");
    auto *textArea = child<QScrollArea>(dialog, "startArea");
    QLabel *label = child<QLabel>(dialog, "startLabel");
    const QRect dialogRect = dialog->rect();
    QVERIFY2(dialogRect.contains(rectIn(logo, dialog)), qPrintable(step));
    QVERIFY2(dialogRect.contains(rectIn(install, dialog)), qPrintable(step));
    const QRect textRect = rectIn(textArea, dialog);
    QVERIFY2(dialogRect.contains(textRect), qPrintable(step));
    QVERIFY2(!textRect.intersects(rectIn(logo, dialog)), qPrintable(step));
    QVERIFY2(!textRect.intersects(rectIn(install, dialog)), qPrintable(step));

    // The label holds all its lines at the width it has ...
    QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(step));
    QWidget *viewport = textArea->viewport();
    QScrollBar *bar = textArea->verticalScrollBar();
    if (bar->maximum() == 0) {
        // ... and all of them are in view ...
        QVERIFY2(!bar->isVisible(), qPrintable(step));
        QVERIFY2(label->height() <= viewport->height(), qPrintable(step));
        QVERIFY2(lines < 45, qPrintable(step)); // 45 lines never fit the test screens
        return;
    }
    // ... or, once the window is as tall as the screen allows, the last one is reached by
    // scrolling.
    QVERIFY2(lines > 1, qPrintable(step));
    QCOMPARE(window.height(), area.height());
    QVERIFY2(bar->isVisible(), qPrintable(step));
    bar->setValue(bar->maximum());
    const QPoint bottom = label->mapTo(viewport, QPoint(0, label->height()));
    QVERIFY2(bottom.y() <= viewport->height(), qPrintable(step));
    bar->setValue(0);
}

namespace {
enum Text { ProductDownload, InstallerDownload, ErrorUnderStrip, SuccessUnderStrip };
}

void TestDialogSizing::textsShownWhole_data()
{
    QTest::addColumn<int>("what");
    QTest::newRow("status line of the product download") << int(ProductDownload);
    QTest::newRow("status line of the new installer's download") << int(InstallerDownload);
    QTest::newRow("longest error with both links under the information strip")
        << int(ErrorUnderStrip);
    QTest::newRow("success message under the information strip") << int(SuccessUnderStrip);
}

void TestDialogSizing::textsShownWhole()
{
    QFETCH(int, what);
    AbstractDialog::setSupportEmailForTesting(QStringLiteral("support@marrowgleam.example"));
    core = new CoreManager(Installer::Install);
    InstallerManager *installer = core->installer();
    // Downloads that stop part way, so their status line stays as it is while it is looked at.
    const QByteArray body(1000000, 'x');
    const QJsonObject product {
        { "os", "linux" },
        { "url", server.url("/product.zip").toString() },
        { "version", "3.4.0" },
        { "checksums", QJsonObject { { "sha512", QString(128, QLatin1Char('a')) } } },
    };
    const QJsonObject setup {
        { "app_name", "Marrowgleam" },
        { "app_version", "3.4.0" },
        { "exe_name", "marrowgleam.sh" },
        { "product_files", QJsonArray { product } },
    };
    QVERIFY(server.setRoutes({
        { "/setup.json",
          TestHttpsServer::reply(200, "application/json", QJsonDocument(setup).toJson()) },
        // The last byte comes a moment after the others: both the network layer and the engine
        // report progress at most a few times a second, and would otherwise leave the last count
        // unreported until the transfer ends.
        { "/product.zip",
          QJsonObject { { "body", QString::fromLatin1(body) },
                        { "stall", true },
                        { "stall_after", 999000 },
                        { "trickle", QJsonArray { 998998, 2, 0.5 } } } },
        { "/installer.run",
          QJsonObject { { "body", QString::fromLatin1(body.left(400077)) },
                        { "stall", true },
                        { "stall_after", 229376 },
                        { "trickle", QJsonArray { 229374, 2, 0.5 } } } },
    }));
    InstallerManagerPrivate::get(installer)->setupJsonUrl = server.url("/setup.json").toString();
    dialog = DialogTest::openDialog<InstallDialog>(core);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QLabel *status = child<QLabel>(dialog, "statusLabel");

    switch (what) {
    case ProductDownload: {
        core->start();
        auto *install = child<QPushButton>(dialog, "installButton");
        // Generous bounds: with every core busy the engine's download has been seen to need 30 s
        // to report its last piece.
        QTRY_VERIFY_WITH_TIMEOUT(install->isEnabled(), 120000);
        QTest::mouseClick(install, Qt::LeftButton);
        const QString expected = QCoreApplication::translate(
                                     "InstallerManager", "Downloading files (%1 of %2 complete)")
                                     .arg(bytes(999000), bytes(1000000));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), expected, 120000);
        break;
    }
    case InstallerDownload: {
        const Model::RemoteFile file(
            QJsonObject { { "os", "linux" },
                          { "url", server.url("/installer.run").toString() },
                          { "version", "1.0.9" },
                          { "checksums", QJsonObject { { "sha512", QString(128, 'b') } } } },
            Model::SemanticVersion());
        fromEngine(installer, [=] { emit installer->installerUpdateAvailable(file); });
        // The save dialog is answered as a user would, once.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        bool saved = false;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, [&] {
            auto *save = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!save || saved)
                return;
            saved = true;
            save->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                ->setText(folder.filePath(QStringLiteral("installer.run")));
            QMetaObject::invokeMethod(save, &QDialog::accept, Qt::QueuedConnection);
        });
        answerer.start(20);
        emit child<AlertWidget>(dialog, "infoAlert")->linkActivated(QStringLiteral("#update"));
        QVERIFY(saved);
        const QString expected
            = QCoreApplication::translate("InstallDialog",
                                          "Downloading new installer (%1 of %2 complete)")
                  .arg(bytes(229376), bytes(400077));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), expected, 60000);
        break;
    }
    case ErrorUnderStrip: {
        const QString error = QCoreApplication::translate(
            "InstallerManager", "No suitable file was found for your system.");
        fromEngine(installer, [=] {
            emit installer->installerUpdateAvailable(Model::RemoteFile());
            emit installer->error(error, true);
        });
        QVERIFY(child<QWidget>(dialog, "retryLabel")->isVisible());
        QVERIFY(child<QWidget>(dialog, "supportLabel")->isVisible());
        break;
    }
    case SuccessUnderStrip:
        fromEngine(installer, [=] {
            emit installer->installerUpdateAvailable(Model::RemoteFile());
            emit installer->installed();
        });
        break;
    }
    if (what == ErrorUnderStrip || what == SuccessUnderStrip)
        QVERIFY(child<AlertWidget>(dialog, "infoAlert")->isVisible());
    QTRY_COMPARE(cutOff(dialog), QString());
}

INSTALLER_TEST_MAIN(TestDialogSizing)
#include "tst_dialogsizing.moc"
