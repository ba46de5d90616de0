#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;

// Holds the body of a reply that is taken whole (a setup JSON, a callback-API answer) to a bound
// while it arrives. A body that announces or reaches more than the bound, or that comes packed in
// a content encoding (the installer never asks for one, so it would have to be unpacked first),
// is not taken: the reply is aborted there and finishes as a failure, so a server that sends
// without end costs bounded memory and the caller takes its usual error path.
class ReplyBodyLimit : public QObject
{
    Q_OBJECT

public:
    // A setup JSON is a few KiB, a callback-API answer less; this leaves room for any real one.
    static constexpr qint64 DocumentBound = 4 * 1024 * 1024;

    // Watches the reply from now on; the watcher lives as the reply's child.
    static void watch(QNetworkReply *reply, qint64 bound = DocumentBound);
    // Why the watcher ended the reply; empty when it did not.
    static QString refusal(const QNetworkReply *reply);

private:
    ReplyBodyLimit(QNetworkReply *reply, qint64 bound);
    void check();

    QNetworkReply *const m_reply;
    const qint64 m_bound;
    QString m_refusal;
};
