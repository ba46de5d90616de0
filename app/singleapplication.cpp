#include "singleapplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MessageTimeoutMs = 1000;
// A message is one file argument; anything longer is cut here rather than read without bound.
constexpr qint64 MaxMessageSize = 64 * 1024;
constexpr int LockTimeoutMs = 1000;

// The user's runtime folder, or an empty text when there is none that only the user can enter.
QString userRuntimeFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (path.isEmpty())
        return {};
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return {};
    return QDir::cleanPath(path);
}

// Holds an exclusive lock on the channel's lock file for one scope. Creating, attaching and
// detaching the segment are several steps each; done under this lock, two starts never see each
// other half-way (one removing the key file that the other has just used for a new segment). A
// lock that cannot be had within a second is done without rather than hanging the start.
class ChannelLock
{
public:
    explicit ChannelLock(const QString &path)
    {
        if (path.isEmpty())
            return;
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                    0600);
        if (fd < 0)
            return;
        QElapsedTimer timer;
        timer.start();
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || timer.elapsed() > LockTimeoutMs) {
                ::close(fd);
                fd = -1;
                return;
            }
            QThread::msleep(5);
        }
    }
    ~ChannelLock()
    {
        if (fd >= 0)
            ::close(fd);
    }

private:
    int fd = -1;
    Q_DISABLE_COPY(ChannelLock)
};

} // namespace

class SingleApplicationPrivate
{
public:
    QString filePath(const char *suffix) const
    {
        return folder.isEmpty() ? QString()
                                : folder + QLatin1Char('/') + key + QLatin1String(suffix);
    }

    // A fresh segment object for every step: after one failed call, a QSharedMemory that uses a
    // native key refuses all further calls.
    std::unique_ptr<QSharedMemory> newSegment() const
    {
        auto segment = std::make_unique<QSharedMemory>();
        segment->setNativeKey(filePath(".segment"));
        return segment;
    }

    bool running = false;
    QString key;
    std::unique_ptr<QSharedMemory> memory;
    QLocalServer *server = nullptr;
    QPointer<QWidget> activationWindow;
    QString folder;
};

SingleApplication::SingleApplication(int &argc, char **argv, const QString &key)
    : QApplication(argc, argv)
    , d(new SingleApplicationPrivate)
{
    d->key = key;
    d->folder = userRuntimeFolder();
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
    if (d->memory && d->memory->isAttached()) {
        ChannelLock lock(d->filePath(".lock"));
        d->memory->detach();
    }
    d->memory.reset();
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
    ChannelLock lock(d->filePath(".lock"));
    d->memory = d->newSegment();
    if (!d->memory->create(1)) {
        if (d->memory->error() != QSharedMemory::AlreadyExists)
            return;
        // The segment is there: either another instance holds it, or one that crashed left it
        // behind. Attaching and detaching at once removes it when nobody else is attached, and
        // never keeps this process attached while it waits.
        if (const auto existing = d->newSegment(); existing->attach())
            existing->detach();
        d->memory = d->newSegment();
        if (!d->memory->create(1)) {
            d->running = d->memory->error() == QSharedMemory::AlreadyExists;
            return;
        }
    }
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
