#pragma once

#include "engine/zipreader.h"
#include "utils/fsutils.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

#include <sys/types.h>

class ZipReaderPrivate;

// Unpacks the entries of one archive below one destination folder, in three passes: folders,
// then file data, then symbolic links, so that nothing is ever placed through a link the archive
// makes. Nothing is written through a link either: folders are walked one at a time without
// following links, a link on the way must resolve inside the destination, and whatever stands
// at a file's or a link's place is removed or replaced, never written through. Permissions are
// the entries' own less the umask; folders get theirs last, so a read-only folder can still be
// filled.
//
// A destination that already holds something (a version unpacked again) may be in use and
// cut off at any moment: there every file and link is made under a hidden temporary name beside
// its place and renamed over it once whole, so each one is always whole, old or new, and the
// temporary files a killed run left are removed from every folder the unpacking enters. An
// empty destination (a fresh staging folder) is written straight, as nothing in it can be lost.
class ZipExtractor
{
public:
    using Callback = std::function<void(const QString &, int, int)>;

    ZipExtractor(const ZipReaderPrivate &reader, const QList<ZipReader::FileInfo> &files);

    // Reports every entry to callback as the file pass reaches it. True when every entry was
    // unpacked whole or skipped for lying outside the destination.
    bool extractAll(const QString &destination, const Callback &callback);

private:
    Q_DISABLE_COPY(ZipExtractor)

    // What became of one entry.
    enum class Outcome {
        Done,
        Skipped, // it lies outside the destination: left out, the unpacking goes on
        Refused, // it cannot be unpacked (unsupported, corrupt): left out, the result is false
        Failed // the destination cannot be written: the unpacking stops
    };

    // Where an entry goes: its path in parts, the folder that holds it, open, and its name in
    // there.
    struct Place
    {
        QList<QByteArray> parts;
        FsUtils::UniqueFd folder;
        QByteArray folderPath;
        QByteArray name;
        QByteArray path;
    };

    struct Link
    {
        QByteArray path;
        QByteArray target;
    };

    bool open(const QString &destination);
    void note(Outcome outcome);

    Outcome makeFolder(int index);
    Outcome writeFile(int index);
    Outcome makeLink(int index);

    FsUtils::UniqueFd createFile(const Place &place, QByteArray *name);
    bool makeLinkNamed(const Place &place, const QByteArray &target, QByteArray *name);
    bool putInPlace(const Place &place, const QByteArray &name);
    bool removeLeftovers(int folder, const QByteArray &path);

    bool partsOf(int index, QList<QByteArray> *parts) const;
    Outcome enterPlace(Place *place);
    Outcome enterFolders(const QList<QByteArray> &parts, int count, FsUtils::UniqueFd *folder,
                         QByteArray *folderPath);
    void keepWritable(int fd, const QByteArray &path);

    bool recheckLinks();
    bool applyFolderModes();

    const ZipReaderPrivate &m_reader;
    const QList<ZipReader::FileInfo> &m_files;
    FsUtils::UniqueFd m_root;
    QByteArray m_rootPath;
    mode_t m_umask = 022;
    QHash<QByteArray, mode_t> m_finalModes;
    QList<Link> m_links;
    // The destination held entries before: everything goes in through a temporary name.
    bool m_replacing = false;
    QSet<QByteArray> m_sweptFolders;
    bool m_complete = true;
    bool m_stopped = false;
};
