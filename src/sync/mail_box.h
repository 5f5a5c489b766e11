#pragma once

// The mailbox T_XXJH of the admission database: the inbox (mails the office sent, XXLX "1")
// and the sent box ("2"), each numbered by XH. The mail window and `zelmarc mail` list,
// read, mark and delete mails through these functions and the item model over one box.
//
// The lists are filtered twice: by person (a group's prefix the SFJR text contains, ignoring
// letter case; empty for everyone) and by the first day listed (mails whose SJ is not before
// it). The model reads the box again on every refill, only the listed columns and never the
// bodies, so a filter change over a box of ten thousand mails stays a single indexed query.

#include "common/states.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zelmar {

class Database;

struct MailListRow {
    qint64 xh = 0;
    QString person; // SFJR
    QString subject; // ZT
    double sj = 0; // SJ, OLE day number
    bool read = false; // YD
};

struct StoredMail {
    qint64 xh = 0;
    QString person, subject, body;
    double sj = 0;
    bool read = false;
};

// The date filter's entries: "全部", "两个星期内", "一个星期内", "四天内", "两天内", "今天".
QStringList MailDateFilterTexts();
// The first day an entry lists (today minus 10000, 13, 6, 3, 1 or 0 days), as an OLE day
// number at midnight. An index outside the list counts as "全部".
double MailFirstDay(int dateFilterIndex, const QDate& today);
// "yyyy-mm-dd hh:nn" of a stored time.
QString MailTimeText(double sj);

// The rows of a box in table order that pass both filters.
std::vector<MailListRow> ListMails(Database& univ, MailBox box, const QString& personPrefix, double firstDay);
// One mail, or nothing when the box holds no such number.
std::optional<StoredMail> ReadMail(Database& univ, MailBox box, qint64 xh);
// Marks a received mail read; true when it was unread. Sent mails are never marked.
bool MarkMailRead(Database& univ, MailBox box, qint64 xh);
// Deletes the mails of these numbers from the box, in one transaction; the number deleted.
int DeleteMails(Database& univ, MailBox box, const QList<qint64>& numbers);

class MailBoxModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PersonColumn, SubjectColumn, TimeColumn, ColumnCount };
    enum Role { NumberRole = Qt::UserRole + 1, ReadRole };

    explicit MailBoxModel(Database& univ, QObject* parent = nullptr);

    MailBox box() const { return m_box; }
    // Switches the box and refills.
    void setBox(MailBox box);
    // A group's prefix, or empty for everyone; refills.
    void setPersonFilter(const QString& prefix);
    // Refills only when the first day changed; true when it refilled.
    bool setFirstDay(double firstDay);
    double firstDay() const { return m_firstDay; }
    // Reads the box again.
    void refill();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const MailListRow* rowAt(int row) const;
    // The mail of a row; in the inbox an unread one is marked read, in the database and here.
    std::optional<StoredMail> open(int row);
    // Deletes the mails of these rows and refills; the number deleted.
    int deleteRows(const QList<int>& rows);

    // "发件人"/"收件人" by box, and the other captions the window shows for it.
    static QString personCaption(MailBox box);
    static QString timeCaption(MailBox box);
    static QString boxName(MailBox box); // "收件箱" / "发件箱"

private:
    Database& m_univ;
    MailBox m_box = MailBox::Inbox;
    QString m_person;
    double m_firstDay = 0;
    std::vector<MailListRow> m_rows;
};

} // namespace zelmar
