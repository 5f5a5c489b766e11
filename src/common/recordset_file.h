#pragma once

// Recordset files: one table in the ADTG persistence format, as the office, the leader and
// the members exchange them.

#include "common/error.h"
#include "common/recordset.h"

#include <QByteArrayView>
#include <QString>

#include <stdexcept>

namespace zelmar {

// A file that is not a flat recordset of the supported kind. The message names the byte
// offset where reading stopped.
class RecordsetFormatError : public ZelmarError {
public:
    RecordsetFormatError(qint64 offset, const QString& what);
    qint64 offset() const { return m_offset; }

private:
    qint64 m_offset;
};

struct RecordsetFileOptions {
    int codePage = 936; // narrow text (Str) fields
};

Recordset decodeRecordset(QByteArrayView bytes, const RecordsetFileOptions& options = {});
QByteArray encodeRecordset(const Recordset& recordset);

// Reads a whole file; I/O errors throw FileError, format errors RecordsetFormatError.
Recordset OpenRecordsetFile(const QString& fileName, const RecordsetFileOptions& options = {});
// Writes through a temporary file in the same folder, flushed to disk, then renamed over
// the target: a crash leaves either the old file or the new one. Throws FileError.
void SaveRecordsetFile(const Recordset& recordset, const QString& fileName);

} // namespace zelmar
