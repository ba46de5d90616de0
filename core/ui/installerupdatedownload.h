#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include "engine/verifieddownload.h"

class QNetworkReply;

// The body of one download of a newer installer, on its way to the path the user chose.
//
// The bytes go to a temporary file beside that path as they arrive, through a fixed buffer, and
// are hashed on the way. Only finish() with a matching SHA-512 digest gives the file its final
// name, so a failed, cut-off or forged download never replaces a file that stood at the path,
// and no unverified file ever stands there. Anything else discards the temporary file.
//
// The object does not own the reply (the network manager does). When it goes away before
// finish(), for instance with its dialog, it stops the transfer and releases the reply.
class InstallerUpdateDownload : public QObject
{
    Q_OBJECT

public:
    InstallerUpdateDownload(QNetworkReply *reply, const QString &targetPath,
                            const QByteArray &expectedSha512, QObject *parent = nullptr);
    ~InstallerUpdateDownload() override;

    QNetworkReply *reply() const;
    QString targetPath() const;

    // Takes what the reply still holds, checks the digest and, when it matches, renames the file
    // onto the target path. False when the digest differs or the file could not be written or
    // renamed; the target path is then left as it was. Called once, after the reply finished.
    bool finish();
    // Whether finish() found the digest matching (false before finish()).
    bool isVerified() const;
    // Why the file could not be written or renamed; empty when it could (a digest mismatch alone
    // is no write error).
    QString writeErrorString() const;

private:
    void readAvailable();
    void fail(const QString &reason);

    QPointer<QNetworkReply> m_reply;
    QString m_targetPath;
    QByteArray m_expected;
    VerifiedDownload m_file;
    QString m_writeError;
    bool m_finished = false;
    bool m_verified = false;
};
