/*
 * Keeps the pending special-delivery page in T_PJTD (rows with a negative XH), checks and stores
 * its entries, builds the report table that is packed and sent, and reads and applies the office's
 * reply. Editing, the report build and error application touch only rows with XH < 0; only
 * ApplyAcceptedSpecialDelivery turns them into a numbered request. The calls run as edits,
 * BuildSpecialDeliveryReport, WriteSpecialDeliveryPackage, then ReadSpecialDeliveryReply followed
 * by ApplySpecialDeliveryErrors or ApplyAcceptedSpecialDelivery according to the reply's flag. The
 * reply is fully read and checked before the database changes.
 */
#include "sync/special_delivery_request.h"

#include "common/database.h"
#include "common/file_error.h"
#include "common/file_names.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "common/time_stamp.h"
#include "common/write_crash_points.h"
#include "common/zip_archive.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace zelmar {

namespace {

// Only declared, never defined: it serves as the template argument that gives this file's write
// points their own WriteCrashPoints counter.
struct SpecialDeliveryWrites;
void writePoint()
{
    WriteCrashPoints<SpecialDeliveryWrites>().step();
}

// Each member unpacked from a reply may hold at most 16 << 20 bytes, that is 16 MiB; the limit
// goes to UnzipArchive.
constexpr qint64 kMaxReplyMember = qint64(16) << 20;
// The only member names a reply may hold, compared with the lower-cased names in the package.
// Index 0 is always read; index 1 is required only with a refusal.
const QString kReplyMembers[] = { QStringLiteral("mpres.dat"), QStringLiteral("mperr.adtg") };

// The where clause is spliced into the SQL and the values are bound in order from 1. XH is read as
// a double and truncated, matching how the numbers are bound as doubles when stored.
std::vector<SpecialDeliveryRow> readRows(Database& univ, const QString& where, const QVariantList& values)
{
    std::vector<SpecialDeliveryRow> rows;
    Statement st(univ,
        QStringLiteral("SELECT XH, KSH, XM, CJ, PCDM, KLDM, JHXZ, TDDW, TDZY, BZ, error_code, TJSJ FROM T_PJTD WHERE ")
            + where + QStringLiteral(" ORDER BY KSH"));
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values[i]);
    while (st.step()) {
        SpecialDeliveryRow r;
        r.xh = qint64(st.toDouble(0));
        r.ksh = st.text(1);
        r.xm = st.text(2);
        if (!st.isNull(3))
            r.cj = st.toDouble(3);
        r.pcdm = st.text(4);
        r.kldm = st.text(5);
        r.jhxz = st.text(6);
        r.tddw = st.text(7);
        r.tdzy = st.text(8);
        r.bz = st.text(9);
        r.errorCode = st.text(10);
        // Pending rows have no TJSJ until acceptance; a null time is kept as 0.
        r.tjsj = st.isNull(11) ? 0 : st.toDouble(11);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The text widths mirror the limits StoreSpecialDeliveryRow enforces for ksh, xm, tddw, tdzy and
// bz. Every field is written and may be null.
std::vector<FieldDef> reportFields()
{
    const quint32 f = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
    return {
        makeField(QStringLiteral("ksh"), FieldType::WStr, 14, f),
        makeField(QStringLiteral("xm"), FieldType::WStr, 64, f),
        makeField(QStringLiteral("cj"), FieldType::Double, 8, f),
        makeField(QStringLiteral("pcdm"), FieldType::WStr, 1, f),
        makeField(QStringLiteral("kldm"), FieldType::WStr, 1, f),
        makeField(QStringLiteral("jhxz"), FieldType::WStr, 1, f),
        makeField(QStringLiteral("tddw"), FieldType::WStr, 3, f),
        makeField(QStringLiteral("tdzy"), FieldType::WStr, 1, f),
        makeField(QStringLiteral("bz"), FieldType::WStr, 254, f),
    };
}

// A missing column or null cell gives an empty text. Byte columns are read as UTF-16, so an odd
// byte count cannot be decoded and gives empty, which then fails the examinee-number check in
// ReadSpecialDeliveryReply.
QString cellText(const Recordset& rs, qsizetype row, int column)
{
    if (column < 0 || rs.isNull(row, column))
        return QString();
    const QVariant v = rs.value(row, column);
    if (rs.fields()[size_t(column)].type == FieldType::Bytes) {
        const QByteArray b = v.toByteArray();
        if (b.size() % 2)
            return QString();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2).trimmed();
    }
    return v.toString().trimmed();
}

} // namespace

QString specialDeliveryErrorText(const QString& code)
{
    if (code == QLatin1String("1"))
        return QStringLiteral("该考生号不存在");
    if (code == QLatin1String("2"))
        return QStringLiteral("姓名填写错误");
    if (code == QLatin1String("3"))
        return QStringLiteral("考生当前状态无法投档");
    return QString();
}

std::vector<SpecialDeliveryRow> SpecialDeliveryPendingPage(Database& univ)
{
    return readRows(univ, QStringLiteral("XH < 0"), {});
}

std::vector<SpecialDeliveryRow> SpecialDeliveryRequestRows(Database& univ, qint64 number)
{
    // The number is bound as a double, the type XH is stored with at acceptance.
    return readRows(univ, QStringLiteral("XH = ?"), { double(number) });
}

// One entry per numbered request; its time is the latest TJSJ among its rows, with null counted as
// 0.
std::vector<SentRequest> SpecialDeliveryHistory(Database& univ)
{
    std::vector<SentRequest> list;
    Statement st(
        univ, QStringLiteral("SELECT XH, max(coalesce(TJSJ, 0)) FROM T_PJTD WHERE XH >= 0 GROUP BY XH ORDER BY XH"));
    while (st.step())
        list.push_back({ qint64(st.toDouble(0)), st.toDouble(1) });
    return list;
}

SpecialDeliveryEditorTexts specialDeliveryEditorTexts(bool newRow)
{
    if (newRow)
        return { QStringLiteral("增加新的批件投档考生"), 2110, QStringLiteral("请输入这个考生的下列信息。") };
    return { QStringLiteral("修改批件投档考生信息"), 2120, QStringLiteral("请修改这个考生的下列信息。") };
}

// The row starts as a copy of base, so fields the editor never sets (error code, time) are kept.
// The unit is checked first because the row takes its track codes from it. Each check returns at
// the first failure with accepted false.
SpecialDeliveryCheck CheckSpecialDeliveryEntry(
    const SpecialDeliveryRow& base, const SpecialDeliveryEntry& entry, const std::vector<DeliveryUnit>& units)
{
    SpecialDeliveryCheck check;
    check.row = base;
    if (entry.unit < 0 || entry.unit >= int(units.size())) {
        check.message = kChooseUnitText;
        return check;
    }
    const DeliveryUnit& u = units[size_t(entry.unit)];
    SpecialDeliveryRow& r = check.row;
    // Whatever base held, an edited row is always pending.
    r.xh = -1;
    r.pcdm = u.pcdm;
    r.kldm = u.kldm;
    r.jhxz = u.jhxz;
    r.tddw = u.tddw;
    r.ksh = entry.ksh.trimmed();
    r.xm = entry.xm.trimmed();
    r.tdzy = entry.tdzy.trimmed();
    r.bz = entry.bz.trimmed();
    if (r.ksh.isEmpty() || r.xm.isEmpty()) {
        check.message = kSpecialDeliveryMissingText;
        return check;
    }
    if (!isRequestExamineeNumber(r.ksh)) {
        check.message = QStringLiteral("考生号只能由 1 至 14 个字母和数字组成。");
        return check;
    }
    // An empty score field clears any score base held. Otherwise the text must parse in the C
    // locale as a finite number from 0 to 100000: "612.5" passes, while "612,5" and "-1" fail.
    r.cj.reset();
    if (!entry.cj.trimmed().isEmpty()) {
        bool ok = false;
        const double score = QLocale::c().toDouble(entry.cj.trimmed(), &ok);
        if (!ok || !std::isfinite(score) || score < 0 || score > 100000) {
            check.message = QStringLiteral("高考成绩必须是一个数。");
            return check;
        }
        r.cj = score;
    }
    // The size is taken after trimming, so " A " passes as one character.
    if (r.tdzy.size() > 1) {
        check.message = QStringLiteral("投档志愿只能是一个字符。");
        return check;
    }
    check.accepted = true;
    return check;
}

// The width checks run again here, so a row from any caller is held to the widths reportFields
// declares. A breach throws before any SQL runs.
void StoreSpecialDeliveryRow(Database& univ, const SpecialDeliveryRow& row, const SpecialDeliveryRow* original)
{
    if (!isRequestExamineeNumber(row.ksh) || row.xm.size() > 64 || row.tddw.size() != 3 || row.tdzy.size() > 1
        || row.bz.size() > 254 || row.errorCode.size() > 1)
        throw RequestError(kSpecialDeliveryStoreFailedText);
    const QVariantList values { row.ksh, row.xm, row.cj ? QVariant(*row.cj) : QVariant(), row.pcdm, row.kldm, row.jhxz,
        row.tddw, row.tdzy, row.bz };
    StoreRequestRow(univ, kSpecialDeliveryStoreFailedText, [&] {
        if (original) {
            const int changed
                = univ.exec(QStringLiteral("UPDATE T_PJTD SET KSH = ?, XM = ?, CJ = ?, PCDM = ?, KLDM = ?, "
                                           "JHXZ = ?, TDDW = ?, TDZY = ?, BZ = ? WHERE XH < 0 AND KSH = ?"),
                    values + QVariantList { original->ksh });
            // A count other than one means the pending row of the original examinee number was not
            // matched; it is reported with the same store-failure text.
            if (changed != 1)
                throw RequestError(kSpecialDeliveryStoreFailedText);
        } else {
            // New rows enter as pending with XH -1 and an empty error code.
            univ.exec(
                QStringLiteral("INSERT INTO T_PJTD (XH, KSH, XM, CJ, PCDM, KLDM, JHXZ, TDDW, TDZY, BZ, error_code) "
                               "VALUES (-1, ?, ?, ?, ?, ?, ?, ?, ?, ?, '')"),
                values);
        }
    });
}

bool DeleteSpecialDeliveryRow(Database& univ, const QString& ksh)
{
    // Only pending rows are deleted; the result is true when at least one went.
    return univ.exec(QStringLiteral("DELETE FROM T_PJTD WHERE XH < 0 AND KSH = ?"), { ksh }) > 0;
}

void DiscardSpecialDelivery(Database& univ)
{
    univ.exec(QStringLiteral("DELETE FROM T_PJTD WHERE XH < 0"));
}

// Clearing the old error codes and refilling the report share one transaction, so a failure leaves
// both as they were. TDDW is stripped of its leading spaces and the rows are inserted in
// examinee-number order. The count is read after the commit.
qint64 BuildSpecialDeliveryReport(Database& univ)
{
    Transaction t(univ);
    univ.exec(QStringLiteral("UPDATE T_PJTD SET error_code = '' WHERE XH < 0"));
    univ.exec(QStringLiteral("DELETE FROM t_pjtd_report"));
    univ.exec(QStringLiteral("INSERT INTO t_pjtd_report (ksh, xm, cj, pcdm, kldm, jhxz, tddw, tdzy, bz) "
                             "SELECT KSH, XM, CJ, PCDM, KLDM, JHXZ, ltrim(TDDW, ' '), TDZY, BZ FROM T_PJTD "
                             "WHERE XH < 0 ORDER BY KSH"));
    t.commit();
    return univ.scalar(QStringLiteral("SELECT count(*) FROM t_pjtd_report")).toLongLong();
}

// Report rows are read back in rowid order.
QString WriteSpecialDeliveryPackage(Database& univ, const QString& uploadDir)
{
    return WriteRequestPackage(univ, uploadDir,
        { QStringLiteral("pjtd"), QStringLiteral("mp.adtg"), reportFields(),
            QStringLiteral("SELECT ksh, xm, cj, pcdm, kldm, jhxz, tddw, tdzy, bz FROM t_pjtd_report ORDER BY rowid") });
}

// The folder is cleared and recreated, and the guard removes it again on every exit, including
// throws. Member names are checked before anything is unpacked, and the name list handed to
// UnzipArchive holds only the members actually present.
SpecialDeliveryReply ReadSpecialDeliveryReply(const QString& package, const QString& downloadDir)
{
    const QString folder = QDir(downloadDir).filePath(QStringLiteral("pjtd"));
    // A folder left by an earlier reply must not lend this one its "mperr.adtg".
    RemoveDirectoryTree(folder, downloadDir);
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("不能建立目录 %1").arg(folder));
    struct FolderGuard {
        QString path, downloadDir;
        ~FolderGuard() { RemoveDirectoryTree(path, downloadDir); }
    } guard { folder, downloadDir };
    const auto bad = [](const QString& why) { return RequestError(QStringLiteral("招办的答复有误：") + why); };

    const std::optional<QList<ZipMemberInfo>> members = listArchive(package);
    if (!members)
        throw bad(QStringLiteral("答复文件无法打开。"));
    bool hasErrors = false;
    for (const ZipMemberInfo& m : *members) {
        const QString name = m.name.toLower();
        if (m.isDirectory || (name != kReplyMembers[0] && name != kReplyMembers[1]))
            throw bad(QStringLiteral("答复中有多余的文件 %1。").arg(m.name));
        hasErrors = hasErrors || name == kReplyMembers[1];
    }
    const QString expected = hasErrors ? kReplyMembers[0] + QLatin1Char(';') + kReplyMembers[1] : kReplyMembers[0];
    const ZipResult unzipped = UnzipArchive(package, folder, expected, kMaxReplyMember);
    if (unzipped != kZipOk)
        throw bad(QStringLiteral("答复文件无法解开（%1）。").arg(zipResultText(unzipped)));

    QFile res(resolvePath(folder, kReplyMembers[0]));
    if (!res.open(QIODevice::ReadOnly))
        throw bad(QStringLiteral("缺少 mpres.dat。"));
    // At most 64 bytes are read; the flag and the number need only the first 5.
    const QByteArray bytes = res.read(64);
    SpecialDeliveryReply reply;
    if (bytes.isEmpty())
        throw bad(QStringLiteral("mpres.dat 是空的。"));
    // Any nonzero first byte counts as a refusal.
    reply.refused = bytes[0] != 0;
    if (!reply.refused) {
        if (bytes.size() < 5)
            throw bad(QStringLiteral("mpres.dat 太短。"));
        // Bytes 1..4 are read as a little-endian 32-bit number: the bytes 00 2A 00 00 00 give
        // request number 42.
        reply.number = qFromLittleEndian<qint32>(bytes.constData() + 1);
        // A value with the top bit set reads as negative and is refused.
        if (reply.number < 0)
            throw bad(QStringLiteral("请求编号 %1 无效。").arg(reply.number));
        return reply;
    }
    if (!hasErrors)
        throw bad(QStringLiteral("缺少 mperr.adtg。"));
    Recordset errors;
    try {
        errors = OpenRecordsetFile(resolvePath(folder, kReplyMembers[1]));
    } catch (const std::exception& e) {
        throw bad(QStringLiteral("mperr.adtg 无法读取（%1）。").arg(errorText(e)));
    }
    // Both columns are looked up by name, so their position in the file does not matter.
    const int ksh = errors.indexOf(u"ksh"), error = errors.indexOf(u"error");
    if (ksh < 0 || error < 0)
        throw bad(QStringLiteral("mperr.adtg 缺少 ksh 或 error 列。"));
    // The first row whose number is invalid aborts the whole reply, naming its 1-based row.
    for (qsizetype r = 0; r < errors.rowCount(); ++r) {
        const QString number = cellText(errors, r, ksh);
        if (!isRequestExamineeNumber(number))
            throw bad(QStringLiteral("mperr.adtg 第 %1 行的考生号无效。").arg(r + 1));
        // The column holds one character (text(1)).
        reply.errors.emplace_back(number, cellText(errors, r, error).left(1));
    }
    return reply;
}

// One prepared statement is reused for every error. A number that names no pending row is
// collected instead of failing, and the codes that did match are still committed. A number given
// twice keeps the last code.
QStringList ApplySpecialDeliveryErrors(Database& univ, const SpecialDeliveryReply& reply)
{
    QStringList unknown;
    Transaction t(univ);
    Statement st(univ, QStringLiteral("UPDATE T_PJTD SET error_code = ? WHERE XH < 0 AND KSH = ?"));
    for (const auto& [ksh, code] : reply.errors) {
        st.bind(1, code);
        st.bind(2, ksh);
        if (st.exec() == 0)
            unknown << ksh;
    }
    t.commit();
    return unknown;
}

// The number is checked against the numbered rows before the transaction opens. Every pending row
// then takes the number and the time in one statement, with write points before and after the
// commit.
void ApplyAcceptedSpecialDelivery(Database& univ, qint64 number)
{
    CheckOfficeRequestNumber(univ, number, QStringLiteral("SELECT 1 FROM T_PJTD WHERE XH = ? LIMIT 1"),
        QStringLiteral("招办返回的批件投档请求编号 %1 无效。"), QStringLiteral("编号为 %1 的批件投档请求已经存在。"));
    Transaction t(univ);
    univ.exec(QStringLiteral("UPDATE T_PJTD SET XH = ?, TJSJ = now() WHERE XH < 0"), { double(number) });
    writePoint();
    t.commit();
    writePoint();
}

} // namespace zelmar
