/*
 * Reads and changes the messages of table T_XXJH, where XXLX holds the box code and XH the message
 * number, and presents one box as a table model. The model keeps its own copy of the list rows for
 * the current box, person filter and first day; each setter re-runs ListMails and resets the
 * model. Opening a message reads its full row and, in the inbox, marks it read and updates just
 * that row of the copy, while deleting goes through DeleteMails and then reloads the whole list.
 */
#include "sync/mail_box.h"

#include "common/database.h"

#include <QDateTime>

namespace zelmar {

namespace {

// Days to go back from today, in the order of MailDateFilterTexts; the first entry also serves any
// index outside the list.
const int kDaysBack[] = { 10000, 13, 6, 3, 1, 0 };

QString boxCode(MailBox box)
{
    return text(box);
}

} // namespace

QStringList MailDateFilterTexts()
{
    return { QStringLiteral("全部"), QStringLiteral("两个星期内"), QStringLiteral("一个星期内"),
        QStringLiteral("四天内"), QStringLiteral("两天内"), QStringLiteral("今天") };
}

double MailFirstDay(int dateFilterIndex, const QDate& today)
{
    // Index 1 gives 13, so the first day is today minus 13 days at 00:00; index 5 gives today at
    // midnight; -1 or 6 fall back to 10000 days.
    const int back = dateFilterIndex >= 0 && dateFilterIndex < int(std::size(kDaysBack)) ? kDaysBack[dateFilterIndex]
                                                                                         : kDaysBack[0];
    return oleDayFromDateTime(QDateTime(today.addDays(-back), QTime(0, 0)));
}

QString MailTimeText(double sj)
{
    return dateTimeFromOleDay(sj).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

std::vector<MailListRow> ListMails(Database& univ, MailBox box, const QString& personPrefix, double firstDay)
{
    // SFJR "contains" the prefix ignoring letter case: a hand-typed ":ZBTD1.5.1" is the
    // delivery group's too.
    Statement q(univ,
        QStringLiteral("SELECT XH, SFJR, ZT, SJ, YD FROM T_XXJH WHERE XXLX = ?1 AND SJ >= ?2"
                       " AND (?3 = '' OR instr(lower(SFJR), ?3) > 0) ORDER BY rowid"));
    q.bindText(1, boxCode(box));
    q.bindDouble(2, firstDay);
    // The query lowers SFJR, so lowering the prefix as well makes the match ignore letter case and
    // find it anywhere in the field; an empty prefix satisfies ?3 = '' and lists every row of the
    // box.
    q.bindText(3, personPrefix.toLower());
    std::vector<MailListRow> rows;
    while (q.step()) {
        MailListRow r;
        r.xh = q.toInt64(0);
        r.person = q.text(1);
        r.subject = q.text(2);
        r.sj = q.toDouble(3);
        // Any YD other than the on flag counts as unread.
        r.read = q.text(4) == text(Flag::On);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::optional<StoredMail> ReadMail(Database& univ, MailBox box, qint64 xh)
{
    Statement q(univ, QStringLiteral("SELECT SFJR, ZT, ZW, SJ, YD FROM T_XXJH WHERE XXLX = ?1 AND XH = ?2"));
    q.bindText(1, boxCode(box));
    q.bindInt64(2, xh);
    // No row with that box and number gives nullopt, so a number from the other box is not found.
    if (!q.step())
        return std::nullopt;
    StoredMail m;
    m.xh = xh;
    m.person = q.text(0);
    m.subject = q.text(1);
    m.body = q.text(2);
    m.sj = q.toDouble(3);
    m.read = q.text(4) == text(Flag::On);
    return m;
}

bool MarkMailRead(Database& univ, MailBox box, qint64 xh)
{
    // Only inbox messages carry a read mark; other boxes are never changed.
    if (box != MailBox::Inbox)
        return false;
    // The YD condition skips messages already read, so the result is true only when this call
    // changed a row.
    return univ.exec(QStringLiteral("UPDATE T_XXJH SET YD = ?1 WHERE XXLX = ?2 AND XH = ?3 AND "
                                    "(YD IS NULL OR YD <> ?1)"),
               { text(Flag::On), boxCode(box), xh })
        > 0;
}

int DeleteMails(Database& univ, MailBox box, const QList<qint64>& numbers)
{
    // All deletions commit together; an exception before the commit applies none of them.
    Transaction transaction(univ);
    Statement del(univ, QStringLiteral("DELETE FROM T_XXJH WHERE XXLX = ?1 AND XH = ?2"));
    int deleted = 0;
    for (qint64 xh : numbers) {
        // Resetting lets the one prepared statement be rebound for each number.
        del.reset();
        del.bindText(1, boxCode(box));
        del.bindInt64(2, xh);
        // exec gives the number of rows removed, so unknown or repeated numbers add nothing to the
        // total.
        deleted += del.exec();
    }
    transaction.commit();
    return deleted;
}

// ---- model ---------------------------------------------------------------------------------

MailBoxModel::MailBoxModel(Database& univ, QObject* parent)
    : QAbstractTableModel(parent)
    , m_univ(univ)
    , m_firstDay(MailFirstDay(0, QDate::currentDate()))
{
}

void MailBoxModel::setBox(MailBox box)
{
    m_box = box;
    // The person and time captions depend on the box, so the header is refreshed along with the
    // rows.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    refill();
}

void MailBoxModel::setPersonFilter(const QString& prefix)
{
    m_person = prefix;
    refill();
}

bool MailBoxModel::setFirstDay(double firstDay)
{
    // An unchanged first day skips the reload, and false tells the caller nothing changed.
    if (firstDay == m_firstDay)
        return false;
    m_firstDay = firstDay;
    refill();
    return true;
}

void MailBoxModel::refill()
{
    // The query runs before the reset begins, so a query that throws leaves the old rows and the
    // view consistent.
    std::vector<MailListRow> rows = ListMails(m_univ, m_box, m_person, m_firstDay);
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int MailBoxModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MailBoxModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MailBoxModel::data(const QModelIndex& index, int role) const
{
    // Invalid or out-of-range indexes give an empty value through rowAt.
    const MailListRow* r = index.isValid() ? rowAt(index.row()) : nullptr;
    if (!r)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case PersonColumn:
            return r->person;
        case SubjectColumn:
            return r->subject;
        case TimeColumn:
            return MailTimeText(r->sj);
        default:
            return {};
        }
    // NumberRole and ReadRole answer the same for every column of the row.
    case NumberRole:
        return r->xh;
    case ReadRole:
        return r->read;
    default:
        return {};
    }
}

QVariant MailBoxModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PersonColumn:
        return personCaption(m_box);
    case SubjectColumn:
        return QStringLiteral("主题");
    case TimeColumn:
        return timeCaption(m_box);
    default:
        return {};
    }
}

const MailListRow* MailBoxModel::rowAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[size_t(row)] : nullptr;
}

std::optional<StoredMail> MailBoxModel::open(int row)
{
    const MailListRow* r = rowAt(row);
    if (!r)
        return std::nullopt;
    std::optional<StoredMail> mail = ReadMail(m_univ, m_box, r->xh);
    // The database is marked first; the cached row and the view change only when MarkMailRead
    // actually updated a row.
    if (mail && m_box == MailBox::Inbox && !r->read && MarkMailRead(m_univ, m_box, r->xh)) {
        m_rows[size_t(row)].read = true;
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1), { ReadRole, Qt::DecorationRole });
    }
    return mail;
}

int MailBoxModel::deleteRows(const QList<int>& rows)
{
    QList<qint64> numbers;
    for (int row : rows)
        if (const MailListRow* r = rowAt(row))
            numbers << r->xh;
    // Rows out of range are dropped; the list is reloaded even when nothing was deleted, so the
    // view matches the table afterwards.
    const int deleted = numbers.isEmpty() ? 0 : DeleteMails(m_univ, m_box, numbers);
    refill();
    return deleted;
}

QString MailBoxModel::personCaption(MailBox box)
{
    return box == MailBox::Inbox ? QStringLiteral("发件人") : QStringLiteral("收件人");
}

QString MailBoxModel::timeCaption(MailBox box)
{
    return box == MailBox::Inbox ? QStringLiteral("接收时间") : QStringLiteral("发送时间");
}

QString MailBoxModel::boxName(MailBox box)
{
    return box == MailBox::Inbox ? QStringLiteral("收件箱") : QStringLiteral("发件箱");
}

} // namespace zelmar
