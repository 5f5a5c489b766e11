// Set-up shared by the benchmarks: the template databases copied into a scratch folder, and a
// generated track 1/5/1 over 300 majors in 10 delivery units.
#pragma once

#include "session/session_state.h"
#include "store/examinee_tables.h"

#include <QString>

#include <initializer_list>

class QTemporaryDir;

namespace zelmar {
class Database;
}

namespace zelmar::bench {

constexpr int kUnits = 10;
constexpr int kMajorsPerUnit = 30;

// The folder holding the template databases: the program's own, else the build's.
QString templateDir();

// Copies the university, shared and common template databases into dir (writable) and
// returns their paths; the province is named prefix followed by the process id.
SessionPaths copyTemplateDatabases(const QTemporaryDir& dir, const QString& provincePrefix);

// Replaces `to` (and its write-ahead files) by a writable copy of `from`.
void replaceFile(const QString& from, const QString& to);

// The examinee tables of `kinds` laid out by `layout`, with their indexes.
void createExamineeTables(
    Database& db, const ExamineeTableLayout& layout, std::initializer_list<ExamineeTableKind> kinds);

// The small plan of the results benchmarks: units 001...010 of track 1/5/1 with majors 01...05
// each, in T_JHK only, template 00000.
void insertSmallPlan(Database& db);

// The track's kUnits delivery units ("001"...) with kMajorsPerUnit majors each ("01"...),
// planPerMajor places per major, in the current transaction.
void insertUnitsAndMajors(Database& db, int planPerMajor);

// A loaded track of `examinees` examinees with six score items, names for the code tables,
// a sorting order and six choices each: a tenth undecided, one in 17 marked for return, the rest
// pre-admitted (one in 997 in a major that no longer exists). Written into paths.univDb.
void writeGeneratedTrack(const SessionPaths& paths, int examinees);

// The resident size of the process in megabytes.
double residentMegabytes();

} // namespace zelmar::bench
