#pragma once

#include "model/semanticversion.h"
#include "model/systemcondition.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

namespace Model {

class RemoteFilePrivate;

// One downloadable file of the setup document: a product archive or a newer installer. It is
// complete (not null) only when its condition, URL, file name, version and digest are all there.
class RemoteFile
{
public:
    RemoteFile();
    // defaultVersion stands in when the item's "version" is missing, unreadable or 0.0.0.
    RemoteFile(const QJsonObject &json, const SemanticVersion &defaultVersion);
    RemoteFile(const RemoteFile &other);
    RemoteFile &operator=(const RemoteFile &other);
    ~RemoteFile();

    bool isNull() const;
    SystemCondition systemCondition() const;
    QString url() const;
    // The decoded last segment of the URL's path; empty when that is no usable file name.
    QString fileName() const;
    SemanticVersion version() const;
    // The expected SHA-512 digest as raw bytes.
    QByteArray sha512() const;

private:
    QSharedDataPointer<RemoteFilePrivate> d;
};

} // namespace Model

Q_DECLARE_METATYPE(Model::RemoteFile)
