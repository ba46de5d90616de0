#include "ui/installdialog.h"

#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "installermode.h"
#include "model/installedversion.h"
#include "model/remotefile.h"
#include "model/semanticversion.h"
#include "ui/installerupdatedownload.h"
#include "utils/platformutils.h"
#include "utils/stringformat.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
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
    void installerUpdateDownloadProgressed(qint64 received, qint64 total);
    void installerUpdateDownloaded();
    void startInstallerUpdate(const QString &path);
    bool selfUpdateOwnsProgressPage() const;
    bool progressPageIsCurrent() const;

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
    // Set for good by the first installation; from then on the progress page is the engine's.
    bool installationStarted = false;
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
    installationStarted = true;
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
    // Close is all that is left: with the focus and as the default it answers Enter and Space
    // at once, without a Tab first.
    closeButton->setDefault(true);
    closeButton->setFocus(Qt::OtherFocusReason);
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
        q->setOwnStartText(QString());
        return;
    }

    QString text = InstallDialog::tr("A new version <b>%1</b> of <b>%2</b> is available.")
                       .arg(available.toString(), QString::fromUtf8(Installer::ProductName));
    if (!installedVersion.isNull() && available > installedVersion) {
        text += QStringLiteral("<br/>")
            + InstallDialog::tr("You're currently using version %1.")
                  .arg(installedVersion.toString());
    }
    q->setOwnStartText(QStringLiteral("<center><font size='+1'>%1</font></center>").arg(text));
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
    const QString suffix = Platform::Utils::exeSuffix();
    // A folder that does not exist would open the file dialog in the working folder, wherever the
    // program was started from; the home folder is the one a user looks in next.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString defaultPath = folder + QLatin1Char('/') + QString::fromUtf8(Installer::Prefix)
        + QStringLiteral("_installer.") + suffix;
    // On the heap, as the question box: should the engine close and delete the dialog while the
    // file dialog is open, the file dialog goes with it and nothing here is touched afterwards.
    // Default options: it asks before an existing file is replaced.
    QPointer<QFileDialog> fileDialog
        = new QFileDialog(q, InstallDialog::tr("Save new installer"), defaultPath,
                          InstallDialog::tr("Executables (*.%1)").arg(suffix));
    fileDialog->setAcceptMode(QFileDialog::AcceptSave);
    const bool accepted = fileDialog->exec() == QDialog::Accepted;
    if (!fileDialog)
        return;
    const QStringList chosen = fileDialog->selectedFiles();
    delete fileDialog;
    const QString path = accepted && !chosen.isEmpty() ? chosen.first() : QString();
    if (path.isEmpty())
        return;
    savePath = path;

    QNetworkReply *reply = core->httpGet(installerUpdate.url());
    // Each download keeps the path and digest it was started with, so a later choice or
    // announcement never mixes with a transfer already running.
    new InstallerUpdateDownload(reply, savePath, installerUpdate.sha512(), this);
    connect(reply, &QNetworkReply::downloadProgress, this,
            &InstallDialogPrivate::installerUpdateDownloadProgressed);
    connect(reply, &QNetworkReply::finished, this,
            &InstallDialogPrivate::installerUpdateDownloaded);
}

void InstallDialogPrivate::installerUpdateDownloadProgressed(qint64 received, qint64 total)
{
    // Once an installation has ended on its result page, that page stays; while it runs, both
    // share the progress page.
    if (installationStarted && !progressPageIsCurrent())
        return;
    const QString of = total > 0
        ? StringFormat::byteCount(total, StringFormat::Automatic, StringFormat::Bytes, -1)
        : QStringLiteral("?");
    const QString text = InstallDialog::tr("Downloading new installer (%1 of %2 complete)")
                             .arg(StringFormat::byteCount(received, StringFormat::Automatic,
                                                          StringFormat::Bytes, -1),
                                  of);
    if (total > 0) {
        const double percent = static_cast<double>(received) * 100.0 / static_cast<double>(total);
        q->setProgress(percent >= 100.0 ? 100 : static_cast<int>(percent), 100);
    } else if (auto *bar = q->findChild<QProgressBar *>()) {
        // No size reported: the bar keeps its value, but it and the status line are shown.
        q->setProgress(bar->value(), bar->maximum());
    }
    q->setStatusMessage(text);
}

void InstallDialogPrivate::installerUpdateDownloaded()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;

    InstallerUpdateDownload *download = nullptr;
    const auto downloads
        = findChildren<InstallerUpdateDownload *>(QString(), Qt::FindDirectChildrenOnly);
    for (InstallerUpdateDownload *candidate : downloads) {
        if (candidate->reply() == reply)
            download = candidate;
    }
    // Only a matching digest lets the file be offered or started; the chosen path itself never
    // holds an unverified file.
    bool verified = false;
    QString path;
    if (download) {
        path = download->targetPath();
        verified = download->finish();
        if (!verified) {
            if (!download->writeErrorString().isEmpty()) {
                core->debug("Saving '%s' failed: %s", qUtf8Printable(path),
                            qUtf8Printable(download->writeErrorString()));
            }
            core->debug("Downloaded file didn't validate");
        }
        delete download;
    }

    if (selfUpdateOwnsProgressPage()) {
        q->setProgress(0, -1);
        q->restoreCurrentWidget();
    }
    reply->deleteLater();
    core->debug("Download of new installer succeeded.");
    if (!verified)
        return;

    // On the heap: should the dialog be closed and deleted while the question is open (the engine
    // can close it), the box goes with it and nothing here is touched afterwards.
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Information, InstallDialog::tr("Download complete"),
        InstallDialog::tr("Download complete. Would you like to start the new installer?"),
        QMessageBox::Yes | QMessageBox::No, q);
    box->setDefaultButton(QMessageBox::Yes);
    const int answer = box->exec();
    if (!box)
        return;
    delete box;
    if (answer == QMessageBox::Yes)
        startInstallerUpdate(path);
}

void InstallDialogPrivate::startInstallerUpdate(const QString &path)
{
    QFile file(path);
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    const QString folder = QFileInfo(path).absoluteDir().canonicalPath();
    core->debug("Starting %s detached in %s", qUtf8Printable(path), qUtf8Printable(folder));
    qint64 pid = -1;
    if (QProcess::startDetached(path, QStringList(), folder, &pid)) {
        core->debug("Starting succeeded with PID %d, closing now", static_cast<int>(pid));
        q->close();
    } else {
        core->debug("Starting failed");
    }
}

// The end of a download gives the page back only while the progress page is the self-update's:
// never away from an installation or its result.
bool InstallDialogPrivate::selfUpdateOwnsProgressPage() const
{
    return !installationStarted && progressPageIsCurrent();
}

bool InstallDialogPrivate::progressPageIsCurrent() const
{
    const auto *stack = q->findChild<QStackedWidget *>();
    const auto *bar = q->findChild<QProgressBar *>();
    return stack && bar && stack->currentWidget() && stack->currentWidget()->isAncestorOf(bar);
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
