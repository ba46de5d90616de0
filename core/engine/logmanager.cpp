#include "engine/logmanager.h"

#include <QHash>
#include <QLocale>
#include <QReadWriteLock>
#include <QSharedData>
#include <QTimer>

class LogLinePrivate : public QSharedData
{
public:
    quint8 level = 1;
    QDateTime timestamp;
    QString text;
    QLocale locale;
};

LogLine::LogLine()
    : d(new LogLinePrivate)
{ }

LogLine::LogLine(const QDateTime &timestamp, const QString &text)
    : d(new LogLinePrivate)
{
    d->level = 0;
    d->timestamp = timestamp;
    d->text = text;
}

LogLine::LogLine(const LogLine &other) = default;
LogLine &LogLine::operator=(const LogLine &other) = default;
LogLine::~LogLine() = default;

QDateTime LogLine::timestamp() const
{
    return d->timestamp;
}

QString LogLine::text() const
{
    return d->text;
}

QString LogLine::toPlainText() const
{
    // Both place-holders are filled in one pass, so a "%1" inside the message stays as it is.
    const QString when = d->locale.toString(d->timestamp, QLocale::LongFormat);
    return QStringLiteral("%1: %2").arg(when, d->text);
}

QString LogLine::toPlainText(const QList<LogLine> &lines)
{
    QStringList texts;
    texts.reserve(lines.size());
    for (const LogLine &line : lines)
        texts.append(line.toPlainText());
    return texts.join(QStringLiteral("\r\n"));
}

// Lives on the log's thread, so the zero-delay timers that writers post to it run there.
class LogManagerPrivate : public QObject
{
public:
    explicit LogManagerPrivate(LogManager *owner)
        : q(owner)
    { }

    void addLine(const LogLine &line);
    void processLines();
    QList<LogLine> lines() const { return history; }

    LogManager *const q;
    QReadWriteLock lock;
    QList<LogLine> pendingLines;
    QHash<LogManager::Level, QByteArray> levelTexts;
    QList<LogLine> history;
};

void LogManagerPrivate::addLine(const LogLine &line)
{
    {
        QWriteLocker locker(&lock);
        pendingLines.append(line);
    }
    QTimer::singleShot(0, this, &LogManagerPrivate::processLines);
}

void LogManagerPrivate::processLines()
{
    // One line at a time, so writers only ever wait for a single list operation, and the
    // signal is emitted with the lock released.
    for (;;) {
        LogLine line;
        {
            QWriteLocker locker(&lock);
            if (pendingLines.isEmpty())
                return;
            line = pendingLines.takeFirst();
        }
        history.append(line);
        emit q->lineAdded(line);
    }
}

LogManager::LogManager(QObject *parent)
    : QObject(parent)
    , d(new LogManagerPrivate(this))
{
    qRegisterMetaType<LogLine>();
}

LogManager::~LogManager()
{
    delete d;
}

void LogManager::addLineWithTimestamp(const QString &text)
{
    d->addLine(LogLine(QDateTime::currentDateTime(), text));
}

QList<LogLine> LogManager::lines() const
{
    return d->lines();
}
