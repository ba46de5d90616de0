#include "model/remotefile.h"

#include <QJsonValue>
#include <QSharedData>
#include <QUrl>

namespace Model {

class RemoteFilePrivate : public QSharedData
{
public:
    bool isNull = true;
    SystemCondition condition;
    QString url;
    QString fileName;
    SemanticVersion version;
    QByteArray sha512;
};

namespace {

// The name becomes a path in the download cache, so it must stay one plain entry of that folder:
// the last path segment is split off before decoding, and a decoded name that is empty, "." or
// "..", or that holds "/" or NUL, is no file name at all.
QString fileNameOf(const QString &url)
{
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyEncoded);
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QUrl::fromPercentEncoding(segment.toLatin1());
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0)))
        return QString();
    return name;
}

} // namespace

RemoteFile::RemoteFile()
    : d(new RemoteFilePrivate)
{ }

RemoteFile::RemoteFile(const QJsonObject &json, const SemanticVersion &defaultVersion)
    : d(new RemoteFilePrivate)
{
    d->condition = SystemCondition(json.value(QLatin1String("os")).toString());
    d->url = json.value(QLatin1String("url")).toString();
    d->fileName = fileNameOf(d->url);

    d->version = SemanticVersion(json.value(QLatin1String("version")).toString(), true);
    if (d->version.isEmpty())
        d->version = defaultVersion;

    const QJsonValue checksums = json.value(QLatin1String("checksums"));
    if (checksums.isObject()) {
        const QString sha512 = checksums.toObject().value(QLatin1String("sha512")).toString();
        // fromHex skips every non-hexadecimal character and pairs digits from the end.
        if (!sha512.isEmpty())
            d->sha512 = QByteArray::fromHex(sha512.toLatin1());
    }

    d->isNull = d->condition.isNull() || d->url.isEmpty() || d->fileName.isEmpty()
        || d->version.isNull() || d->sha512.isEmpty();
}

RemoteFile::RemoteFile(const RemoteFile &other) = default;
RemoteFile &RemoteFile::operator=(const RemoteFile &other) = default;
RemoteFile::~RemoteFile() = default;

bool RemoteFile::isNull() const
{
    return d->isNull;
}

SystemCondition RemoteFile::systemCondition() const
{
    return d->condition;
}

QString RemoteFile::url() const
{
    return d->url;
}

QString RemoteFile::fileName() const
{
    return d->fileName;
}

SemanticVersion RemoteFile::version() const
{
    return d->version;
}

QByteArray RemoteFile::sha512() const
{
    return d->sha512;
}

} // namespace Model
