// Writes the seed archives for fuzz_zipreader into a folder: small archives with the tricks a
// hostile or broken archive may play (climbing paths, links out of the folder and chains of
// links, unsupported entries, damaged directories), and entries whose inflated data ends
// just past the edges of the reader's buffers, which deflate to a few kilobytes at most.
#include "engine/zipbuffers.h"
#include "support/zipbuilder.h"

#include <QDir>
#include <QString>

#include <cstdio>

namespace {

using Entry = ZipBuilder::Entry;

ZipBuilder archiveOf(const QList<Entry> &entries)
{
    ZipBuilder builder;
    for (const Entry &entry : entries)
        builder.add(entry);
    return builder;
}

Entry with(Entry entry, const std::function<void(Entry &)> &change)
{
    change(entry);
    return entry;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const auto file = [](const char *name, const QByteArray &data = "x") {
        return ZipBuilder::file(name, data);
    };
    const auto link
        = [](const char *name, const char *target) { return ZipBuilder::symlink(name, target); };

    QList<QPair<QString, ZipBuilder>> seeds;
    seeds.append({ "plain",
                   archiveOf({ ZipBuilder::folder("d/"), file("d/a.txt", "hello"),
                               link("d/l", "a.txt"), file("b.txt") }) });
    seeds.append({ "climbing",
                   archiveOf({ file("a/../../evil"), file("..\\..\\evil"), file("/abs/evil"),
                               file("./.././x") }) });
    seeds.append({ "links-out",
                   archiveOf({ link("etc", "/etc"), link("up", ".."), file("up/evil"),
                               link("a/b", "../../x") }) });
    seeds.append({ "link-chain",
                   archiveOf({ link("b", "x/.."), link("x", "."), link("p", "q"), link("q", "p"),
                               ZipBuilder::folder("s/"), link("a", "s"), link("a/e", "../..") }) });
    seeds.append(
        { "unsupported",
          archiveOf({ with(file("enc"), [](Entry &e) { e.flags = 1; }),
                      with(file("bz"), [](Entry &e) { e.method = 12; }),
                      with(file("v45"), [](Entry &e) { e.versionNeeded = 45; }),
                      with(file("host"), [](Entry &e) { e.host = 1; }),
                      with(file("fifo"), [](Entry &e) { e.externalAttributes = 010644u << 16; }),
                      with(file("crc"), [](Entry &e) { e.crc = 1; }),
                      with(file("size0", QByteArray(5000, 'z')),
                           [](Entry &e) { e.uncompressedSize = 0; }) }) });
    seeds.append({ "dos",
                   archiveOf({ ZipBuilder::dosEntry("Dir\\", "", 0x10),
                               ZipBuilder::dosEntry("Dir\\ro.txt", "ro", 0x01, 11) }) });
    seeds.append({ "zeros", archiveOf({ file("zeros", QByteArray(1 << 20, '\0')) }) });
    // One entry each whose data ends just past a buffer edge, where inflate() still holds bytes
    // of the last match when the output buffer fills.
    const QByteArray line("all work and no play makes a dull archive\n");
    for (const qint64 edge : { ZipBuffers::InputSize, ZipBuffers::OutputSize, qint64(64 * 1024) }) {
        const int size = int(edge);
        seeds.append({ QStringLiteral("edges-%1-zeros").arg(edge),
                       archiveOf({ file("zeros", QByteArray(size + 10, '\0')) }) });
        seeds.append(
            { QStringLiteral("edges-%1-text").arg(edge),
              archiveOf({ file("text", line.repeated(size / line.size() + 1).left(size + 1)) }) });
    }
    ZipBuilder comment = archiveOf({ file("c.txt") });
    comment.comment = "archive comment";
    comment.trailing = "trailing";
    seeds.append({ "comment", comment });
    ZipBuilder zip64 = archiveOf({ file("z.txt") });
    zip64.zip64Locator = true;
    seeds.append({ "zip64", zip64 });
    ZipBuilder truncated = archiveOf({ file("t1"), file("t2") });
    truncated.entryCount = 5;
    seeds.append({ "truncated-directory", truncated });

    for (const auto &seed : qAsConst(seeds)) {
        if (!seed.second.write(folder + QLatin1Char('/') + seed.first + QStringLiteral(".zip")))
            return 1;
    }
    return 0;
}
