// UrlCatcher: receives the URLs that the desktop services would otherwise hand to the user's
// programs (register it with QDesktopServices::setUrlHandler(scheme, &catcher, "open")).
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};
