/*
 * Turns an elevation item's "file_pattern" into (folder, file-name pattern) pairs. It substitutes
 * the path variables through Instructions and splits each result at its last slash.
 */
#include "model/elevationcondition.h"

#include "model/instructions.h"

#include <QJsonValue>
#include <QSharedData>
#include <QStringList>

namespace Model {

class ElevationConditionPrivate : public QSharedData
{
public:
    QString filePattern;
    QVector<QPair<QString, QString>> pathPatterns;
};

ElevationCondition::ElevationCondition(const Instructions &instructions, const QJsonObject &json)
    : d(new ElevationConditionPrivate)
{
    d->filePattern = json.value(QLatin1String("file_pattern")).toString();
    const QStringList paths = instructions.substituteAndExpand(d->filePattern);
    for (const QString &path : paths) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            d->pathPatterns.append(qMakePair(path.left(slash), path.mid(slash + 1)));
    }
}

ElevationCondition::ElevationCondition(const ElevationCondition &other) = default;
ElevationCondition &ElevationCondition::operator=(const ElevationCondition &other) = default;
ElevationCondition::~ElevationCondition() = default;

bool ElevationCondition::isValid() const
{
    return !d->pathPatterns.isEmpty();
}

QVector<QPair<QString, QString>> ElevationCondition::pathPatterns() const
{
    return d->pathPatterns;
}

} // namespace Model
