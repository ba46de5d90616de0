// Unpacks one archive with ZipUtils::unzip, so that the benchmark can time it and read its peak
// memory as a process of its own.
#include "engine/ziputils.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DESTINATION\n", argv[0]);
        return 2;
    }
    const bool ok
        = ZipUtils::unzip(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    return ok ? 0 : 1;
}
