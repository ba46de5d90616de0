/*
 * Creates a throwaway local system account for tests, runs programs as that account, and removes
 * it again on destruction. The constructor either fills name, uid and gid or leaves a skip reason,
 * and isValid gates the destructor. run and start both prefix the command with setpriv, which
 * switches real and effective ids to the account and clears supplementary groups. run waits for
 * the result through execute, while start leaves the QProcess to the caller.
 */
#include "otheruser.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

#include <atomic>

namespace {

// Merges stderr into stdout so output holds both. A run past the timeout is killed and waited for;
// that, a crash or a non-zero exit all give false.
bool execute(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
             int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(-1);
    }
    if (output)
        *output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

OtherUser::OtherUser()
{
    if (::geteuid() != 0) {
        m_skipReason = QStringLiteral("making a second local user needs root");
        return;
    }
    // Looks for useradd on PATH and then in /usr/sbin and /sbin.
    if (QStandardPaths::findExecutable(QStringLiteral("useradd")).isEmpty()
        && QStandardPaths::findExecutable(QStringLiteral("useradd"), { "/usr/sbin", "/sbin" })
               .isEmpty()) {
        m_skipReason = QStringLiteral("useradd is not available to make a second local user");
        return;
    }
    static std::atomic<int> counter { 0 };
    // Unique across the test programs that ctest runs side by side; user names stay short.
    m_name = QStringLiteral("mgt%1x%2").arg(::getpid()).arg(counter++);
    // Other test programs may be adding users at the same moment; useradd then fails to lock
    // the user database and is simply asked again.
    QByteArray output;
    bool made = false;
    // Up to 100 attempts 100 ms apart. output keeps the last attempt's text for the skip reason.
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        made = execute(QStringLiteral("useradd"),
                       { "--system", "--no-create-home", "--user-group", "--shell",
                         "/usr/sbin/nologin", m_name },
                       &output);
        if (!made)
            QThread::msleep(100);
    }
    // getpwnam confirms that the account exists and supplies the uid and gid.
    const passwd *entry = made ? ::getpwnam(m_name.toLocal8Bit().constData()) : nullptr;
    if (!entry) {
        m_skipReason = QStringLiteral("useradd could not make a second local user: %1")
                           .arg(QString::fromLocal8Bit(output).trimmed());
        return;
    }
    m_uid = entry->pw_uid;
    m_gid = entry->pw_gid;
}

OtherUser::~OtherUser()
{
    if (!isValid())
        return;
    // End whatever still runs as this user, so userdel does not refuse.
    execute(QStringLiteral("pkill"), { "-KILL", "-u", QString::number(m_uid) });
    // userdel is retried in the same way, since it can also fail to lock the user database.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (execute(QStringLiteral("userdel"), { m_name }))
            break;
        QThread::msleep(100);
    }
}

QStringList OtherUser::asUserPrefix() const
{
    return { QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
             QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups") };
}

bool OtherUser::run(const QString &program, const QStringList &arguments, QByteArray *output,
                    int timeoutMs) const
{
    QStringList words = asUserPrefix();
    // setpriv becomes the program, and its remaining options come before the target program and
    // its arguments.
    const QString setpriv = words.takeFirst();
    return execute(setpriv, words + QStringList { program } + arguments, output, timeoutMs);
}

void OtherUser::start(QProcess &process, const QString &program, const QStringList &arguments) const
{
    QStringList words = asUserPrefix();
    const QString setpriv = words.takeFirst();
    process.start(setpriv, words + QStringList { program } + arguments);
}

bool OtherUser::chown(const QString &path) const
{
    const QByteArray local = path.toLocal8Bit();
    // lchown changes a symbolic link itself rather than its target; false on any failure, with
    // errno set.
    return ::lchown(local.constData(), m_uid, m_gid) == 0;
}
