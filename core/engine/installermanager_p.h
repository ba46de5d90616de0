// The engine's worker, for the engine's own sources and its tests; not part of the facade.
#pragma once

#include "engine/coremanager.h"
#include "engine/installermanager.h"
#include "engine/verifieddownload.h"
#include "installermode.h"
#include "model/installedversion.h"
#include "model/instructions.h"
#include "model/remotefile.h"
#include "model/semanticversion.h"
#include "utils/fsutils.h"
#include "utils/sha512hash.h"
#include "utils/versionswap.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class CoreManager;
class InstallerBackend;
class QNetworkAccessManager;
class QSslError;

// The engine's worker: all engine work (requests, file work, calls into the platform backend)
// runs here, on the worker thread, one posted step at a time.
class InstallerManagerPrivate : public QObject
{
    Q_OBJECT

public:
    // Ordered: steps compare states by order.
    enum State { Idle = 0, Preparing = 1, Downloading = 2, Installing = 3, Installed = 4 };

    InstallerManagerPrivate(InstallerManager *facade, CoreManager *core, Installer::Mode mode);
    // The worker of a facade; it lives on the worker thread.
    static InstallerManagerPrivate *get(const InstallerManager *facade) { return facade->d; }
    ~InstallerManagerPrivate() override;

    // Posted steps.
    void start();
    void stop();
    void install();
    void uninstall();
    // The user's "Try again": the retry count starts again. The answer is that of retry().
    bool forcedRetry();

    // Requests: the setup JSON and the product archive.
    QNetworkReply *httpGet(const QString &url);
    void fetchSetupJson();
    void requestFinished(QNetworkReply *reply);
    // Repeats the failed step; false while a request is in flight or after two retries.
    bool retry();
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    // Progress and status of the download, sent when the percentage changes, otherwise at
    // most every 200 ms, and always when force is set (the end of the download).
    void requestProgressed(qint64 bytesReceived, qint64 bytesTotal, bool force = false);

    // Preparation, archive cache and download.
    void prepareInstallation();
    void fetchArchive();
    // Whether the cache holds the archive, checked: a regular file of this user's whose digest
    // matches. It stays open, in verifiedArchive, for the unpacking.
    bool isFileDownloaded();
    // Hashes archive, open for reading, from its start; filePath names it in the log.
    bool verifySha512(QFile &archive, const QString &filePath, const QByteArray &expected,
                      bool reportErrors);
    // The cache path of the product archive and the partial file it is downloaded to.
    QString archivePath() const;
    QString partialArchivePath() const;

    // Installation steps, on the verified archive (verifiedArchive).
    void extractArchive();

    // The base folder is worked in by one engine at a time, whole installations and removals
    // alike; takes its lock and then sweeps what an interrupted run left there. False, after the
    // error was reported, when another installer holds it.
    bool beginBaseFolderWork();
    void endBaseFolderWork();
    // False, after the error that names the folder was reported, when misreadFolder is set.
    bool checkFolderNames();

    // Lists the versions in the base folder, stores the list and announces it.
    void searchForInstalledPackages();
    // The versions in the base folder now, ascending; nothing is stored or announced. With log,
    // each is logged as it is found.
    QList<Model::InstalledVersion> scanInstalledVersions(bool log = false) const;
    // The base folder, opened by path. It may be reached through links, itself included (a data
    // folder moved elsewhere); only what lies below it is never followed.
    static FsUtils::UniqueFd openBaseFolder(const QString &path);
    // The user's words for why a file or folder could not be made or deleted (an errno); the raw
    // cause goes to the log.
    static QString fileErrorText(int error);

    // The installer's own hidden folders beside the versions: a version being unpacked, and one
    // being removed. Their names begin with "." so the scan never lists them; a run that was cut
    // short leaves them behind for the next one to remove.
    static constexpr char StagingPrefix[] = ".staging-";
    static constexpr char RemovalPrefix[] = ".removing-";
    // The names a cut-off reinstall leaves for the next run to finish (the previous build, which
    // may hold the user's files, and the mark): the clean-up of leftovers never deletes them.
    static bool isPendingReinstallName(const QByteArray &name);
    // Whether the archive cache can be used: a private folder of this user in the temporary
    // folder, made when missing, or, where that name is taken by anything else, another private
    // folder of this user's. Checked again on every call.
    bool ensureTempPath();
    void setInstallInfoText(const QString &text);

    QList<Model::InstalledVersion> installedVersions() const;
    Model::SemanticVersion availableVersion() const;
    Installer::Mode mode() const { return runMode; }

signals:
    // End of the stop step; the worker thread then ends.
    void stopped();

public:
    InstallerManager *const facade;
    CoreManager *const core;
    const Installer::Mode runMode;
    QString prefix; // names the archive cache; never changes once steps run
    QString baseFolderPath;
    // Set when Qt reads the name of the base folder or the home as that of another folder
    // (BaseDirectories::misreadUserFolder): that folder, as the environment names it. Nothing is
    // then listed, installed or removed there, nor in the look-alike Qt would take for it.
    QByteArray misreadFolder;
    QString installInfoText; // mutex
    State state = Idle;
    InstallerBackend *backend = nullptr;
    QNetworkAccessManager *networkManager = nullptr;
    QPointer<QNetworkReply> currentReply;
    QPointer<QNetworkReply> setupReply;
    QPointer<QNetworkReply> archiveReply;
    int retryCount = 0;
    Model::Instructions instructions; // mutex
    Model::Instructions uninstallInstructions;
    // The running program's folder, where the installer file lives; empty means
    // QCoreApplication::applicationDirPath(). Tests point it at a folder of their choice.
    QString programFolderPath;
    Model::RemoteFile productFile;
    mutable QMutex mutex;
    QList<Model::InstalledVersion> installedVersionList; // mutex
    QString tempPath; // mutex

    // Endpoints of the setup JSON: the build's constants; only tests and the benchmark, which
    // talk to a local server, set others before start().
    QString setupJsonUrl;
    QString betaSetupJsonUrl;

private:
    // The archive download streams to the partial file and is hashed on the way; the reply
    // keeps at most readBufferSize bytes (buffers of 1 to 64 MiB or none at all made no
    // difference beyond noise).
    static constexpr qint64 readBufferSize = 4 * 1024 * 1024;
    static constexpr int progressIntervalMs = 200;

    void archiveDataAvailable(QNetworkReply *reply);
    // Moves what the reply holds to the partial file; false after a failed write (reported).
    bool readArchiveData(QNetworkReply *reply);
    void logArchiveWriteError();
    void archiveWriteFailed(QNetworkReply *reply);
    void archiveDownloaded(QNetworkReply *reply);
    void discardPartialArchive();
    void handleSetupReply(QNetworkReply *reply);
    // The installation steps, in their order.
    // Whether the base folder or a version folder may be installed into (see trustFolder() in
    // the source); reports the error that names the folder when it may not.
    bool checkInstallFolder(const QString &path, bool create, bool followLink);
    // Whether the base folder can be made and written; reports the error that names the folder
    // when it cannot, before anything is downloaded.
    bool checkBaseFolderWritable();
    bool checkArchiveKind();
    // Asks the programs that the close rules name to end, with a folder only those that run from
    // inside it, and waits a moment for them.
    void runCloseRules(const QString &folder = QString());
    // The uninstall JSON of instructions as package.json holds it (only measured when json is
    // null); false, after the error was reported, when it would be larger than a removal reads
    // back.
    bool makeUninstallJson(QByteArray *json);
    // Refuses, naming what stands there, anything but a folder at the version folder's place.
    bool checkVersionFolderPlace();
    // Unpacks the archive into the version folder with its package.json; false after an error
    // was reported.
    bool unpackVersion();
    bool unpackToStaging(const QString &stagingFolder);
    bool writePackageJson(const QString &stagingFolder);
    // Puts the staged build in the place of the installed version of the same name: checks
    // everything that could refuse it, then the mark, the exchange and the carry-over.
    bool replaceVersion(const QString &stagingFolder);
    QString reinstallRefusal(const VersionSwap::Problem &problem) const;
    // A reinstall that was cut off: the mark of each names the staged build and the entries the
    // archive lists; it is finished (or, when it stopped before the exchange, dropped) as soon as
    // the base folder is locked. True when it came to its end.
    struct ReinstallMark;
    void finishPendingReinstalls();
    bool finishPendingReinstall(int baseFd, const QByteArray &version);
    bool finishReinstall(int baseFd, const QByteArray &version, const ReinstallMark &mark);
    void runUninstallRules();
    void createFolders();
    void createShortcuts();
    // The removal road (installermanager_removal.cpp).
    struct Removal;
    void removeOtherVersions();
    bool chooseVersionToRemove(Removal &removal);
    bool readUninstallInstructions(Removal &removal);
    void reportUnreadableInstructions(const Removal &removal);
    void removeShortcuts(const Removal &removal);
    void removeMarkedFolders(const Removal &removal);
    bool removeVersionFolder(Removal &removal);
    void removeEmptyBaseFolder();
    void finishRemoval(const Removal &removal, bool removed);
    void reportFolderCameBack(const Removal &removal);
    // Removes what an interrupted run left in the base folder; a version that could not be
    // deleted whole gets its name back.
    void removeLeftovers();
    void finishInstallation();
    void copyInstaller();
    void abandonVersionFolder(const QString &path, bool createdByThisRun);

    // The shape of the folder and shortcut steps: when there are items, one log line with their
    // number (unless countLine is null); then for each item progressed(i, n) and its status
    // text, and only then the action.
    template<typename Item, typename StatusText, typename Act>
    void reportEach(const char *countLine, const QList<Item> &items, StatusText statusText, Act act)
    {
        const int count = items.size();
        if (count > 0 && countLine)
            core->debug(countLine, count);
        for (int i = 0; i < count; ++i) {
            emit facade->progressed(i + 1, count);
            emit facade->statusMessage(statusText(items.at(i)));
            act(items.at(i));
        }
    }

    // The lock on the base folder while this engine works in it, and whether this engine made
    // the folder for it.
    FsUtils::UniqueFd baseFolderLock;
    bool madeBaseFolder = false;

    // The partial file in the archive cache while a download runs.
    std::unique_ptr<VerifiedDownload> archiveDownload;
    // The archive whose digest matched, held open from the check to the end of the unpacking:
    // what is unpacked is exactly what was checked, whatever happens to its name meanwhile.
    std::unique_ptr<QFile> verifiedArchive;
    qint64 progressReceived = -1;
    qint64 progressTotal = -1;
    int progressPercent = -1;
    QElapsedTimer progressClock;
};
