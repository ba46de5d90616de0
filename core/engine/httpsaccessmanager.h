#pragma once

#include <QNetworkAccessManager>

// The network manager of the service hub and of the engine's worker. The installer speaks HTTPS
// only: a request for any other scheme (http:, file:, data:, qrc: ...), as a setup JSON might
// name, is never made. Its reply fails the way a request that could not be made does, through
// the manager's finished() signal, so callers take their usual error and retry paths.
class HttpsAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit HttpsAccessManager(QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;
};
