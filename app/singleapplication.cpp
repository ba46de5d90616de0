#include "singleapplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MessageTimeoutMs = 1000;
// A message is one file argument; anything longer is cut here rather than read without bound.
constexpr qint64 MaxMessageSize = 64 * 1024;

// Whether path is a folder that only this user can enter: an absolute path to a real folder (not
// a link) that the user owns. One of the user's own that group or others may enter is tightened
// to the user alone, as the XDG rule asks of the runtime folder. With create, a missing folder is
// made first, for the user alone.
bool isPrivateFolder(const QString &path, bool create)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QByteArray local = QFile::encodeName(QDir::cleanPath(path));
    if (create)
        ::mkdir(local.constData(), 0700);
    const int fd = ::open(local.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    const bool own = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()
        && ((info.st_mode & 077) == 0 || ::fchmod(fd, info.st_mode & 07700) == 0);
    ::close(fd);
    return own;
}

// An absolute path from the environment, or an empty text: a relative value is ignored, as the
// XDG rule says of its variables.
QString absoluteFromEnvironment(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

QString userName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry && entry->pw_name && *entry->pw_name ? QString::fromLocal8Bit(entry->pw_name)
                                                      : QString::number(::geteuid());
}

QString homeFolder()
{
    const QString home = absoluteFromEnvironment("HOME");
    if (!home.isEmpty())
        return home;
    const passwd *entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? QDir::cleanPath(QFile::decodeName(entry->pw_dir)) : QString();
}

// The folder of the channel's files: one that no other user can enter, so that nobody else can
// hold, take or silence the channel. The runtime folder when the environment names one of the
// user's own; else the stand-in the toolkit uses, "runtime-" and the user's name in the temporary
// folder; and when another user has taken that name in a shared temporary folder, a folder in the
// user's own cache folder. Empty when there is none.
QString channelFolder(const QString &key)
{
    const QString runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime, false))
        return runtime;
    QString temp = absoluteFromEnvironment("TMPDIR");
    if (temp.isEmpty() || temp == QLatin1String("/") || !QFileInfo(temp).isDir())
        temp = QStringLiteral("/tmp");
    const QString standIn = temp + QLatin1String("/runtime-") + userName();
    if (isPrivateFolder(standIn, true))
        return standIn;
    QString cache = absoluteFromEnvironment("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        const QString home = homeFolder();
        if (home.isEmpty())
            return {};
        cache = home + QLatin1String("/.cache");
    }
    const QString own = cache + QLatin1Char('/') + key;
    if (!QFileInfo::exists(cache))
        QDir().mkpath(cache);
    return isPrivateFolder(own, true) ? own : QString();
}

} // namespace

class SingleApplicationPrivate
{
public:
    QString filePath(const char *suffix) const
    {
        return folder.isEmpty() ? QString()
                                : folder + QLatin1Char('/') + key + QLatin1String(suffix);
    }

    bool running = false;
    QString key;
    // The first instance's lock on the channel's lock file; -1 in any other instance.
    int lockFd = -1;
    QLocalServer *server = nullptr;
    QPointer<QWidget> activationWindow;
    QString folder;
};

SingleApplication::SingleApplication(int &argc, char **argv, const QString &key)
    : QApplication(argc, argv)
    , d(new SingleApplicationPrivate)
{
    d->key = key;
    d->folder = channelFolder(key);
    attach();
}

SingleApplication::~SingleApplication()
{
    releaseChannel();
    delete d;
}

bool SingleApplication::isRunning() const
{
    return d->running;
}

bool SingleApplication::checkIfRunning()
{
    if (!d->running)
        return false;
    attach();
    return d->running;
}

bool SingleApplication::waitWhileRunning(int passes, int pauseMs)
{
    for (int pass = 0; pass < passes; ++pass) {
        if (!checkIfRunning())
            break;
        QThread::msleep(static_cast<unsigned long>(pauseMs));
        processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return d->running;
}

bool SingleApplication::sendMessage(const QString &message)
{
    if (!d->running || d->folder.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverPath(), QIODevice::WriteOnly);
    if (!socket.waitForConnected(MessageTimeoutMs))
        return false;
    socket.write(message.toUtf8());
    if (!socket.waitForBytesWritten(MessageTimeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

void SingleApplication::setActivationWindow(QWidget *window, bool activate)
{
    d->activationWindow = window;
    if (activate) {
        connect(this, &SingleApplication::messageAvailable, this,
                &SingleApplication::activateWindow, Qt::UniqueConnection);
    } else {
        disconnect(this, &SingleApplication::messageAvailable, this,
                   &SingleApplication::activateWindow);
    }
}

void SingleApplication::releaseChannel()
{
    // The server goes first: closing it removes its socket file, which must not happen after a
    // new first instance has put its own file there.
    delete d->server;
    d->server = nullptr;
    if (d->lockFd >= 0) {
        ::close(d->lockFd);
        d->lockFd = -1;
    }
}

QString SingleApplication::serverPath() const
{
    return d->filePath("");
}

void SingleApplication::receiveMessage()
{
    while (d->server && d->server->hasPendingConnections()) {
        QLocalSocket *socket = d->server->nextPendingConnection();
        // One message per connection: the sender writes it and closes. Read until then, but
        // never past the time limit, so a silent or stuck sender cannot hold the connection.
        QByteArray bytes;
        QElapsedTimer timer;
        timer.start();
        while (bytes.size() < MaxMessageSize) {
            if (socket->bytesAvailable() <= 0) {
                const qint64 left = MessageTimeoutMs - timer.elapsed();
                if (left <= 0 || socket->state() != QLocalSocket::ConnectedState
                    || !socket->waitForReadyRead(static_cast<int>(left)))
                    break;
            }
            bytes += socket->read(MaxMessageSize - bytes.size());
        }
        socket->abort();
        socket->deleteLater();
        if (bytes.isEmpty())
            continue;
        const int end = bytes.indexOf('\0');
        emit messageAvailable(QString::fromUtf8(end < 0 ? bytes : bytes.left(end)));
    }
}

void SingleApplication::activateWindow()
{
    QWidget *window = d->activationWindow;
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

bool SingleApplication::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        emit fileOpenRequest(static_cast<QFileOpenEvent *>(event)->file());
        return true;
    }
    return QApplication::event(event);
}

void SingleApplication::attach()
{
    d->running = false;
    if (d->folder.isEmpty())
        return;
    // The first instance is the one that holds the lock. The kernel lets it go when the process
    // ends, however it ends; close-on-exec keeps the programs this one starts (the installed
    // product, an old uninstaller, a newer installer) from holding it on after that.
    const int fd = ::open(QFile::encodeName(d->filePath(".lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        d->running = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    d->lockFd = fd;
    createServerSocket();
}

void SingleApplication::createServerSocket()
{
    d->server = new QLocalServer(this);
    connect(d->server, &QLocalServer::newConnection, this, &SingleApplication::receiveMessage);
    d->server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = serverPath();
    if (!d->server->listen(path)
        && d->server->serverError() == QAbstractSocket::AddressInUseError) {
        // A socket file left by an instance that ended without removing it.
        QLocalServer::removeServer(path);
        d->server->listen(path);
    }
}
