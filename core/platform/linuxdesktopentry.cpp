#include "platform/linuxdesktopentry.h"

#include <QSharedData>
#include <QStringList>

#include <algorithm>

class LinuxDesktopEntryPrivate : public QSharedData
{
public:
    bool isNull = true;
    QString type;
    QString name;
    QString exec;
    QString iconFilePath;
    QStringList mimeTypes;
};

namespace {

// The escape of string values: a value can never end its line early and so never adds a key.
QString escapeValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

LinuxDesktopEntry::LinuxDesktopEntry()
    : d(new LinuxDesktopEntryPrivate)
{ }

LinuxDesktopEntry::LinuxDesktopEntry(const LinuxDesktopEntry &other) = default;
LinuxDesktopEntry &LinuxDesktopEntry::operator=(const LinuxDesktopEntry &other) = default;
LinuxDesktopEntry::~LinuxDesktopEntry() = default;

void LinuxDesktopEntry::setType(const QString &type)
{
    d->type = type;
    d->isNull = false;
}

void LinuxDesktopEntry::setName(const QString &name)
{
    d->name = name;
    d->isNull = false;
}

void LinuxDesktopEntry::setExec(const QString &exec)
{
    d->exec = exec;
    d->isNull = false;
}

void LinuxDesktopEntry::setIconFilePath(const QString &iconFilePath)
{
    d->iconFilePath = iconFilePath;
    d->isNull = false;
}

QString LinuxDesktopEntry::toString() const
{
    QString text;
    text += QLatin1String("[Desktop Entry]\n");
    text += QLatin1String("Type=") + escapeValue(d->type) + QLatin1Char('\n');
    text += QLatin1String("Name=") + escapeValue(d->name) + QLatin1Char('\n');
    text += QLatin1String("Exec=") + escapeValue(d->exec) + QLatin1String(" %u\n");
    text += QLatin1String("Icon=") + escapeValue(d->iconFilePath) + QLatin1Char('\n');
    text += QLatin1String("StartupNotify=false\n");
    const QString mimeTypes = d->mimeTypes.join(QLatin1Char(';'));
    if (!mimeTypes.isEmpty())
        text += QLatin1String("MimeType=") + mimeTypes + QLatin1Char('\n');
    return text;
}

QString LinuxDesktopEntry::execArgument(const QString &argument)
{
    // Field codes are expanded after the quotes are undone, so "%" is doubled either way.
    if (argument.isEmpty())
        return QStringLiteral("\"\"");
    QString text = argument;
    text.replace(QLatin1Char('%'), QLatin1String("%%"));

    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes
        = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes)
        return text;

    QString quoted(QLatin1Char('"'));
    for (const QChar c : qAsConst(text)) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString LinuxDesktopEntry::commandLine(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted.append(execArgument(argument));
    // Launchers that check the program before starting it look for the doubled "%" on disk and
    // refuse the entry; "env" starts the program by its real path after the launcher undid the
    // doubling.
    if (!arguments.isEmpty() && arguments.first().contains(QLatin1Char('%')))
        quoted.prepend(QStringLiteral("env"));
    return quoted.join(QLatin1Char(' '));
}
