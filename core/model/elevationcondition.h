#pragma once

#include <QJsonObject>
#include <QPair>
#include <QSharedDataPointer>
#include <QString>
#include <QVector>

namespace Model {

class Instructions;
class ElevationConditionPrivate;

// One "elevation_conditions" item: a file pattern, resolved into (folder, file-name pattern)
// pairs for the platform's privilege check.
class ElevationCondition
{
public:
    ElevationCondition(const Instructions &instructions, const QJsonObject &json);
    ElevationCondition(const ElevationCondition &other);
    ElevationCondition &operator=(const ElevationCondition &other);
    ~ElevationCondition();

    bool isValid() const;
    // The (folder, file-name pattern) pairs; at most one, empty when the pattern was unusable.
    QVector<QPair<QString, QString>> pathPatterns() const;

private:
    QSharedDataPointer<ElevationConditionPrivate> d;
};

} // namespace Model
