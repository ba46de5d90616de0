#pragma once

#include "utils/fsutils.h"

#include <QtGlobal>

// The fixed buffers that entry data streams through: memory stays the same whatever the size of
// the archive or of an entry. Tests read these to place data boundaries right at buffer edges.
namespace ZipBuffers {

// Compressed bytes are read from the archive this many at a time.
constexpr qint64 InputSize = FsUtils::WritePieceSize;
// Inflated or stored bytes are handed on to the file or the caller this many at a time: each
// one write(), in the piece size the kernel handles cheapest.
constexpr qint64 OutputSize = FsUtils::WritePieceSize;

} // namespace ZipBuffers
