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
    setStartText(tr("Are you sure you want to delete %1 and all of its components?")
                     .arg(QString::fromUtf8(Installer::ProductName)));
}

void UninstallDialog::uninstall()
{
    // The whole box: a second Yes must not post a second removal.
    buttons->setEnabled(false);
    core->startRemoval();
}

void UninstallDialog::uninstalled()
{
    for (const auto which : { QDialogButtonBox::Yes, QDialogButtonBox::No }) {
        if (QPushButton *button = buttons->button(which))
            button->hide();
    }
    if (QPushButton *close = buttons->button(QDialogButtonBox::Close))
        close->show();
    setSuccessMessage(tr("Finished.<br/>You may close this window now."));
    buttons->setEnabled(true);
}
