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

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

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

// Undoes escapeValue(), and reads "\s" as a blank, as every reader of string values does.
QString unescapeValue(const QString &value)
{
    QString text;
    text.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            text += c;
            continue;
        }
        switch (value.at(++i).unicode()) {
        case 's':
            text += QLatin1Char(' ');
            break;
        case 'n':
            text += QLatin1Char('\n');
            break;
        case 't':
            text += QLatin1Char('\t');
            break;
        case 'r':
            text += QLatin1Char('\r');
            break;
        default:
            text += value.at(i);
        }
    }
    return text;
}

// The words of an Exec command line: blanks outside double quotes separate them; inside, a
// backslash takes the next character as it is. Afterwards "%%" stands for "%", and a word that
// is a field code alone ("%u") is dropped.
QStringList execWords(const QString &exec)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else if (c == QLatin1Char('\\') && i + 1 < exec.size())
                word += exec.at(++i);
            else
                word += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
            continue;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else {
            word += c;
        }
        inWord = true;
    }
    if (inWord)
        words << word;

    QStringList result;
    for (QString &each : words) {
        if (each.size() == 2 && each.at(0) == QLatin1Char('%') && each.at(1) != QLatin1Char('%'))
            continue;
        result << each.replace(QLatin1String("%%"), QLatin1String("%"));
    }
    return result;
}

// The words in front of a program that make a shell start it with its arguments as they are.
QStringList startThroughShell()
{
    return { QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\"") };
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
    QStringList words = arguments;
    // Launchers that check the program before starting it look for the doubled "%" on disk and
    // refuse the entry. A shell found on the search path starts the program instead, taking its
    // real path, doubling undone, as a plain argument ("env" would read a path holding "=" as a
    // variable to set).
    if (!words.isEmpty() && words.first().contains(QLatin1Char('%')))
        words = startThroughShell() + words;
    QStringList quoted;
    for (const QString &argument : qAsConst(words))
        quoted.append(execArgument(argument));
    return quoted.join(QLatin1Char(' '));
}

QStringList LinuxDesktopEntry::referencedPaths(const QString &text)
{
    QStringList exec;
    QStringList icon;
    bool inEntryGroup = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1Char('['))) {
            // Editors leave blanks behind a header as they do behind any line.
            int end = line.size();
            while (end > 0 && isBlank(line.at(end - 1)))
                --end;
            inEntryGroup = line.leftRef(end) == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inEntryGroup || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // Only the blanks right after the equals sign part key and value; those at the end
        // belong to the value (a file name may end in one).
        int start = equals + 1;
        while (start < line.size() && isBlank(line.at(start)))
            ++start;
        const QString value = unescapeValue(line.mid(start));
        if (key == QLatin1String("Exec"))
            exec = execWords(value);
        else if (key == QLatin1String("Icon") && !value.isEmpty())
            icon = QStringList { value };
    }
    return exec + icon;
}
