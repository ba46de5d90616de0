// Helpers for driving the dialogs the way the engine does: signals emitted on the engine's worker
// thread of a real CoreManager, delivered queued to the GUI thread.
#pragma once

#include "engine/coremanager.h"
#include "engine/installermanager_p.h"
#include "model/instructions.h"
#include "ui/starttextmeasure.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QMutexLocker>
#include <QStackedWidget>
#include <QTest>
#include <QWidget>

#include <functional>

namespace DialogTest {

// Runs emitter on the worker thread, waits until it has run, then lets the GUI thread deliver
// what it emitted.
inline void fromEngine(InstallerManager *installer, const std::function<void()> &emitter)
{
    QMetaObject::invokeMethod(InstallerManagerPrivate::get(installer), emitter,
                              Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
}

// Makes version folders in the base folder and lets the engine scan them, which announces the
// new list with installedVersionsChanged().
inline bool scanInstalledVersions(InstallerManager *installer, const QStringList &versions)
{
    QDir base(InstallerManager::appBaseFolderPath());
    if (!base.removeRecursively() && base.exists())
        return false;
    for (const QString &version : versions) {
        if (!QDir().mkpath(base.filePath(version)))
            return false;
    }
    InstallerManagerPrivate *worker = InstallerManagerPrivate::get(installer);
    fromEngine(installer, [worker] { worker->searchForInstalledPackages(); });
    return true;
}

// Gives the engine a setup JSON whose product file for this machine has the given version, as if
// the setup request had been answered; empty: no setup JSON has arrived.
inline void setAvailableVersion(InstallerManager *installer, const QString &version)
{
    InstallerManagerPrivate *worker = InstallerManagerPrivate::get(installer);
    Model::Instructions instructions;
    if (!version.isEmpty()) {
        const QJsonObject product {
            { QStringLiteral("os"), QStringLiteral("linux") },
            { QStringLiteral("url"), QStringLiteral("https://127.0.0.1/files/marrowgleam.zip") },
            { QStringLiteral("version"), version },
            { QStringLiteral("checksums"),
              QJsonObject { { QStringLiteral("sha512"), QString(128, QLatin1Char('a')) } } },
        };
        instructions = Model::Instructions(
            InstallerManager::appBaseFolderPath(),
            QJsonObject { { QStringLiteral("app_name"), QStringLiteral("Marrowgleam") },
                          { QStringLiteral("app_version"), version },
                          { QStringLiteral("product_files"), QJsonArray { product } } });
    }
    QMetaObject::invokeMethod(
        worker,
        [worker, instructions] {
            QMutexLocker locker(&worker->mutex);
            worker->instructions = instructions;
        },
        Qt::BlockingQueuedConnection);
}

template<typename T> T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QString::fromLatin1(name));
}

// A test program is not the installer: the dialogs measure start texts with the installer built
// beside it. A loaded machine makes the child's start many times slower on the wall. The
// sanitizers make its layout and paint several times as costly (19 KB of release notes: 0.55 s
// of processor time on a quiet machine). On a machine whose every core is busy (the stress
// script) an ordinary text of a hundred cells took a sanitized child over a second, and on a
// loaded one the release notes over 2.5 s; sanitized children get ten times the program's limit.
inline void measureStartTextsWithTheProgram()
{
    StartTextMeasure::setProgramForTesting(QStringLiteral(INSTALLER_PROGRAM_FILE));
#ifdef __SANITIZE_ADDRESS__
    StartTextMeasure::setTimeLimitsForTesting(120000, 5000);
#else
    StartTextMeasure::setTimeLimitsForTesting(120000, 500);
#endif
}

// Opens a dialog of the hub the way the program does at start (deleted when it closes) and lets
// it show its first page.
template<typename Dialog> Dialog *openDialog(CoreManager *core)
{
    measureStartTextsWithTheProgram();
    auto *dialog = new Dialog(core);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->onApplicationStarted();
    QCoreApplication::processEvents();
    return dialog;
}

// A start text from outside reaches the page once a child of the program has measured it.
inline bool waitForStartText(QWidget *dialog, const QString &text)
{
    QLabel *label = child<QLabel>(dialog, "startLabel");
    return QTest::qWaitFor([&] { return label->text() == text; }, 120000);
}

// The message of an alert strip as set, rich text included: the text of its word-wrapped label
// (the icon's label does not wrap).
inline QString alertMessage(QWidget *alert)
{
    for (QLabel *label : alert->findChildren<QLabel *>()) {
        if (label->wordWrap())
            return label->text();
    }
    return QString();
}

// The object name of the page the dialog shows.
inline QString currentPage(QWidget *dialog)
{
    return child<QStackedWidget>(dialog, "stack")->currentWidget()->objectName();
}

// Makes the dialog the active window, as it is for a user at the keyboard: only then do focus
// changes reach the widgets.
inline bool activate(QWidget *dialog)
{
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog);
}

// Presses a key where the window system delivers it: to the dialog's focused widget, or to the
// dialog itself when nothing in it has the focus.
inline void press(QWidget *dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key, modifiers);
}

// The English text, or under a German locale the German one.
inline QString text(const QString &english, const QString &german)
{
    return QLocale().language() == QLocale::German ? german : english;
}

} // namespace DialogTest
