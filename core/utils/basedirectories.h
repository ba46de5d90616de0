#pragma once

#include <QByteArray>
#include <QString>

// The folders that the environment names for user data, configuration, cache, runtime files and
// temporary files, as the program and everything it starts get to see them.
namespace BaseDirectories {

// Makes the environment name usable folders, before anything reads it. The XDG base-directory
// variables must hold absolute paths and a relative one is to be ignored, but Qt 5.15 takes it
// relative to the working folder (a product installed under it, desktop entries with relative
// paths); such variables are unset, and relative entries dropped from the search lists. Qt also
// gives an empty temporary folder for a TMPDIR that is relative or names no folder, so files
// meant for it (the archive cache, the runtime folder) would be made at the root; TMPDIR then
// names /tmp. A HOME that is unset, relative or names no folder would put the data folder below
// the working folder or at the root ("//.local/share"); it is replaced by the user's home from the
// password database. A cache or runtime folder whose name Qt would read as another folder's
// (survivesDecoding) is unset as well, and such a TMPDIR names /tmp; such a HOME or data folder
// stays, for the installation to name it in its error rather than install elsewhere
// (misreadUserFolder). Call it first in main(), while no other thread runs: it changes the
// environment and sets the locale from it.
void normalizeEnvironment();

// Whether Qt reads the file name as these very bytes (QFile::decodeName, then encodeName give
// them back). Qt reads a byte that is no text in the locale's encoding as U+FFFD, and so the name
// as that of another folder, a look-alike that it would make and fill instead.
bool survivesDecoding(const QByteArray &name);

// The file name for a user to read: each part between slashes that Qt reads as it is, as Qt reads
// it; in the other parts each byte outside printable ASCII written as \xHH.
QString displayName(const QByteArray &name);

// The folder that the program cannot use by the name the environment gives it: the base folder
// below (a name, such as "Marrowgleam") in the data folder ($XDG_DATA_HOME, else
// $HOME/.local/share) when Qt would read that folder's name as another's; else the home, when Qt
// would read its name as another's (the desktop and the path variables lie below it); else empty.
QByteArray misreadUserFolder(const QByteArray &below);

// The home folder the password database gives the effective user; empty when it gives none or a
// relative one.
QByteArray passwordDatabaseHome();

// The TMPDIR value to use instead of value (unset when isSet is false); value itself when it is
// usable.
QByteArray usableTemporaryFolder(const QByteArray &value, bool isSet);

} // namespace BaseDirectories
