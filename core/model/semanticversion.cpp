/*
 * Parses and compares three-number versions kept in implicitly shared private data. A version
 * stays null while any of its numbers is below 0, and text that is blank or fails the pattern
 * leaves it that way. Parsing picks one of two cached expressions, the strict one anchored at the
 * end. Every comparison operator goes through compareTo, which puts null versions below set ones
 * and then weighs major, minor and patch in that order.
 */
#include "model/semanticversion.h"

#include <QRegularExpression>
#include <QSharedData>

namespace Model {

class SemanticVersionPrivate : public QSharedData
{
public:
    bool isNull = true;
    int major = -1;
    int minor = -1;
    int patch = -1;

    // The int constructor can give a null version too: (1, -1, 0) is null because one part is
    // negative.
    void updateNull() { isNull = major < 0 || minor < 0 || patch < 0; }
};

namespace {

// The minor part is the optional one, so "4.2" reads as 4.0.2 and a lone number is no version.
const char VersionPattern[] = "^([0-9]+)(?:\\.([0-9]+))?(?:\\.([0-9]+))(([a-z]{1,2})([0-9]*))?";

const QRegularExpression &versionExpression(bool strict)
{
    // Both expressions are built once, on first use. The strict one ends in "$", so "1.2.3-beta"
    // fails it, while the loose one reads that text as 1.2.3.
    static const QRegularExpression loose(QString::fromLatin1(VersionPattern));
    static const QRegularExpression exact(QString::fromLatin1(VersionPattern) + QLatin1Char('$'));
    return strict ? exact : loose;
}

// A group that did not take part, or digits too large for an int, count as 0.
int numberOf(const QRegularExpressionMatch &match, int group)
{
    bool ok = false;
    const int value = match.captured(group).toInt(&ok, 10);
    return ok ? value : 0;
}

int compareNumbers(int a, int b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

SemanticVersion::SemanticVersion()
    : d(new SemanticVersionPrivate)
{ }

SemanticVersion::SemanticVersion(int major, int minor, int patch)
    : d(new SemanticVersionPrivate)
{
    d->major = major;
    d->minor = minor;
    d->patch = patch;
    d->updateNull();
}

SemanticVersion::SemanticVersion(const QString &text, bool strict)
    : d(new SemanticVersionPrivate)
{
    const QString trimmed = text.trimmed();
    // Blank text keeps the defaults, -1.-1.-1 and null.
    if (trimmed.isEmpty())
        return;
    const QRegularExpressionMatch match = versionExpression(strict).match(trimmed);
    if (!match.hasMatch())
        return;
    // The groups hold only digits and numberOf turns a failed read into 0, so a matched text never
    // leaves a negative part and updateNull always clears isNull here.
    d->major = numberOf(match, 1);
    d->minor = numberOf(match, 2);
    d->patch = numberOf(match, 3);
    d->updateNull();
}

SemanticVersion::SemanticVersion(const SemanticVersion &other) = default;
SemanticVersion &SemanticVersion::operator=(const SemanticVersion &other) = default;
SemanticVersion::~SemanticVersion() = default;

bool SemanticVersion::isNull() const
{
    return d->isNull;
}

bool SemanticVersion::isEmpty() const
{
    return d->major <= 0 && d->minor <= 0 && d->patch <= 0;
}

int SemanticVersion::compareTo(const SemanticVersion &other) const
{
    // Two null versions fall through to the numbers; two default-built ones both hold -1.-1.-1 and
    // compare equal.
    if (!d->isNull && other.d->isNull)
        return 1;
    if (d->isNull && !other.d->isNull)
        return -1;
    // Each part decides only when the parts before it tie: 1.10.0 against 1.9.5 ties on 1, then 10
    // > 9 gives 1.
    if (const int c = compareNumbers(d->major, other.d->major))
        return c;
    if (const int c = compareNumbers(d->minor, other.d->minor))
        return c;
    return compareNumbers(d->patch, other.d->patch);
}

bool SemanticVersion::operator>(const SemanticVersion &other) const
{
    return compareTo(other) > 0;
}

bool SemanticVersion::operator<(const SemanticVersion &other) const
{
    return compareTo(other) < 0;
}

bool SemanticVersion::operator>=(const SemanticVersion &other) const
{
    return compareTo(other) >= 0;
}

bool SemanticVersion::operator<=(const SemanticVersion &other) const
{
    return compareTo(other) <= 0;
}

bool SemanticVersion::operator==(const SemanticVersion &other) const
{
    return compareTo(other) == 0;
}

QString SemanticVersion::toString() const
{
    // A null default version prints as "-1.-1.-1".
    return QStringLiteral("%1.%2.%3").arg(d->major).arg(d->minor).arg(d->patch);
}

} // namespace Model
