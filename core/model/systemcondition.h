#pragma once

#include "model/semanticversion.h"

#include <QSharedDataPointer>
#include <QString>

namespace Model {

class SystemConditionPrivate;

// The "os" condition of a setup entry: platform, optional bitness and a range of kernel
// releases, written like "linux*64 >= 4.15.0".
class SystemCondition
{
public:
    enum Comparison {
        NoComparison = 0,
        Less = 1,
        LessOrEqual = 2,
        Equal = 3,
        GreaterOrEqual = 4,
        Greater = 5,
    };

    SystemCondition();
    explicit SystemCondition(const QString &text);
    SystemCondition(const SystemCondition &other);
    SystemCondition &operator=(const SystemCondition &other);
    ~SystemCondition();

    // Only an empty or blank text gives a null condition; unreadable text gives one that never
    // matches.
    bool isNull() const;
    // Whether the condition holds on this machine.
    bool matches() const;
    // Whether it holds on a machine of the given bitness and kernel release.
    bool matches(int systemBits, const SemanticVersion &systemVersion) const;

private:
    QSharedDataPointer<SystemConditionPrivate> d;
};

} // namespace Model
