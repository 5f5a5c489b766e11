#pragma once

// Special delivery requests (批件投档, T_PJTD of the admission database): named examinees the
// university asks the office to deliver to one of its delivery units.
//
// The pending page is the rows numbered -1 (XH); it starts empty. Sending clears the rows'
// error codes, rebuilds t_pjtd_report and sends "mp.adtg" in "pjtd_<time stamp>.zip". The
// office answers with a reply package "pjres_…zip": "mpres.dat" (byte 0 the error flag; when
// 0, bytes 1..4 the request number, little-endian) and, with errors, "mperr.adtg" (`ksh`,
// `error` per faulty examinee). A refusal in part keeps every row pending, with the error code
// on the rows named; an acceptance numbers the page and stamps the time, in one transaction.
//
// Failures the user must see are RequestError with the window's texts; others DatabaseError or
// FileError.

#include "sync/request_common.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace zelmar {

class Database;

inline const QString kSpecialDeliveryCaption = QStringLiteral("批件投档");
inline constexpr int kSpecialDeliveryEvent = 22;
inline const QString kSpecialDeliveryMissingText = QStringLiteral("这个考生的某些重要信息还没有输入，请输入。");
inline const QString kSpecialDeliveryStoreFailedText
    = QStringLiteral("输入的专业信息出错（例如考生号\r\n重复），请仔细检查。");

struct SpecialDeliveryRow {
    qint64 xh = -1;
    QString ksh, xm;
    std::optional<double> cj;
    QString pcdm, kldm, jhxz, tddw; // the unit as stored (right-aligned in 3)
    QString tdzy, bz, errorCode;
    double tjsj = 0;
    bool operator==(const SpecialDeliveryRow&) const = default;
};

// The text of an error code the office gave: "1" "该考生号不存在", "2" "姓名填写错误",
// "3" "考生当前状态无法投档"; nothing for any other value.
QString specialDeliveryErrorText(const QString& code);

// The pending page sorted by examinee number.
std::vector<SpecialDeliveryRow> SpecialDeliveryPendingPage(Database& univ);
std::vector<SpecialDeliveryRow> SpecialDeliveryRequestRows(Database& univ, qint64 number);
std::vector<SentRequest> SpecialDeliveryHistory(Database& univ);

// ---- the editor (TPJTDEditorForm) ----
struct SpecialDeliveryEditorTexts {
    QString caption;
    int helpContext = 0;
    QString prompt;
};
SpecialDeliveryEditorTexts specialDeliveryEditorTexts(bool newRow);

struct SpecialDeliveryEntry {
    int unit = -1; // index into the unit list, -1 none chosen
    QString ksh, xm, cj, tdzy, bz;
};
struct SpecialDeliveryCheck {
    bool accepted = false;
    QString message;
    SpecialDeliveryRow row;
};
// The unit chosen ("请选择合适的投档单位"), examinee number and name present
// (kSpecialDeliveryMissingText), then the examinee number 1..14 letters and digits, the score a
// number and the preference one character.
SpecialDeliveryCheck CheckSpecialDeliveryEntry(
    const SpecialDeliveryRow& base, const SpecialDeliveryEntry& entry, const std::vector<DeliveryUnit>& units);

// Stores a pending row, new (`original` null) or over the pending row of `original`'s
// examinee number. A duplicate examinee or a value too wide throws RequestError
// (kSpecialDeliveryStoreFailedText); nothing is stored.
void StoreSpecialDeliveryRow(Database& univ, const SpecialDeliveryRow& row, const SpecialDeliveryRow* original);
// "删除考生": the pending row of the examinee goes; false when there was none.
bool DeleteSpecialDeliveryRow(Database& univ, const QString& ksh);
// "放弃": every pending row goes.
void DiscardSpecialDelivery(Database& univ);

// ---- sending ----
// Clears the pending rows' error codes and rebuilds t_pjtd_report from them, in one
// transaction; returns the row count.
qint64 BuildSpecialDeliveryReport(Database& univ);
// "mp.adtg" of t_pjtd_report packed as `uploadDir`/pjtd_<time stamp>.zip; returns its path.
QString WriteSpecialDeliveryPackage(Database& univ, const QString& uploadDir);

// The office's reply, read whole before anything is applied.
struct SpecialDeliveryReply {
    bool refused = false; // the error flag was set
    qint64 number = -1; // the request number when not refused
    std::vector<std::pair<QString, QString>> errors; // ksh, one-character error code
};
// Unpacks `package` into `downloadDir`/pjtd (removed before and after) and reads it. A reply
// that cannot be trusted throws RequestError: members other than "mpres.dat" and
// "mperr.adtg", "mpres.dat" under 1 byte (5 with the flag clear) or a negative number, a
// refusal without "mperr.adtg" or with rows that are no examinee numbers.
SpecialDeliveryReply ReadSpecialDeliveryReply(const QString& package, const QString& downloadDir);

// A refusal in part: each pending row named gets its error code, in one transaction; every row
// stays pending. Returns the examinee numbers of the reply that are not on the pending page.
QStringList ApplySpecialDeliveryErrors(Database& univ, const SpecialDeliveryReply& reply);
// An acceptance: the pending rows take the number and the time now, in one transaction. A
// number already in the history is refused (RequestError), the rows staying pending.
void ApplyAcceptedSpecialDelivery(Database& univ, qint64 number);

} // namespace zelmar
