#pragma once

#include <QByteArray>
#include <QString>

// Reads `data` as a dBase table (a memo file follows the marker "\n@@FPT\n" when present) or
// as an .xlsx workbook (an archive, or, when it starts with "#", members written as
// "@@NAME\n" lines followed by their content). Empty when the reader read it or refused it
// with its message, else what went wrong. Shared by the fuzzers and the replay of their kept
// inputs.
QString checkDbfInput(const QByteArray& data);
QString checkXlsxInput(const QByteArray& data);
// Walks `data` as an .xls workbook for its date cells (the library's own parsing is not ours
// to fuzz): empty when the walk read or gave up cleanly, else what went wrong.
QString checkXlsWalk(const QByteArray& data);
