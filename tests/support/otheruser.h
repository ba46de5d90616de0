// A second, real local user made for a test: another person on the same machine who can own or
// plant names in shared folders. Making one needs root (as CI runs); elsewhere isValid() is false
// and skipReason() says why, so the test can QSKIP with it.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class OtherUser
{
public:
    // Makes a system user with a unique name and no home folder; removed again by the destructor.
    OtherUser();
    ~OtherUser();
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

    bool isValid() const { return m_uid != uid_t(-1); }
    QString skipReason() const { return m_skipReason; }

    QString name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // The words that run a command as this user: {"setpriv", "--reuid=..", ...}; append the
    // command.
    QStringList asUserPrefix() const;

    // Runs program with arguments as this user and waits for it; true when it exited with code 0.
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
             int timeoutMs = 60000) const;

    // Starts program as this user without waiting (for processes that must hold something).
    void start(QProcess &process, const QString &program, const QStringList &arguments) const;

    // Gives what stands at path (not followed when it is a link) to this user.
    bool chown(const QString &path) const;

private:
    QString m_name;
    QString m_skipReason;
    uid_t m_uid = uid_t(-1);
    gid_t m_gid = gid_t(-1);
};
