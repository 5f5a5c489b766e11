#pragma once

// Admission notices and address labels of a track as a mail merge: the user writes one
// template with tags where an examinee's values go; the merge repeats the template as often
// as needed and fills one block per admitted examinee (KSZT admitted) in examinee-number
// order into one QTextDocument, which is printed or saved as ODT or PDF; the command line
// writes ODT and PDF one copy at a time instead.
//
// - A block is the part of the template that describes one examinee: "<#XM>" marks each one
//   (matched ignoring case; markNoticeBlocks turns each into "<XM>" and counts them), the
//   other tags of the kind stand once per block. A copy of the template holds that many
//   blocks; the last copy may be filled only in part, its remaining tags left as they are.
// - Within a copy, examinee k of the copy fills the k-th occurrence of every tag of the kind.
//   Occurrences are found in the fresh copy before any value goes in, so a value holding tag
//   text is filled once, as it is, and never shifts the blocks after it; the filling is linear
//   in the number of examinees.
// - Values go in as plain text (never markup), in the format of the tag they replace; control
//   characters become blanks.
// - "新建一页" starts every copy after the first on a new page; "在本页" lets the copies
//   follow each other after an empty paragraph.
// - Files are written under a temporary name and renamed over the target only when whole.

#include "common/error.h"
#include "common/progress_reporter.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <vector>

class QTextDocument;

namespace zelmar {

class Database;

class NoticeError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

enum class NoticeKind { Notice, Address };
enum class NoticePaging { NewPage, SamePage };

inline const QString kNoticeCaption = QStringLiteral("打印通知书");
// No "<#XM>" in the template.
inline const QString kNoNoticeBlocks = QStringLiteral("没有符合条件的字符串，请检查输入的文档有没有问题。");
// No admitted examinee in the track.
inline const QString kNoAdmittedExaminees = QStringLiteral("目前没有录取结束的考生，还不能打印。");
// A failure while the document is filled.
inline const QString kSimpleTextOnly = QStringLiteral("在Word中，请只用简单文本，不要用文本框等复杂格式");
// The editor or its document cannot be made.
inline const QString kEditorUnavailable = QStringLiteral("Word 可能未正确安装。");
inline const QString kNoticeProgressCaption = QStringLiteral("请稍候...");
inline const QString kNoticeProgressText = QStringLiteral("正在生成报表,请稍候...");

// "共有考生 %d 人。"
QString noticeCountText(int examinees);
// The text the editor starts with for a kind.
QString noticeInstructionText(NoticeKind kind);
// The tags filled per examinee, in the order of the values of admittedForNotices: the block
// tag first ("<XM>" after marking).
QStringList noticeTags(NoticeKind kind);

// The values of the track's admitted examinees in examinee-number order, one list per
// examinee in the order of noticeTags: notices XM, the name of the major LQZY in the unit
// DQTDDW (from the track's plan), KSH; addresses SJR + "(转" + XM + ")", JTDZ, YZBM, KSH.
std::vector<QStringList> admittedForNotices(
    Database& univ, NoticeKind kind, const QString& pcdm, const QString& kldm, const QString& jhxz);

// Turns every "<#XM>" of `document` (any case) into "<XM>"; returns how many there were.
int markNoticeBlocks(QTextDocument& document);

struct NoticeMergeOutcome {
    int examinees = 0;
    int copies = 0;
};

// Fills `out` (emptied first; its undo history is switched off) with copies of `marked` (a
// template after markNoticeBlocks) for `rows`, one block each. Throws NoticeError when the
// template has no block. One progress step per examinee.
NoticeMergeOutcome mergeNotices(const QTextDocument& marked, NoticeKind kind, NoticePaging paging,
    const std::vector<QStringList>& rows, QTextDocument& out, ProgressReporter& progress = silentProgress());

// Writes `document` as ODT (OpenDocument text). Throws NoticeError naming the file.
void writeNoticesOdt(const QTextDocument& document, const QString& file);
// Merges and writes an ODT one copy at a time, so memory stays flat whatever the number of
// examinees; the paragraphs are those mergeNotices makes. A template holding more than plain
// paragraphs (tables, lists, images) is merged whole first. Throws NoticeError.
NoticeMergeOutcome writeMergedNoticesOdt(const QTextDocument& marked, NoticeKind kind, NoticePaging paging,
    const std::vector<QStringList>& rows, const QString& file, ProgressReporter& progress = silentProgress());
// Writes `document` as PDF on A4 pages, honouring its page breaks. Throws NoticeError.
void writeNoticesPdf(const QTextDocument& document, const QString& file);
// Merges and writes a PDF without holding the whole document when every copy starts a new
// page (copies are laid out one at a time); "在本页" merges the whole document first.
// Returns the outcome; throws NoticeError.
NoticeMergeOutcome writeMergedNoticesPdf(const QTextDocument& marked, NoticeKind kind, NoticePaging paging,
    const std::vector<QStringList>& rows, const QString& file, ProgressReporter& progress = silentProgress());

// Reads a template: ".htm"/".html" as rich text, anything else as UTF-8 plain text. Throws
// NoticeError when the file cannot be read.
void loadNoticeTemplate(const QString& file, QTextDocument& document);
// Saves a template as HTML (temporary file renamed into place). Throws NoticeError.
void saveNoticeTemplate(const QTextDocument& document, const QString& file);
// The font family documents use (one that holds Chinese when installed).
QString noticeFontFamily();
// A new template's font: that family, 12 points.
QFont noticeDefaultFont();

} // namespace zelmar
