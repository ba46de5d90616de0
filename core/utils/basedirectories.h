#pragma once

#include <QByteArray>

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
// password database. Call it first in main(), while no other thread runs: it changes the
// environment.
void normalizeEnvironment();

// The home folder the password database gives the effective user; empty when it gives none or a
// relative one.
QByteArray passwordDatabaseHome();

// The TMPDIR value to use instead of value (unset when isSet is false); value itself when it is
// usable.
QByteArray usableTemporaryFolder(const QByteArray &value, bool isSet);

} // namespace BaseDirectories
