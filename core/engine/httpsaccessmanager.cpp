#include "engine/httpsaccessmanager.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A reply that ends, once the caller's event loop runs, with ProtocolUnknownError and no data.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
                 QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        setError(ProtocolUnknownError,
                 QStringLiteral("Only https: is fetched, not \"%1\"").arg(request.url().scheme()));
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // Queued, as with a real request: the caller connects to the reply after it is returned.
        QMetaObject::invokeMethod(
            this,
            [this] {
                setFinished(true);
                emit errorOccurred(error());
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override { }
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

HttpsAccessManager::HttpsAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{ }

QNetworkReply *HttpsAccessManager::createRequest(Operation operation,
                                                 const QNetworkRequest &request,
                                                 QIODevice *outgoingData)
{
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return new RefusedReply(operation, request, this);
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}
