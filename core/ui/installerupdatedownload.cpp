#include "ui/installerupdatedownload.h"

#include <QNetworkReply>

InstallerUpdateDownload::InstallerUpdateDownload(QNetworkReply *reply, const QString &targetPath,
                                                 const QByteArray &expectedSha512, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
    , m_targetPath(targetPath)
    , m_expected(expectedSha512)
{
    if (!m_file.createBeside(targetPath))
        fail(m_file.errorString());
    if (m_reply)
        connect(m_reply, &QIODevice::readyRead, this, &InstallerUpdateDownload::readAvailable);
}

InstallerUpdateDownload::~InstallerUpdateDownload()
{
    // Gone before the end of the transfer: nobody will take the body, so stop it. The temporary
    // file goes with m_file.
    if (!m_finished && m_reply) {
        m_reply->disconnect(this);
        if (m_reply->isRunning())
            m_reply->abort();
        m_reply->deleteLater();
    }
}

QNetworkReply *InstallerUpdateDownload::reply() const
{
    return m_reply;
}

QString InstallerUpdateDownload::targetPath() const
{
    return m_targetPath;
}

bool InstallerUpdateDownload::isVerified() const
{
    return m_verified;
}

QString InstallerUpdateDownload::writeErrorString() const
{
    return m_writeError;
}

void InstallerUpdateDownload::readAvailable()
{
    if (!m_reply)
        return;
    // After a write error the rest is still read, so the reply does not hold it in memory.
    if (!m_file.readFrom(m_reply) && m_file.isOpen()) {
        fail(m_file.errorString());
        m_file.readFrom(m_reply);
    }
}

void InstallerUpdateDownload::fail(const QString &reason)
{
    if (m_writeError.isEmpty())
        m_writeError = reason.isEmpty() ? QStringLiteral("unknown error") : reason;
}

bool InstallerUpdateDownload::finish()
{
    if (m_finished)
        return m_verified;
    m_finished = true;
    readAvailable();
    if (m_reply)
        m_reply->disconnect(this);

    if (!m_file.isOpen())
        return false;
    if (m_writeError.isEmpty() && !m_file.writePending())
        fail(m_file.errorString());
    const QByteArray digest = m_file.digest();
    const bool matches = m_writeError.isEmpty() && !digest.isEmpty() && digest == m_expected;
    if (!matches) {
        // Removes the temporary file; whatever stands at the target path stays untouched.
        m_file.discard();
        return false;
    }
    if (!m_file.keep()) {
        fail(m_file.errorString());
        return false;
    }
    m_verified = true;
    return true;
}
