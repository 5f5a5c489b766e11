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

// The two marks of T_TDD's rows: KSLSCZBZ (the examinees of the manual change in progress) and
// task_tag (the rows of the import or result write in progress).
enum class ExamineeMark { Operation, Task };

// Sets the mark back to "0" on every row that carries anything else (a NULL mark stays). The
// marked rows are found through the mark's index, so this costs the rows marked, not the table.
// Throws DatabaseError.
void clearExamineeMark(Database& univ, ExamineeMark mark);

} // namespace zelmar
