#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

// A copy of "sleep" under a name no other process on the machine has, started by the test, so
// that listing and signalling can be checked on a real process without touching anyone else's.
// The kernel keeps 15 characters of a process name, so the name stays shorter than that.
class SleepCopy
{
public:
    // folderTemplate: where the copy lives; another user can only run it from a folder it may
    // enter, hence the choice.
    explicit SleepCopy(const QString &folderTemplate = QString())
        : m_dir(std::make_unique<QTemporaryDir>(folderTemplate.isEmpty() ? QDir::tempPath()
                                                        + QLatin1String("/sleepcopy-XXXXXX")
                                                                         : folderTemplate))
    {
        install(m_dir->path(), uniqueName());
    }

    // A copy under the given name in an existing folder, which the caller cleans up.
    SleepCopy(const QString &folder, const QString &name) { install(folder, name); }

    ~SleepCopy() { stop(); }

    static QString uniqueName()
    {
        return QStringLiteral("mgs%1%2")
            .arg(QCoreApplication::applicationPid() % 10000)
            .arg(QRandomGenerator::global()->bounded(0x100000), 5, 16, QLatin1Char('0'));
    }

    // Starts the copy with the given arguments (default: sleep for a minute), optionally through
    // a wrapper such as setpriv that ends by running the copy in its own process.
    bool start(const QStringList &arguments = { QStringLiteral("60") },
               const QStringList &wrapper = QStringList())
    {
        m_process = std::make_unique<QProcess>();
        if (wrapper.isEmpty()) {
            m_process->start(m_path, arguments);
        } else {
            m_process->start(wrapper.first(), wrapper.mid(1) + QStringList { m_path } + arguments);
        }
        return m_process->waitForStarted(5000);
    }

    // Whether the copy still runs after the given time; one that ended is reaped.
    bool isRunningAfter(int ms) { return !waitForEnd(ms); }

    // Whether the copy has ended, waiting at most the given time; an event loop may have seen
    // the end already.
    bool waitForEnd(int ms)
    {
        if (!m_process)
            return false;
        return m_process->state() == QProcess::NotRunning || m_process->waitForFinished(ms);
    }

    // Ended by SIGTERM, the signal the installer sends.
    bool endedByTerm(int ms)
    {
        return waitForEnd(ms) && m_process->exitStatus() == QProcess::CrashExit
            && m_process->exitCode() == SIGTERM;
    }

    void stop()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }

    QProcess *process() const { return m_process.get(); }
    int pid() const { return m_process ? static_cast<int>(m_process->processId()) : -1; }
    QString name() const { return m_name; }
    QString path() const { return m_path; }

private:
    void install(const QString &folder, const QString &name)
    {
        m_name = name;
        m_path = QDir(folder).filePath(name);
        QFile::copy(QStringLiteral("/bin/sleep"), m_path);
        QFile::setPermissions(m_path,
                              QFile::permissions(m_path) | QFile::ExeOwner | QFile::ExeGroup
                                  | QFile::ExeOther | QFile::ReadGroup | QFile::ReadOther);
        QFile::setPermissions(folder,
                              QFile::permissions(folder) | QFile::ExeOther | QFile::ExeGroup);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_name;
    QString m_path;
    std::unique_ptr<QProcess> m_process;
};
