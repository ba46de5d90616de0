/*
 * Computes SHA-512 digests through an OpenSSL EVP context that the object owns and frees with its
 * deleter. m_ok carries success from reset() through every addData() to result(): once any step
 * fails, later data is ignored and result() gives an empty array, never a partial digest.
 * ofDevice() feeds a device to the hash in 1 MiB reads.
 */
#include "utils/sha512hash.h"

#include <QFile>
#include <QString>

#include <openssl/evp.h>

void Sha512Hash::ContextDeleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

// A failed allocation leaves m_context null; reset() then keeps m_ok false, so every result is
// empty.
Sha512Hash::Sha512Hash()
    : m_context(EVP_MD_CTX_new())
{
    reset();
}

Sha512Hash::~Sha512Hash() = default;

void Sha512Hash::reset()
{
    m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha512(), nullptr) == 1;
}

void Sha512Hash::addData(const char *data, qint64 length)
{
    if (m_ok && length > 0)
        m_ok = EVP_DigestUpdate(m_context.get(), data, size_t(length)) == 1;
}

QByteArray Sha512Hash::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = m_ok && EVP_DigestFinal_ex(m_context.get(), digest, &length) == 1;
    m_ok = false; // a finished digest takes no more data until reset()
    if (!ok)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

QByteArray Sha512Hash::ofFile(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return ofDevice(&file);
}

QByteArray Sha512Hash::ofDevice(QIODevice *device)
{
    Sha512Hash hash;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = device->read(buffer.data(), buffer.size());
        // A read error throws away the partial hash; empty is the failure answer, since a real
        // SHA-512 digest always has 64 bytes.
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        hash.addData(buffer.constData(), n);
    }
    return hash.result();
}
