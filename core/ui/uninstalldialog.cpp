#include "ui/uninstalldialog.h"

#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

UninstallDialog::UninstallDialog(CoreManager *core)
    : AbstractDialog(core)
{
    setupUi();
}

UninstallDialog::~UninstallDialog() = default;

void UninstallDialog::onApplicationStarted()
{
    updateSizeAndPosition();
    showNormal();
}

void UninstallDialog::addToLayout(QVBoxLayout *layout)
{
    buttons = new QDialogButtonBox;
    buttons->setObjectName(QStringLiteral("buttons"));

    QPushButton *yes = buttons->addButton(QDialogButtonBox::Yes);
    yes->setDefault(false);
    yes->setAutoDefault(false);
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    close->setDefault(false);
    close->setAutoDefault(false);
    // No is the default: Enter right after the dialog appears must not remove anything.
    QPushButton *no = buttons->addButton(QDialogButtonBox::No);
    no->setAutoDefault(true);
    no->setDefault(true);

    connect(installer, &InstallerManager::uninstalled, this, &UninstallDialog::uninstalled);
    connect(buttons, &QDialogButtonBox::accepted, this, &UninstallDialog::uninstall);
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);

    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->addWidget(buttons);
    layout->addWidget(row);
    no->setFocus(Qt::OtherFocusReason);

    close->hide();
    onLanguageChange();
}

void UninstallDialog::onLanguageChange()
{
    setOwnStartText(tr("Are you sure you want to delete %1 and all of its components?")
                        .arg(QString::fromUtf8(Installer::ProductName)));
}

void UninstallDialog::onEngineError(const QString &error, bool recoverable)
{
    if (!removalStarted) {
        // Yes and No stay usable under the error.
        questionHasError = !error.isEmpty();
        AbstractDialog::onEngineError(error, recoverable);
        return;
    }
    // The removal's own failures are final: nothing in them can be tried again. Recoverable
    // errors, and the empty ones that clear them before each retry, come from the setup request
    // that the engine makes in every mode; once the user has said Yes, such a request no longer
    // concerns the removal, and its late failure must not replace the removal's progress or
    // result (nor offer "Try again" for something that was never asked for).
    if (!removalEnded && !error.isEmpty() && !recoverable) {
        removalEnded = true;
        AbstractDialog::onEngineError(error, recoverable);
        return;
    }
    if (!error.isEmpty())
        core->debug("Not shown during or after the removal: %s", qUtf8Printable(error));
}

void UninstallDialog::uninstall()
{
    // The whole box: a second Yes must not post a second removal.
    buttons->setEnabled(false);
    removalStarted = true;
    // An error shown before Yes, with its "Try again", belongs to the question; the removal's
    // progress and result take the window from here on.
    if (questionHasError)
        setErrorMessage(QString(), false);
    core->startRemoval();
}

void UninstallDialog::uninstalled()
{
    removalEnded = true;
    for (const auto which : { QDialogButtonBox::Yes, QDialogButtonBox::No }) {
        if (QPushButton *button = buttons->button(which))
            button->hide();
    }
    setSuccessMessage(tr("Finished.<br/>You may close this window now."));
    // Enabled before Close takes the focus: a disabled button cannot. With the focus and as the
    // default, Close answers Enter and Space; nothing else is left to press.
    buttons->setEnabled(true);
    if (QPushButton *close = buttons->button(QDialogButtonBox::Close)) {
        close->show();
        close->setAutoDefault(true);
        close->setDefault(true);
        close->setFocus(Qt::OtherFocusReason);
    }
}
