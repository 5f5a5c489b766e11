/*
 * Keeps the office's two-way mail with universities in the province database and moves it in and
 * out as packages. Office mail is posted with postOfficeMail, inside the caller's transaction, and
 * a workstation fetches it with writeMailPackage, which uses the send time as a cursor. University
 * mail arrives as a ZIP package holding one UTF-16LE text. mailUploadAllowed is the cheap check
 * before the upload, and acceptUniversityMail repeats it and then checks the text in full before
 * storing it. Every reader opens the database through openMailDb, which creates the mail tables on
 * first use.
 */
#include "province/province_mail.h"

#include "common/database.h"
#include "common/file_names.h"
#include "common/zip_archive.h"
#include "province/office_packages.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <stdexcept>

namespace zelmar::office {

namespace {

// One millisecond as a fraction of a day: the step between two mails to one university.
constexpr double kMillisecond = 1.0 / 86400000.0;

// Opens the province database of `folder`, throwing when it has none, and adds the mail tables if
// they are missing, so that older databases can be read without a separate step.
Database openMailDb(const QString& folder)
{
    const QString path = provinceDatabasePath(folder);
    if (!QFileInfo::exists(path))
        throw std::runtime_error(qPrintable(QStringLiteral("no province in %1").arg(folder)));
    Database db(path, Database::Mode::Shared);
    ensureMailSchema(db);
    return db;
}

// Refuses every character below U+0020 except tab, so a lone CR or LF left inside a line after the
// split also fails.
bool isCleanLine(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            return false;
    return true;
}

} // namespace

void ensureMailSchema(Database& db)
{
    db.execScript(QStringLiteral(
        // Mails the office sent to a university: sender's user code, send time (OLE day).
        "CREATE TABLE IF NOT EXISTS office_mails (id INTEGER PRIMARY KEY, yxdm TEXT NOT NULL, sender TEXT NOT NULL,"
        "  sent REAL NOT NULL, subject TEXT, body TEXT);"
        "CREATE INDEX IF NOT EXISTS office_mails_sent ON office_mails (yxdm, sent);"
        // Mails universities sent to a group of a track.
        "CREATE TABLE IF NOT EXISTS university_mails (id INTEGER PRIMARY KEY, yxdm TEXT NOT NULL,"
        "  pcdm TEXT NOT NULL, kldm TEXT NOT NULL, jhxz TEXT NOT NULL, group_code TEXT NOT NULL,"
        "  received TEXT NOT NULL, subject TEXT, body TEXT);"));
}

QStringList officeGroupCodes()
{
    return { QStringLiteral("ZBTD"), QStringLiteral("ZBLJ"), QStringLiteral("ZBJH") };
}

double postOfficeMail(Database& db, const QString& yxdm, const QString& sender, const QString& subject,
    const QString& body, const QDateTime& now)
{
    ensureMailSchema(db);
    // MAX over no rows is NULL, so the first mail to a university takes `now` unchanged.
    const QVariant last = db.scalar(QStringLiteral("SELECT MAX(sent) FROM office_mails WHERE yxdm = ?"), { yxdm });
    double sent = oleDayFromDateTime(now);
    // A clock that stands still or goes back still yields a strictly later time, which keeps the
    // `sent > newestHeld` cursor in writeMailPackage from skipping or repeating a mail.
    if (!last.isNull())
        sent = std::max(sent, last.toDouble() + kMillisecond);
    db.exec(QStringLiteral("INSERT INTO office_mails (yxdm, sender, sent, subject, body) VALUES (?, ?, ?, ?, ?)"),
        { yxdm, sender, sent, subject, body });
    return sent;
}

Status writeMailPackage(
    const ProvinceModel& model, const QString& folder, const QString& yxdm, double newestHeld, const QString& file)
{
    // Only served universities are known here; others and unknown codes are refused before the
    // database is opened.
    if (model.universityIndex(yxdm) < 0)
        return kMailUnknownRecipient;
    Recordset rs({ textField(QStringLiteral("yhdm"), 16), dateField(QStringLiteral("fssj")),
        textField(QStringLiteral("xxt"), 255), textField(QStringLiteral("xx"), 0) });
    {
        Database db = openMailDb(folder);
        Statement q(db,
            QStringLiteral("SELECT sender, sent, subject, body FROM office_mails WHERE yxdm = ? AND sent > ?"
                           " ORDER BY sent"));
        q.bind(1, yxdm);
        q.bind(2, newestHeld);
        while (q.step())
            rs.appendRow({ q.text(0), q.toDouble(1), q.text(2), q.text(3) });
    }
    // Returns status 1 and writes no file when the workstation already holds every mail.
    if (rs.rowCount() == 0)
        return 1;
    // The stamp is the season's delivery day, not the current time, so repeated fetches of the
    // same mails give byte-equal archives.
    writePackage({ { QStringLiteral("XR.adtg"), rs } }, file, packageStamp(model));
    return 0;
}

Status mailUploadAllowed(const ProvinceModel& model, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const QString& groupCode, qint64 size)
{
    // The recipient is checked before the size, so an unknown group or track yields
    // kMailUnknownRecipient even when the size is also bad. Accepted sizes run from 1 byte up to 1
    // MiB inclusive.
    if (!officeGroupCodes().contains(groupCode) || model.trackIndex(pcdm, kldm, jhxz) < 0)
        return kMailUnknownRecipient;
    return size > 0 && size <= kMaxMailPackage ? 0 : kMailBadPackage;
}

Status acceptUniversityMail(const ProvinceModel& model, const QString& folder, const QString& yxdm, const QString& pcdm,
    const QString& kldm, const QString& jhxz, const QString& groupCode, const QString& package, QString* why)
{
    const auto refuse = [why](Status st, const QString& reason) {
        if (why)
            *why = reason;
        return st;
    };
    if (model.universityIndex(yxdm) < 0)
        return refuse(kMailUnknownRecipient, QStringLiteral("unknown university"));
    const Status allowed = mailUploadAllowed(model, pcdm, kldm, jhxz, groupCode, QFileInfo(package).size());
    if (allowed != 0)
        return refuse(allowed, QStringLiteral("no such group or track, or the package is too large"));
    // The temporary folder and the unpacked file go away when `unpack` leaves scope, on every
    // return path.
    QTemporaryDir unpack;
    if (!unpack.isValid())
        throw std::runtime_error("no temporary folder");
    const ZipResult rc = UnzipArchive(package, unpack.path(), QStringLiteral("xs.txt"), kMaxMailText);
    if (rc != kZipOk)
        return refuse(kMailBadPackage, zipResultText(rc));
    QFile file(resolvePath(unpack.path(), QStringLiteral("xs.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return refuse(kMailBadPackage, file.errorString());
    // Reading one byte past the limit makes an over-long text show up: a 262145-byte file reads
    // 262145 bytes and is refused. An odd count cannot be whole UTF-16 units.
    const QByteArray bytes = file.read(kMaxMailText + 1);
    if (bytes.size() > kMaxMailText || bytes.size() % 2 != 0)
        return refuse(kMailBadPackage, QStringLiteral("xs.txt is no UTF-16 text of at most 256 KB"));
    if (bytes.startsWith("\xFF\xFE"))
        return refuse(kMailBadPackage, QStringLiteral("xs.txt starts with a byte-order mark"));
    QString text;
    text.resize(bytes.size() / 2);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(quint8(bytes[2 * i]) | (quint8(bytes[2 * i + 1]) << 8)));
    if (!text.endsWith(QStringLiteral("\r\n")))
        return refuse(kMailBadPackage, QStringLiteral("xs.txt does not end its lines with CR LF"));
    // Example: "Hi\r\nLine\r\n" splits into "Hi", "Line" and an empty tail; removing the tail
    // leaves subject "Hi" and body "Line".
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeLast(); // after the last CR LF
    for (const QString& line : lines)
        if (!isCleanLine(line))
            return refuse(kMailBadPackage, QStringLiteral("xs.txt holds a control character inside a line"));
    const QString subject = lines.value(0);
    const QString body = lines.mid(1).join(QStringLiteral("\r\n"));
    Database db = openMailDb(folder);
    db.exec(QStringLiteral("INSERT INTO university_mails (yxdm, pcdm, kldm, jhxz, group_code, received, subject,"
                           " body) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        { yxdm, pcdm, kldm, jhxz, groupCode, QDateTime::currentDateTime().toString(Qt::ISODateWithMs), subject, body });
    return 0;
}

// Returns every university's mail when `yxdm` is empty, because the first bound value then
// satisfies `? = ''`.
std::vector<UniversityMail> universityMails(const QString& folder, const QString& yxdm)
{
    Database db = openMailDb(folder);
    Statement q(db,
        QStringLiteral("SELECT id, yxdm, pcdm, kldm, jhxz, group_code, received, subject, body FROM university_mails"
                       " WHERE ? = '' OR yxdm = ? ORDER BY id"));
    q.bind(1, yxdm);
    q.bind(2, yxdm);
    std::vector<UniversityMail> out;
    while (q.step()) {
        UniversityMail m;
        m.id = q.toInt64(0);
        m.yxdm = q.text(1);
        // The three track codes are joined with slashes, for example "1/5/1".
        m.track = q.text(2) + QLatin1Char('/') + q.text(3) + QLatin1Char('/') + q.text(4);
        m.groupCode = q.text(5);
        m.received = QDateTime::fromString(q.text(6), Qt::ISODateWithMs);
        m.subject = q.text(7);
        m.body = q.text(8);
        out.push_back(std::move(m));
    }
    return out;
}

// Like universityMails, an empty `yxdm` selects the mail to every university. Ordering is by send
// time, which is strictly increasing per university.
std::vector<OfficeMail> officeMails(const QString& folder, const QString& yxdm)
{
    Database db = openMailDb(folder);
    Statement q(db,
        QStringLiteral("SELECT id, yxdm, sender, sent, subject, body FROM office_mails WHERE ? = '' OR yxdm = ?"
                       " ORDER BY sent"));
    q.bind(1, yxdm);
    q.bind(2, yxdm);
    std::vector<OfficeMail> out;
    while (q.step())
        out.push_back({ q.toInt64(0), q.text(1), q.text(2), q.toDouble(3), q.text(4), q.text(5) });
    return out;
}

} // namespace zelmar::office
