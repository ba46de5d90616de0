// closeprobe: runs one close rule the way the installer does, from a process of its own, so a
// test can give it a real parent chain (a shell that started it). Prints "closed 0|1" with the
// rule's result.
//
// Usage: closeprobe <name pattern> <exe pattern>

#include "model/action.h"
#include "model/instructions.h"
#include "platform/installerbackend.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    QJsonObject patterns;
    if (!arguments.at(1).isEmpty())
        patterns.insert(QStringLiteral("name"), arguments.at(1));
    if (!arguments.at(2).isEmpty())
        patterns.insert(QStringLiteral("exe"), arguments.at(2));
    const Model::Action rule(Model::Instructions(), QJsonObject { { "patterns", patterns } },
                             Model::Action::AutoCloseRule);
    InstallerBackend backend(nullptr, nullptr);
    std::printf("closed %d\n", backend.close(rule) ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
