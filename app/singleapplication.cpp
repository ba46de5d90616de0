#include "singleapplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int MessageTimeoutMs = 1000;
// A message is one file argument; anything longer is cut here rather than read without bound.
constexpr qint64 MaxMessageSize = 64 * 1024;

// Whether path is a folder that only this user can enter, as it stands: an absolute path to a real
// folder (not a link) that the user owns and that neither group nor others may enter. Nothing is
// changed: a folder of the user's that others may enter can already hold what they put there.
// With create, a missing folder is made first, for the user alone.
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
    const bool own
        = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    ::close(fd);
    return own;
}

// Whether what stands at path (not followed) is of the given file type and the user's own.
bool isOwnEntry(const QByteArray &path, mode_t type, struct stat *info)
{
    return ::lstat(path.constData(), info) == 0 && (info->st_mode & S_IFMT) == type
        && info->st_uid == ::geteuid();
}

// Whether the channel's lock file and socket in folder are missing or the user's own: a file of
// someone else's under either name (left from a time the folder was open to others) could hold
// the channel or take its messages.
bool channelFilesAreOwn(const QString &folder, const QString &key)
{
    const QByteArray socket = QFile::encodeName(folder + QLatin1Char('/') + key);
    const QByteArray lock = socket + ".lock";
    struct stat info;
    const auto missingOrOwn = [&info](const QByteArray &path, mode_t type) {
        return ::lstat(path.constData(), &info) != 0 ? errno == ENOENT
                                                     : isOwnEntry(path, type, &info);
    };
    return missingOrOwn(lock, S_IFREG) && missingOrOwn(socket, S_IFSOCK);
}

// The address of the socket file at path; false when the path does not fit.
bool socketAddress(const QByteArray &path, sockaddr_un *address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

// Whether an instance listens on the user's own socket at path. A socket file that refuses the
// connection is one left by an instance that ended without removing it.
bool serverAnswers(const QByteArray &path)
{
    struct stat info;
    sockaddr_un address;
    if (!isOwnEntry(path, S_IFSOCK, &info) || !socketAddress(path, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // Not blocking: a full backlog (EAGAIN) still means that someone listens.
    const bool answers
        = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        || errno == EAGAIN;
    ::close(fd);
    return answers;
}

// The folder name as Qt reads it; empty when Qt reads it as another folder's name (a byte that
// is no text in the locale's encoding becomes U+FFFD), which would lead to a look-alike.
QString decodedFolderName(const QByteArray &name)
{
    const QString decoded = QFile::decodeName(name);
    return QFile::encodeName(decoded) == name ? decoded : QString();
}

// An absolute path from the environment, or an empty text: a relative value is ignored, as the
// XDG rule says of its variables, and so is one that Qt reads as another folder's name.
QString absoluteFromEnvironment(const char *name)
{
    const QString value = decodedFolderName(qgetenv(name));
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
    const QString own = entry && entry->pw_dir ? decodedFolderName(entry->pw_dir) : QString();
    return QDir::isAbsolutePath(own) ? QDir::cleanPath(own) : QString();
}

// The folder of the channel's files: one that no other user can enter and that holds no channel
// file of anyone else's, so that nobody else can hold, take or silence the channel. The runtime
// folder when the environment names such a folder; else the stand-in the toolkit uses, "runtime-"
// and the user's name in the temporary folder; and when that is not such a folder (another user
// may have taken the name in a shared temporary folder), a folder in the user's own cache folder.
// Empty when there is none.
QString channelFolder(const QString &key)
{
    const auto usable = [&key](const QString &folder, bool create) {
        return isPrivateFolder(folder, create) && channelFilesAreOwn(folder, key);
    };
    const QString runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR");
    if (usable(runtime, false))
        return runtime;
    QString temp = absoluteFromEnvironment("TMPDIR");
    if (temp.isEmpty() || temp == QLatin1String("/") || !QFileInfo(temp).isDir())
        temp = QStringLiteral("/tmp");
    const QString standIn = temp + QLatin1String("/runtime-") + userName();
    if (usable(standIn, true))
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
    return usable(own, true) ? own : QString();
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

    int takeLock();

    bool running = false;
    QString key;
    // The first instance's lock on the channel's lock file; -1 in any other instance.
    int lockFd = -1;
    // The first instance's listening socket, and the identity of the socket file it bound, so
    // that it removes that file and never one another instance has put under the same name.
    int serverFd = -1;
    dev_t serverDevice = 0;
    ino_t serverInode = 0;
    QSocketNotifier *serverNotifier = nullptr;
    QPointer<QWidget> activationWindow;
    QString folder;
};

// Opens the lock file and takes its lock; the descriptor, or -1 with errno set: EWOULDBLOCK when
// another process holds it. The lock holds only while its file still has the name: one deleted or
// replaced between the opening and the locking is no one's lock, so the name is opened again.
int SingleApplicationPrivate::takeLock()
{
    const QByteArray path = QFile::encodeName(filePath(".lock"));
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Close-on-exec keeps the programs this one starts (the installed product, an old
        // uninstaller, a newer installer) from holding the lock on after it has ended.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        int result;
        do {
            result = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && isOwnEntry(path, S_IFREG, &named)
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);
    }
    // The name keeps changing under this start: there is no lock to be had now.
    errno = ENOLCK;
    return -1;
}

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
    struct stat info;
    if (!d->running || d->folder.isEmpty()
        || !isOwnEntry(QFile::encodeName(serverPath()), S_IFSOCK, &info))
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
    // The socket file goes before the lock, so that a new first instance never finds this one's
    // file; and only the file this instance bound, should another instance have put its own
    // under the name meanwhile.
    delete d->serverNotifier;
    d->serverNotifier = nullptr;
    if (d->serverFd >= 0) {
        const QByteArray path = QFile::encodeName(serverPath());
        struct stat info;
        if (isOwnEntry(path, S_IFSOCK, &info) && info.st_dev == d->serverDevice
            && info.st_ino == d->serverInode) {
            ::unlink(path.constData());
        }
        ::close(d->serverFd);
        d->serverFd = -1;
    }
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
    while (d->serverFd >= 0) {
        const int connection = ::accept4(d->serverFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        auto *socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(connection, QLocalSocket::ConnectedState,
                                         QIODevice::ReadOnly)) {
            ::close(connection);
            delete socket;
            continue;
        }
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
    // The first instance is the one that holds the lock; the kernel lets it go when the process
    // ends, however it ends. A first instance whose lock file was deleted holds the lock of a
    // file without a name, but still listens: while it answers, it is the first instance.
    const int fd = d->takeLock();
    if (fd < 0) {
        d->running = errno == EWOULDBLOCK;
        return;
    }
    if (serverAnswers(QFile::encodeName(serverPath()))) {
        ::close(fd);
        d->running = true;
        return;
    }
    d->lockFd = fd;
    createServerSocket();
}

void SingleApplication::createServerSocket()
{
    const QByteArray path = QFile::encodeName(serverPath());
    sockaddr_un address;
    if (!socketAddress(path, &address))
        return;
    // A socket file that did not answer is one left by an instance that ended without removing
    // it. Only the user's own is removed; nobody else can put one into the channel's folder.
    struct stat info;
    if (isOwnEntry(path, S_IFSOCK, &info))
        ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    // The socket file is for the user alone, whatever the umask.
    if (::fchmod(fd, S_IRWXU) != 0
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    if (::listen(fd, SOMAXCONN) != 0 || !isOwnEntry(path, S_IFSOCK, &info)) {
        ::close(fd);
        ::unlink(path.constData());
        return;
    }
    d->serverFd = fd;
    d->serverDevice = info.st_dev;
    d->serverInode = info.st_ino;
    d->serverNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->serverNotifier, &QSocketNotifier::activated, this,
            &SingleApplication::receiveMessage);
}
