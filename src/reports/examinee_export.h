#pragma once

// The exports of the examinee files (TDumpToFileForm's three entry points, without windows):
//
// - Execute: the full files of the chosen tracks: t_jhk and t_tddw of those tracks, T_TDD, the
//   detail tables T_KSJL, T_KSHKCJ and T_TJXX of their examinees, the whole plan as T_QBJHK
//   and every code table of the catalogue;
// - ExecuteWithTDKS: the same for the returned examinees of one track (T_TDKS; detail rows by
//   the examinee numbers of the track's T_TDKS rows);
// - ExecuteWithTextTable: the texts the examinee grid shows, one row per grid row and one
//   column per grid column, as the table "t_tddxx".
//
// The chosen file's extension picks the format: ".xlsx" one workbook with a worksheet per
// table; ".xls" is refused (nothing here writes that format: the message names .xlsx);
// anything else dBase, one .dbf per table in the chosen file's folder (the chosen name itself
// only gives the folder), except the grid texts, which go to the chosen file itself.
//
// Rows stream from the admission database in one read transaction, so the files show one
// state of the data even if something writes meanwhile (the windows keep writes out with the
// long-operation bracket); the connection stays open. Each file appears under its final name
// only when whole; a failure removes the unfinished file, keeps the files finished before it
// and is thrown as ExportError (or the database's error) with no closing message. Tables the
// database does not hold yet (the detail tables before the first import) are left out.

#include "reports/export_writers.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

class Database;
class ProgressReporter;
class TCodeTables;
class TrackLists;

inline const QString kDumpCaption = QStringLiteral("导出投档单");
inline const QString kTextTableCaption = QStringLiteral("导出屏幕显示的投档单信息");

struct ExportTrack {
    QString pcdm, kldm, jhxz; // one character each, as stored
};

// A row of the export window's track list: the codes and the cells "code" + "name".
struct ExportTrackRow {
    ExportTrack track;
    QString pcText, klText, jhxzText;
};
// Every row of T_KLJHXZZT in table order, names from the code tables.
std::vector<ExportTrackRow> exportTrackRows(Database& univ, const TCodeTables& codes);

enum class ExportKind { Tracks, Returned, GridTexts };

struct ExportOutcome {
    ExportKind kind = ExportKind::Tracks;
    QStringList files; // written, in order
    qint64 examinees = 0; // rows of the examinee table (or of the grid)
    std::vector<ExportCut> cuts;
    qint64 cutCount() const;
};

// Checks the chosen file before anything is written: an empty text when it can be written,
// else the user's message (".xls").
QString exportFileProblem(const QString& file);

// Execute: the chosen tracks into `file`. An empty track list writes nothing.
ExportOutcome ExportTrackFiles(
    Database& univ, const std::vector<ExportTrack>& tracks, const QString& file, ProgressReporter& progress);
// ExecuteWithTDKS: the returned examinees of `track`.
ExportOutcome ExportReturnedExaminees(
    Database& univ, const ExportTrack& track, const QString& file, ProgressReporter& progress);
// ExecuteWithTextTable: the open list of `lists` as the grid shows it (column set and order of
// the moment); `univ` gives the field catalogue's types and widths.
ExportOutcome ExportGridTexts(Database& univ, TrackLists& lists, const QString& file, ProgressReporter& progress);

// The closing message of an export: the sentence the window has always shown, then the values cut to fit their
// columns (table, field and count) when there were any.
QString exportClosingText(const ExportOutcome& outcome);
// Its caption.
QString exportClosingCaption(ExportKind kind);

} // namespace zelmar
