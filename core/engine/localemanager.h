#pragma once

#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QTranslator>

// Chooses the user's language once per run from the system locale, makes it the default locale
// and installs the catalogues for the program's own texts and for Qt's texts.
class LocaleManager : public QObject
{
public:
    explicit LocaleManager(QObject *parent);
    ~LocaleManager() override;

    // GUI thread, once, before the engine and any dialog exist.
    void init();

private:
    QReadWriteLock lock;
    bool initialized = false;
    QString language;
    QTranslator coreTranslator;
    QTranslator qtTranslator;
    QTranslator qtBaseTranslator;
};
