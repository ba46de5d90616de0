#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class QIODevice;
struct evp_md_ctx_st;

// SHA-512 of a stream, fed piece by piece. It runs on libcrypto's digest, which is several times
// faster than QCryptographicHash's portable one: for an archive of a gigabyte the hash would
// otherwise take longer than the download.
class Sha512Hash
{
public:
    Sha512Hash();
    ~Sha512Hash();
    Sha512Hash(const Sha512Hash &) = delete;
    Sha512Hash &operator=(const Sha512Hash &) = delete;

    // Starts a new digest.
    void reset();
    void addData(const char *data, qint64 length);
    // The 64 raw bytes of the digest of everything added since the last reset; empty when the
    // digest could not be computed.
    QByteArray result();

    // The digest of a whole file, read in fixed pieces; empty when it cannot be read.
    static QByteArray ofFile(const QString &filePath);
    // The digest of what device holds from its current position to its end, read in the same
    // fixed pieces; empty when it cannot be read.
    static QByteArray ofDevice(QIODevice *device);

private:
    struct ContextDeleter
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_context;
    bool m_ok = false;
};
