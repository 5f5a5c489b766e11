#pragma once

// Compaction of the admission database at exit, after bulk changes. The compacted copy is
// written beside the file, checked, flushed to disk and renamed over the original in one
// step, so the database file stays at its place and name and is whole whatever fails: either
// the old file or the complete new one is there, never a part of either.

#include <QString>

#include <functional>

namespace zelmar {

enum class CompactionStage {
    Checkpoint, // the write-ahead log is folded into the file
    Copy, // the compacted copy is written beside the file
    Verify, // the copy is opened and checked
    Sync, // the copy is flushed to disk
    Replace, // the copy is renamed over the file
};

struct CompactionResult {
    bool ok = false;
    CompactionStage failedAt = CompactionStage::Checkpoint;
    QString error;
    qint64 bytesBefore = 0;
    qint64 bytesAfter = 0;
};

// Test seam: returns true to make the named stage fail.
using CompactionFault = std::function<bool(CompactionStage)>;

// The name of the compacted copy beside `path`: the base name with "2" appended
// (ZelmarCUniv.mdb -> ZelmarCUniv2.mdb).
QString compactionCopyPath(const QString& path);

// Compacts the database file at `path`. No connection to it may be open. On failure the copy
// is removed and the file is left exactly as it was.
CompactionResult compactDatabase(const QString& path, const CompactionFault& fault = {});

} // namespace zelmar
