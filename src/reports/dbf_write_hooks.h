#pragma once

// File hooks for shapelib that buffer what a dBase table receives. shapelib writes every
// record with a seek and a write of its own, and a seek empties the C library's buffer, so
// with the default hooks each record (eight per examinee with the side tables) costs system
// calls of its own. These hooks keep the written bytes in a buffer of ours, write it out when
// full, before a read or a write elsewhere, and on flush or close; seeks only move the place.
// A write that fails marks the file failed, and every later write fails too, so a table never
// holds a gap.

#include <shapefil.h>

namespace zelmar {

// shapelib's default hooks with buffered open, read, write, seek, tell, flush and close.
SAHooks bufferedDbfHooks();
// Whether a write to a file opened through those hooks has failed (the handle's `fp`).
bool dbfWriteFailed(SAFile file);

} // namespace zelmar
