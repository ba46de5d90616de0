#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

#include <vector>

// Moves the entries of one folder (the source) into another (the target) by renames alone:
// nothing is copied, so the move needs no room that it did not free, and every step can be
// taken back. Each entry of the source takes its place in the target:
// - where the target has nothing of that name, it is renamed in;
// - where both hold a folder, the two are merged the same way, and the target's folder then
//   takes the source folder's permissions;
// - where the target holds anything else (a file, a link, a FIFO), the two are exchanged in one
//   step, so the name never stands empty and the old entry lands in the source, where it is
//   deleted with it; a link is never followed;
// - a folder in the target where the source holds something else is refused: it may hold what
//   was never the source's to replace.
// What the target holds that the source does not stays as it is. Both folders are worked on
// through descriptors, so nothing below them is reached through a link. The merge stops at the
// first step that fails; undo() then puts back everything it moved and every permission it
// changed.
class FolderMerge
{
public:
    // sourceFd and targetFd are open folders; they must outlive the merge and are not closed.
    FolderMerge(int sourceFd, int targetFd);

    // Moves the entry called name from the target into the source, where it is called as; the
    // name must be free there.
    bool moveOut(const QByteArray &name, const QByteArray &as);
    // Moves the entry called name from the source into the target, where the name must be free.
    bool moveIn(const QByteArray &name);
    // Moves every entry of the source, except those named in skip at its top, as described above.
    bool mergeAll(const QList<QByteArray> &skip);
    // Takes back, latest first, every step made so far; true when all of them were taken back.
    bool undo();

    // The first step that failed: the entry's path inside the target and the system's reason
    // (errno), EISDIR for a folder that stands where the source holds something else.
    QByteArray failedPath() const { return m_failedPath; }
    int error() const { return m_error; }

private:
    struct Step
    {
        enum Kind { In, Out, Exchange, Mode };
        Kind kind;
        QByteArray folder; // the folder that holds the entry, as a path below source and target
        QByteArray name; // the entry's name in the source (In, Exchange) or the target (Out)
        QByteArray otherName; // its name on the other side
        mode_t mode = 0; // Mode: the permissions the target's folder had
    };

    bool mergeFolder(int sourceFd, int targetFd, const QByteArray &folder,
                     const QList<QByteArray> &skip);
    bool exchangeOrMoveAside(int sourceFd, int targetFd, const QByteArray &folder,
                             const QByteArray &name);
    bool fail(const QByteArray &folder, const QByteArray &name, int error);

    const int m_source;
    const int m_target;
    std::vector<Step> m_steps;
    QByteArray m_failedPath;
    int m_error = 0;
};
