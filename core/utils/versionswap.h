#pragma once

#include <QByteArray>
#include <QSet>

#include <functional>

// The two walks of a reinstall, which puts a version unpacked whole beside the installed one
// (the staged folder) in its place with one exchange of the two folders:
// - before the exchange, checkReplacement() finds, without changing anything, every reason why
//   the previous build's entries could not all be dealt with afterwards;
// - after it, carryOver() goes through the previous build: what the archive lists there is
//   deleted (the new build has its own), everything else (the user's files) is moved into the
//   version. It only goes forward and can be run again from the start at any moment, so a run
//   cut off in the middle is finished by running it again.
// Paths are relative to the folders given, parts joined by '/'. Both walks keep a bounded number
// of descriptors open however deep the tree (a folder's parent is opened again through "..",
// checked to be the same folder), and never follow a link. A folder of this user's that lacks
// their rights gets them through its parent's descriptor first; a folder that stays gets its
// mode back.
namespace VersionSwap {

// Where a walk stopped and why.
struct Problem
{
    enum Kind {
        None,
        // A folder of the previous build where the archive has something else, holding entries
        // the archive lacks: there is no place for them.
        FolderInTheWay,
        // An entry the user cannot move or delete (another user's folder, another file system).
        CannotMove,
        // A call failed (error says why).
        Failed
    };
    Kind kind = None;
    QByteArray path;
    int error = 0;
};

// Walks the installed version (installedFd) against the staged one (stagedFd), changing nothing
// (a folder opened up to be read gets its mode back before the walk leaves it). listed is called
// with every path that both hold, the folders before what they hold; the walk stops when it
// answers false. False with problem set when the previous build cannot be carried over.
bool checkReplacement(int installedFd, int stagedFd,
                      const std::function<bool(const QByteArray &)> &listed, Problem *problem);

// Deletes from the previous build (previousFd) what listed holds and moves everything else into
// the version (versionFd): an entry whose name is free there takes it, one whose name is taken
// (something the product made meanwhile) goes beside it under its name with ".before-reinstall"
// added. A folder is emptied this way and then deleted; one whose name in the version holds no
// folder, and that keeps entries the archive lacks, moves over whole. Nothing that listed does
// not hold is ever deleted. False with problem set at the first step that failed.
bool carryOver(int previousFd, int versionFd, const QSet<QByteArray> &listed, Problem *problem);

} // namespace VersionSwap
