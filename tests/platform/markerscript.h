// A stand-in program for launch tests: it writes the path it was started as, the number of its
// arguments and the arguments, one a line, to the file named by $MARKER. The record is renamed
// into place, so a test waiting for the file never reads half of it.
#pragma once

#include <QByteArray>

namespace PlatformTest {

inline const QByteArray
    markerScript("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$@\" > \"$MARKER.tmp\"\n"
                 "mv \"$MARKER.tmp\" \"$MARKER\"\n");

} // namespace PlatformTest
