#pragma once

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

namespace Model {

class SemanticVersionPrivate;

// A version of three numbers, major.minor.patch. A version that is unset or could not be read
// is null and holds -1.-1.-1; it compares lower than every set version.
class SemanticVersion
{
public:
    SemanticVersion();
    SemanticVersion(int major, int minor, int patch);
    // Reads "major[.minor].patch" with an optional suffix of one or two lower-case letters and
    // digits. In strict mode nothing may follow; in loose mode the rest of the text is ignored.
    SemanticVersion(const QString &text, bool strict);
    SemanticVersion(const SemanticVersion &other);
    SemanticVersion &operator=(const SemanticVersion &other);
    ~SemanticVersion();

    bool isNull() const;
    // True when no number is above 0: 0.0.0 and every null version.
    bool isEmpty() const;

    int compareTo(const SemanticVersion &other) const;
    bool operator>(const SemanticVersion &other) const;
    bool operator<(const SemanticVersion &other) const;
    bool operator>=(const SemanticVersion &other) const;
    bool operator<=(const SemanticVersion &other) const;
    bool operator==(const SemanticVersion &other) const;

    QString toString() const;

private:
    QSharedDataPointer<SemanticVersionPrivate> d;
};

} // namespace Model

Q_DECLARE_METATYPE(Model::SemanticVersion)
