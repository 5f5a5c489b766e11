#pragma once

// The indexes of the examinee tables in an admission database made by an earlier version: the
// tables were created with the indexes of their day, and a later version may look rows up
// through more of them. Run when a session opens the database.

#include "common/database.h"

namespace zelmar {

// Creates the indexes of examineeIndexStatements that T_TDD and T_TDKS lack (a table that does
// not exist yet is left alone), in one transaction. Idempotent; rows are not changed. Throws
// DatabaseError when an index cannot be written (a read-only or busy file), leaving the
// database as it was.
void ensureExamineeIndexes(Database& univ);

} // namespace zelmar
