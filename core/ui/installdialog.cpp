#include "ui/installdialog.h"

#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "installermode.h"
#include "model/installedversion.h"
#include "model/remotefile.h"
#include "model/semanticversion.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

class InstallDialogPrivate : public QObject
{
public:
    InstallDialogPrivate(InstallDialog *q, CoreManager *core)
        : q(q)
        , core(core)
        , installer(core->installer())
    { }

    void addToLayout(QVBoxLayout *layout);
    void translateUi();
    void install();
    void instructionsLoaded();
    void installed();
    void engineError(const QString &error);
    void installInfoTextChanged(const QString &newText);
    void updateUpdateText();
    void onInfoLinkClick(const QString &link);
    void installerUpdateAvailable(const Model::RemoteFile &file);
    void downloadInstallerUpdate();

    InstallDialog *const q;
    CoreManager *const core;
    InstallerManager *const installer;
    Model::RemoteFile installerUpdate;
    QString savePath;
    QPushButton *installButton = nullptr;
    QPushButton *closeButton = nullptr;

    // An installation was asked for and has neither succeeded nor failed yet.
    bool installing = false;
    bool installationSucceeded = false;
    // The force flag starts one installation per run, so a setup JSON that keeps failing cannot
    // loop through installations (and "started" reports) on every reload.
    bool forcedInstallStarted = false;
};

void InstallDialogPrivate::addToLayout(QVBoxLayout *layout)
{
    installButton = new QPushButton;
    connect(installButton, &QPushButton::clicked, this, &InstallDialogPrivate::install);
    installButton->setEnabled(false);
    installButton->setObjectName(QStringLiteral("installButton"));

    closeButton = new QPushButton;
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->hide();
    connect(closeButton, &QPushButton::clicked, q, &QWidget::close);

    connect(installer, &InstallerManager::installed, this, &InstallDialogPrivate::installed);

    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->addStretch();
    rowLayout->addWidget(installButton);
    rowLayout->addWidget(closeButton);
    rowLayout->addStretch();
    layout->addWidget(row);

    connect(installer, &InstallerManager::installInfoTextChanged, this,
            &InstallDialogPrivate::installInfoTextChanged);
    connect(installer, &InstallerManager::instructionsLoaded, this,
            &InstallDialogPrivate::instructionsLoaded);
    connect(installer, &InstallerManager::installerUpdateAvailable, this,
            &InstallDialogPrivate::installerUpdateAvailable);
    connect(installer, &InstallerManager::installedVersionsChanged, this,
            &InstallDialogPrivate::updateUpdateText);
    connect(installer, &InstallerManager::error, this, &InstallDialogPrivate::engineError);

    QTimer::singleShot(0, this, &InstallDialogPrivate::updateUpdateText);
    translateUi();
}

void InstallDialogPrivate::translateUi()
{
    installButton->setText(installer->mode() == Installer::Mode::Update
                               ? InstallDialog::tr("Download and Install Update")
                               : InstallDialog::tr("Install"));
    closeButton->setText(InstallDialog::tr("Close"));
}

void InstallDialogPrivate::install()
{
    q->setProgress(0, -1);
    installButton->setEnabled(false);
    if (!core->checkPrivileges(q)) {
        q->close();
        return;
    }
    installing = true;
    core->startInstallation();
}

void InstallDialogPrivate::instructionsLoaded()
{
    updateUpdateText();
    if (!installing && !installationSucceeded)
        installButton->setEnabled(true);
    if (core->isForce() && !forcedInstallStarted && !installing && !installationSucceeded) {
        forcedInstallStarted = true;
        install();
    }
}

void InstallDialogPrivate::installed()
{
    installing = false;
    installationSucceeded = true;
    installButton->setEnabled(false);
    installButton->hide();
    closeButton->show();
    q->setSuccessMessage(
        InstallDialog::tr("Installation is complete. You may close this window now."));
}

void InstallDialogPrivate::engineError(const QString &error)
{
    // A failed installation ends here; an empty error only clears the page before a retry, and the
    // retry carries on with the installation that was running.
    if (!error.isEmpty())
        installing = false;
}

void InstallDialogPrivate::installInfoTextChanged(const QString &newText)
{
    if (installer->mode() == Installer::Mode::Install)
        q->setStartText(newText);
}

void InstallDialogPrivate::updateUpdateText()
{
    const QList<Model::InstalledVersion> versions = installer->installedVersions();
    if (installer->mode() != Installer::Mode::Update)
        return;

    const Model::SemanticVersion installedVersion
        = versions.isEmpty() ? Model::SemanticVersion() : versions.last().version();
    const Model::SemanticVersion available = installer->availableVersion();
    if (available.isEmpty()) {
        q->setStartText(QString());
        return;
    }

    QString text = InstallDialog::tr("A new version <b>%1</b> of <b>%2</b> is available.")
                       .arg(available.toString(), QString::fromUtf8(Installer::ProductName));
    if (!installedVersion.isNull() && available > installedVersion) {
        text += QStringLiteral("<br/>")
            + InstallDialog::tr("You're currently using version %1.")
                  .arg(installedVersion.toString());
    }
    q->setStartText(QStringLiteral("<center><font size='+1'>%1</font></center>").arg(text));
}

void InstallDialogPrivate::onInfoLinkClick(const QString &link)
{
    if (link == QLatin1String("#update"))
        downloadInstallerUpdate();
}

void InstallDialogPrivate::installerUpdateAvailable(const Model::RemoteFile &file)
{
    installerUpdate = file;
    q->setInfoMessage(InstallDialog::tr("A new version of this installer is available.<br/><a "
                                        "href='#update'>Click here to download.</a>"));
}

void InstallDialogPrivate::downloadInstallerUpdate()
{
    if (installerUpdate.isNull())
        return;
    // Saving, verifying and starting the newer installer is not built yet: the strip only
    // announces it.
}

InstallDialog::InstallDialog(CoreManager *core)
    : AbstractDialog(core)
    , d(new InstallDialogPrivate(this, core))
{
    setupUi();
}

InstallDialog::~InstallDialog()
{
    delete d;
}

void InstallDialog::onApplicationStarted()
{
    showNormal();
    updateSizeAndPosition();
}

void InstallDialog::addToLayout(QVBoxLayout *layout)
{
    d->addToLayout(layout);
}

void InstallDialog::onInfoLinkClick(const QString &link)
{
    d->onInfoLinkClick(link);
}

void InstallDialog::onLanguageChange()
{
    d->translateUi();
}
