/*
 * Parses an "os" text once into a platform flag, bitness, operator and kernel version, then tests
 * them against this machine or against a given bitness and release. Any non-blank text gives a
 * non-null condition, even when the pattern fails or the platform is another one. Such a condition
 * keeps osMatches false and matches nothing. matches() reads the system version only when the
 * condition holds a version, then hands over to the two-argument overload.
 */
#include "model/systemcondition.h"

#include "utils/platformutils.h"

#include <QRegularExpression>
#include <QSharedData>

namespace Model {

class SystemConditionPrivate : public QSharedData
{
public:
    bool isNull = true;
    bool osMatches = false;
    QString name;
    int comparison = SystemCondition::NoComparison;
    SemanticVersion version;
    // -1 means no bitness was asked for.
    int bits = -1;
    QString text;
};

namespace {

SystemCondition::Comparison comparisonOf(const QString &op)
{
    if (op.isEmpty())
        return SystemCondition::Greater; // "linux 5.4.0" asks for a kernel above 5.4.0
    if (op == QLatin1String("<"))
        return SystemCondition::Less;
    if (op == QLatin1String("<=") || op == QLatin1String("=<"))
        return SystemCondition::LessOrEqual;
    if (op == QLatin1String("=") || op == QLatin1String("=="))
        return SystemCondition::Equal;
    if (op == QLatin1String(">=") || op == QLatin1String("=>"))
        return SystemCondition::GreaterOrEqual;
    if (op == QLatin1String(">"))
        return SystemCondition::Greater;
    // Unknown operators such as "<>" or ">>" give NoComparison, which matches() treats as any
    // release.
    return SystemCondition::NoComparison;
}

} // namespace

SystemCondition::SystemCondition()
    : d(new SystemConditionPrivate)
{ }

SystemCondition::SystemCondition(const QString &text)
    : d(new SystemConditionPrivate)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    d->isNull = false;
    d->text = trimmed;

    // "linux*64 >= 4.15.0" captures "linux", "64", ">=" and "4.15.0". The name group takes no
    // digits, so "linux5.4.0" splits into "linux" and "5.4.0", with no operator, which means
    // Greater.
    static const QRegularExpression pattern(
        QStringLiteral("^([a-zA-Z\\-_.]+)(?:\\*(32|64))?\\s*([<>=]+)?\\s*(.*)?"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(trimmed);
    // Text that does not start with a letter or one of "-_." misses here and leaves a non-null
    // condition that never matches.
    if (!match.hasMatch())
        return;

    // The platform test is case-sensitive on purpose: "Linux" names no platform we serve.
    if (match.captured(1).startsWith(QLatin1String("lin"))) {
        d->osMatches = true;
        d->name = QStringLiteral("linux");
    }
    const QString bits = match.captured(2);
    if (!bits.isEmpty()) {
        bool ok = false;
        const int value = bits.toInt(&ok, 10);
        d->bits = ok ? value : -1;
    }
    d->comparison = comparisonOf(match.captured(3));
    const QString version = match.captured(4);
    if (!version.isEmpty())
        d->version = SemanticVersion(version, true);
}

SystemCondition::SystemCondition(const SystemCondition &other) = default;
SystemCondition &SystemCondition::operator=(const SystemCondition &other) = default;
SystemCondition::~SystemCondition() = default;

bool SystemCondition::isNull() const
{
    return d->isNull;
}

bool SystemCondition::matches() const
{
    if (!d->osMatches || d->isNull)
        return false;
    // When the condition has no version, an empty SemanticVersion is passed instead, so the system
    // release is never queried.
    return matches(Platform::Utils::systemBits(),
                   d->version.isNull() ? SemanticVersion() : Platform::Utils::systemVersion());
}

bool SystemCondition::matches(int systemBits, const SemanticVersion &systemVersion) const
{
    if (!d->osMatches || d->isNull)
        return false;
    // A bitness of 0 or -1 is not checked; "linux*64" on a 32-bit machine fails here.
    if (d->bits > 0 && d->bits != systemBits)
        return false;
    // Without a version to compare, neither the operator nor the kernel release matters.
    if (d->version.isNull())
        return true;
    // For "linux >= 4.15.0" on release 5.4.0 this compares 5.4.0 >= 4.15.0, which is true because
    // the major part 5 is above 4.
    switch (d->comparison) {
    case Less:
        return systemVersion < d->version;
    case LessOrEqual:
        return systemVersion <= d->version;
    case Equal:
        return systemVersion == d->version;
    case GreaterOrEqual:
        return systemVersion >= d->version;
    case Greater:
        return systemVersion > d->version;
    default:
        // NoComparison accepts any release.
        return true;
    }
}

} // namespace Model
