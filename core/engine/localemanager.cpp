#include "engine/localemanager.h"

#include "resources/coreresources.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

// The language is the part of the locale name before the country ("ast" for "ast_ES"), not its
// first two letters, which would read Asturian as Assamese. "C" stays "C".
QString systemLanguage()
{
    const QString name = QLocale::system().name();
    return name.section(QLatin1Char('_'), 0, 0);
}

} // namespace

LocaleManager::LocaleManager(QObject *parent)
    : QObject(parent)
{
    Installer::initCoreResources();
}

// The translators are members: Qt takes each one out of the application as it is destroyed.
LocaleManager::~LocaleManager() = default;

void LocaleManager::init()
{
    const QString chosen = systemLanguage();

    // The language alone, so the country is Qt's default for it (German means Germany).
    QLocale::setDefault(QLocale(chosen));

    // English is the language of the source texts. A missing catalogue leaves its translator
    // empty, which keeps the English texts; that is not an error.
    if (chosen != QLatin1String("en")) {
        qtTranslator.load(QStringLiteral(":/i18n/qt_") + chosen + QStringLiteral(".qm"));
        qtBaseTranslator.load(QStringLiteral(":/i18n/qtbase_") + chosen + QStringLiteral(".qm"));
        coreTranslator.load(QStringLiteral(":/i18n/core_") + chosen + QStringLiteral(".qm"));
    }

    // A translator installed later is asked first: own texts before Qt's base before Qt's meta.
    QCoreApplication::installTranslator(&qtTranslator);
    QCoreApplication::installTranslator(&qtBaseTranslator);
    QCoreApplication::installTranslator(&coreTranslator);

    QWriteLocker locker(&lock);
    language = chosen;
    initialized = true;
}
