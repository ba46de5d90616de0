#include "engine/replybodylimit.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

ReplyBodyLimit::ReplyBodyLimit(QNetworkReply *reply, qint64 bound)
    : QObject(reply)
    , m_reply(reply)
    , m_bound(bound)
{ }

void ReplyBodyLimit::watch(QNetworkReply *reply, qint64 bound)
{
    auto *limit = new ReplyBodyLimit(reply, bound);
    // The reply's own buffer stops taking data from the network a little past the bound, so
    // pieces already on their way from the network thread cannot pile up either.
    reply->setReadBufferSize(2 * bound);
    connect(reply, &QNetworkReply::metaDataChanged, limit, &ReplyBodyLimit::check);
    connect(reply, &QNetworkReply::readyRead, limit, &ReplyBodyLimit::check);
}

QString ReplyBodyLimit::refusal(const QNetworkReply *reply)
{
    const ReplyBodyLimit *limit = reply ? reply->findChild<ReplyBodyLimit *>() : nullptr;
    return limit ? limit->m_refusal : QString();
}

void ReplyBodyLimit::check()
{
    if (!m_refusal.isEmpty() || m_reply->isFinished())
        return;
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed();
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0) {
        m_refusal = QStringLiteral("the body is sent with Content-Encoding %1, which was not "
                                   "asked for")
                        .arg(QString::fromLatin1(encoding));
    } else if (announced.isValid() && announced.toLongLong() > m_bound) {
        m_refusal = QStringLiteral("the body announces %1 bytes, more than %2")
                        .arg(announced.toLongLong())
                        .arg(m_bound);
    } else if (m_reply->bytesAvailable() > m_bound) {
        m_refusal = QStringLiteral("the body goes on past %1 bytes").arg(m_bound);
    } else {
        return;
    }
    // Finishes the reply at once as a failed one (OperationCanceledError) and drops its buffer.
    m_reply->abort();
}
