/*
 * Keeps an audit journal of examinee state changes and reads it back. SQLite triggers on T_TDD
 * write one row to t_change_journal per insert, update or delete, holding the before and after
 * images of the journalled columns, and two more triggers stop the journal itself from being
 * updated or deleted. ensureChangeJournal creates the table and reinstalls any trigger whose
 * stored text differs from the text built here; checkJournal uses the same comparison to report
 * tampered triggers and gaps in the sequence numbers. readJournal loads rows into JournalEntry
 * values, which changeText and journalTsv turn into text.
 */
#include "store/change_journal.h"

#include "common/catalogue.h"
#include "common/states.h"
#include "store/examinee_tables.h"

namespace zelmar {

namespace {

// onExamineeTable tells the T_TDD triggers from the journal's own by the "TR_T_TDD_" prefix, which
// the last two names do not carry.
const QString kUpdateTrigger = QStringLiteral("TR_T_TDD_JOURNAL_UPDATE");
const QString kInsertTrigger = QStringLiteral("TR_T_TDD_JOURNAL_INSERT");
const QString kDeleteTrigger = QStringLiteral("TR_T_TDD_JOURNAL_DELETE");
const QString kNoEditTrigger = QStringLiteral("TR_t_change_journal_NO_UPDATE");
const QString kNoDeleteTrigger = QStringLiteral("TR_t_change_journal_NO_DELETE");

// Each journalled column gets an old_ and a new_ column, so the table's column order follows
// journalColumns().
QString createTableStatement()
{
    QStringList lines;
    lines << QStringLiteral("CREATE TABLE %1 (").arg(kChangeJournalTable)
          << QStringLiteral("  seq INTEGER PRIMARY KEY,") << QStringLiteral("  changed_at DATETIME REAL NOT NULL,")
          << QStringLiteral("  changed_by TEXT(16) COLLATE NOCASE,")
          << QStringLiteral("  source TEXT(40) COLLATE NOCASE,") << QStringLiteral("  KSH %1,").arg(examineeKeyType())
          << QStringLiteral("  PCDM BINARY TEXT(2),") << QStringLiteral("  KLDM BINARY TEXT(2),")
          << QStringLiteral("  JHXZ BINARY TEXT(2),");
    // The examinee table's declarations, so that values compare as they do there.
    QStringList pairs;
    for (const QString& column : journalColumns()) {
        QString type;
        // The last case-insensitive match wins. A column not found among the fixed examinee
        // columns gets no declared type.
        for (const ColumnDef& c : examineeFixedColumns()) {
            if (c.name.compare(column, Qt::CaseInsensitive) == 0)
                type = c.type;
        }
        // NOT NULL is dropped because the old image is NULL for an insert and the new image is
        // NULL for a delete.
        type.remove(QStringLiteral(" NOT NULL"));
        pairs << QStringLiteral("  old_%1 %2").arg(column, type) << QStringLiteral("  new_%1 %2").arg(column, type);
    }
    lines << pairs.join(QStringLiteral(",\n")) << QStringLiteral(")");
    return lines.join(QLatin1Char('\n'));
}

// The INSERT of one journal row from a trigger: `old` and `new` name the row images, or NULL.
QString journalInsert(const QString& key, const QString& oldImage, const QString& newImage)
{
    // The time, user and source come from the SQL functions journal_time, journal_user and
    // journal_source, evaluated when the trigger fires. The key image supplies KSH and the batch
    // codes.
    QStringList columns { QStringLiteral("changed_at"), QStringLiteral("changed_by"), QStringLiteral("source"),
        QStringLiteral("KSH"), QStringLiteral("PCDM"), QStringLiteral("KLDM"), QStringLiteral("JHXZ") };
    QStringList values { QStringLiteral("journal_time()"), QStringLiteral("journal_user()"),
        QStringLiteral("journal_source()"), key + QStringLiteral(".KSH"), key + QStringLiteral(".PCDM"),
        key + QStringLiteral(".KLDM"), key + QStringLiteral(".JHXZ") };
    for (const QString& column : journalColumns()) {
        columns << QStringLiteral("old_") + column << QStringLiteral("new_") + column;
        // An empty image name writes NULL for every old_ or new_ value, as an insert has no old
        // row and a delete has no new row.
        values << (oldImage.isEmpty() ? QStringLiteral("NULL") : oldImage + QLatin1Char('.') + column)
               << (newImage.isEmpty() ? QStringLiteral("NULL") : newImage + QLatin1Char('.') + column);
    }
    return QStringLiteral("  INSERT INTO t_change_journal (%1)\n  VALUES (%2);")
        .arg(columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
}

// Name and CREATE statement of every trigger; those on T_TDD first.
std::vector<std::pair<QString, QString>> triggerStatements()
{
    const std::array<QString, kJournalColumnCount>& cols = journalColumns();
    QStringList differs;
    // IS NOT treats NULL as a value, so NULL to '' counts as a change. COLLATE BINARY makes a
    // case-only change such as 'a' to 'A' count even in a NOCASE column.
    for (const QString& c : cols)
        differs << QStringLiteral("OLD.%1 IS NOT NEW.%1 COLLATE BINARY").arg(c);
    // The trigger fires only for UPDATEs that name one of these columns, and the WHEN clause drops
    // updates that leave all of them as they were.
    const QString update = QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF %2 ON T_TDD\nWHEN %3\nBEGIN\n%4\nEND")
                               .arg(kUpdateTrigger, QStringList(cols.begin(), cols.end()).join(QStringLiteral(", ")),
                                   differs.join(QStringLiteral("\n  OR ")),
                                   journalInsert(QStringLiteral("NEW"), QStringLiteral("OLD"), QStringLiteral("NEW")));
    // An examinee delivered undecided is no decision of anybody's.
    const QString decided = QStringLiteral("NEW.KSZT IS NOT %1 OR NEW.SDBZ IS NOT %2 OR NEW.LQZY IS NOT ' ?' "
                                           "OR NEW.TDYYDM IS NOT '  ' OR coalesce(NEW.BZ, '') <> ''")
                                .arg(sql(ExamineeState::Undetermined), sql(Flag::Off));
    const QString insert
        = QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON T_TDD\nWHEN %2\nBEGIN\n%3\nEND")
              .arg(kInsertTrigger, decided, journalInsert(QStringLiteral("NEW"), QString(), QStringLiteral("NEW")));
    const QString remove
        = QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON T_TDD\nBEGIN\n%2\nEND")
              .arg(kDeleteTrigger, journalInsert(QStringLiteral("OLD"), QStringLiteral("OLD"), QString()));
    // The journal is append-only: any UPDATE or DELETE on it aborts the statement.
    const QString refuse = QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON t_change_journal\nBEGIN\n  SELECT "
                                          "RAISE(ABORT, '变更记录不能修改或删除');\nEND");
    return { { kUpdateTrigger, update }, { kInsertTrigger, insert }, { kDeleteTrigger, remove },
        { kNoEditTrigger, refuse.arg(kNoEditTrigger, QStringLiteral("UPDATE")) },
        { kNoDeleteTrigger, refuse.arg(kNoDeleteTrigger, QStringLiteral("DELETE")) } };
}

bool onExamineeTable(const QString& trigger)
{
    return trigger.startsWith(QLatin1String("TR_T_TDD_"));
}

// The stored text of a trigger, empty when there is none.
QString storedTrigger(Database& univ, const QString& name)
{
    // The stored text is compared character for character with the built text, so any difference,
    // even in spacing, marks the trigger as stale.
    return univ.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1"), { name })
        .toString();
}

std::optional<QString> optionalText(const Statement& st, int column)
{
    if (st.isNull(column))
        return std::nullopt;
    return st.text(column);
}

// Blanks are significant in the codes, so an LQZY of " ?" is shown as ' ?' and an empty text as
// ''. A NULL is shown as "-".
QString quoted(const std::optional<QString>& v)
{
    if (!v)
        return QStringLiteral("-");
    // Blanks are the codes' own characters: they are shown.
    if (v->isEmpty() || v->startsWith(QLatin1Char(' ')) || v->endsWith(QLatin1Char(' ')))
        return QLatin1Char('\'') + *v + QLatin1Char('\'');
    return *v;
}

} // namespace

const std::array<QString, kJournalColumnCount>& journalColumns()
{
    // Index 0 must stay KSZT, because changeText turns column 0 into a state name.
    // journalColumnCaptions follows the same order.
    static const std::array<QString, kJournalColumnCount> columns { QStringLiteral("KSZT"), QStringLiteral("DQTDDW"),
        QStringLiteral("LQZY"), QStringLiteral("TDYYDM"), QStringLiteral("BZ"), QStringLiteral("LQFS"),
        QStringLiteral("SDBZ") };
    return columns;
}

const std::array<QString, kJournalColumnCount>& journalColumnCaptions()
{
    static const std::array<QString, kJournalColumnCount> captions { QStringLiteral("状态"), QStringLiteral("预录单位"),
        QStringLiteral("预录专业"), QStringLiteral("退档原因"), QStringLiteral("备注"), QStringLiteral("录取方式"),
        QStringLiteral("锁定") };
    return captions;
}

QStringList changeJournalTriggerNames()
{
    QStringList names;
    for (const auto& t : triggerStatements())
        names << t.first;
    return names;
}

void ensureChangeJournal(Database& univ)
{
    const bool hasExaminees = univ.hasTable(kExamineeTable);
    std::vector<std::pair<QString, QString>> stale;
    for (const auto& t : triggerStatements()) {
        // Without T_TDD its triggers could not be created, so they are neither checked nor
        // installed. The journal's own two triggers always are.
        if ((hasExaminees || !onExamineeTable(t.first)) && storedTrigger(univ, t.first) != t.second)
            stale.push_back(t);
    }
    const bool hasJournal = univ.hasTable(kChangeJournalTable);
    // Already complete, so nothing is written and no transaction is opened.
    if (hasJournal && stale.empty())
        return;
    Transaction transaction(univ);
    // The table must exist before the triggers: two are defined on it and the others insert into
    // it.
    if (!hasJournal)
        univ.exec(createTableStatement());
    for (const auto& t : stale) {
        // Dropping first lets a changed trigger be replaced under the same name.
        univ.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(t.first));
        univ.exec(t.second);
    }
    transaction.commit();
}

std::vector<int> JournalEntry::changedColumns() const
{
    std::vector<int> out;
    for (int c = 0; c < kJournalColumnCount; ++c) {
        // An arrival or departure reports every column; otherwise a column counts when its two
        // optional values differ, where a NULL differs from any text.
        if (arrival() || departure() || before[size_t(c)] != after[size_t(c)])
            out.push_back(c);
    }
    return out;
}

QString JournalEntry::changeText(JournalStates states) const
{
    // The state is the journal's first column.
    const auto shown = [states](int column, const std::optional<QString>& v) {
        // Falls back to the quoted code when examineeStateLabel gives no name for the stored
        // value.
        if (column == 0 && states == JournalStates::Names && v) {
            const QString name = examineeStateLabel(*v);
            if (!name.isEmpty())
                return name;
        }
        return quoted(v);
    };
    QStringList parts;
    const auto& captions = journalColumnCaptions();
    if (arrival() || departure()) {
        // An arrival shows the new image and a departure the old one, in full and in parentheses.
        // An update shows pairs such as "备注 -→x", joined by two spaces.
        const auto& values = arrival() ? after : before;
        for (int c = 0; c < kJournalColumnCount; ++c)
            parts << captions[size_t(c)] + QLatin1Char(' ') + shown(c, values[size_t(c)]);
        return (arrival() ? QStringLiteral("新增 (") : QStringLiteral("移出 (")) + parts.join(QLatin1Char(' '))
            + QLatin1Char(')');
    }
    for (const int c : changedColumns())
        parts << captions[size_t(c)] + QLatin1Char(' ') + shown(c, before[size_t(c)]) + QStringLiteral("→")
                + shown(c, after[size_t(c)]);
    return parts.join(QStringLiteral("  "));
}

std::vector<JournalEntry> readJournal(Database& univ, const JournalFilter& filter)
{
    std::vector<JournalEntry> out;
    if (!univ.hasTable(kChangeJournalTable))
        return out;
    QStringList columns { QStringLiteral("seq"), QStringLiteral("changed_at"), QStringLiteral("changed_by"),
        QStringLiteral("source"), QStringLiteral("KSH"), QStringLiteral("PCDM"), QStringLiteral("KLDM"),
        QStringLiteral("JHXZ") };
    for (const QString& c : journalColumns())
        columns << QStringLiteral("old_") + c << QStringLiteral("new_") + c;
    QStringList where;
    QVariantList values;
    // Setting any of the three batch codes matches all three, so one left empty must be empty in
    // the row. Each placeholder number comes from the count of values bound before it, so the
    // filters must append in this order.
    if (!filter.pcdm.isEmpty() || !filter.kldm.isEmpty() || !filter.jhxz.isEmpty()) {
        where << QStringLiteral("PCDM = ?%1 AND KLDM = ?%2 AND JHXZ = ?%3")
                     .arg(values.size() + 1)
                     .arg(values.size() + 2)
                     .arg(values.size() + 3);
        values << filter.pcdm << filter.kldm << filter.jhxz;
    }
    if (!filter.ksh.isEmpty()) {
        values << filter.ksh.trimmed();
        where << QStringLiteral("KSH = ?%1").arg(values.size());
    }
    if (filter.since) {
        // changed_at is stored as an OLE day number, so the bound is converted the same way.
        values << oleDayFromDateTime(*filter.since);
        where << QStringLiteral("changed_at >= ?%1").arg(values.size());
    }
    QString text = QStringLiteral("SELECT %1 FROM t_change_journal").arg(columns.join(QStringLiteral(", ")));
    if (!where.isEmpty())
        text += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    text += QStringLiteral(" ORDER BY seq");
    Statement st(univ, text);
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values[i]);
    while (st.step()) {
        JournalEntry& e = out.emplace_back();
        e.seq = st.toInt64(0);
        e.time = dateTimeFromOleDay(st.toDouble(1));
        e.user = st.text(2);
        e.source = st.text(3);
        e.ksh = st.text(4);
        e.pcdm = st.text(5);
        e.kldm = st.text(6);
        e.jhxz = st.text(7);
        for (int c = 0; c < kJournalColumnCount; ++c) {
            // Columns 0–7 are the fixed fields; after them each journalled column c has its old
            // value at 8+2c and its new value at 9+2c.
            e.before[size_t(c)] = optionalText(st, 8 + 2 * c);
            e.after[size_t(c)] = optionalText(st, 9 + 2 * c);
        }
    }
    return out;
}

JournalCheck checkJournal(Database& univ)
{
    JournalCheck check;
    if (!univ.hasTable(kChangeJournalTable)) {
        check.tableMissing = true;
        return check;
    }
    const bool hasExaminees = univ.hasTable(kExamineeTable);
    for (const auto& t : triggerStatements()) {
        if ((hasExaminees || !onExamineeTable(t.first)) && storedTrigger(univ, t.first) != t.second)
            check.missingTriggers << t.first;
    }
    // Walks the sequence numbers in order. For seqs 1, 2, 5 it records the gap (3, 4), leaves
    // expected at 6 and counts 3 rows.
    qint64 expected = 1;
    Statement st(univ, QStringLiteral("SELECT seq FROM t_change_journal ORDER BY seq"));
    while (st.step()) {
        const qint64 seq = st.toInt64(0);
        if (seq > expected)
            check.gaps.emplace_back(expected, seq - 1);
        expected = seq + 1;
        ++check.rows;
    }
    // The highest number given, also when the last rows were removed (a journal made with its
    // numbers kept apart; one numbered by its rows gives the last row's).
    const QVariant last = univ.hasTable(QStringLiteral("sqlite_sequence"))
        ? univ.scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?1"), { kChangeJournalTable })
        : QVariant();
    // When sqlite_sequence has a higher number, say 8, for the example above, lastSeq is 8 and (6,
    // 8) is added as a trailing gap. An empty journal with no sequence entry gives 0 and no gap.
    check.lastSeq = std::max(expected - 1, last.isValid() ? last.toLongLong() : 0);
    if (check.lastSeq >= expected)
        check.gaps.emplace_back(expected, check.lastSeq);
    return check;
}

QStringList JournalCheck::findings() const
{
    QStringList out;
    if (tableMissing)
        out << QStringLiteral("变更记录表 %1 不存在").arg(kChangeJournalTable);
    // A single missing number gets its own message; a run is reported as a range.
    for (const auto& [first, last] : gaps)
        out << (first == last ? QStringLiteral("缺少第 %1 条变更记录").arg(first)
                              : QStringLiteral("缺少第 %1 至 %2 条变更记录").arg(first).arg(last));
    for (const QString& name : missingTriggers)
        out << QStringLiteral("触发器 %1 缺失或已被改动").arg(name);
    return out;
}

QString journalTsv(const std::vector<JournalEntry>& entries)
{
    QStringList heading { QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("操作人"),
        QStringLiteral("来源"), QStringLiteral("考生号"), QStringLiteral("批次"), QStringLiteral("科类"),
        QStringLiteral("计划性质") };
    for (const QString& caption : journalColumnCaptions())
        heading << QStringLiteral("原") + caption << QStringLiteral("新") + caption;
    QString out = heading.join(QLatin1Char('\t')) + QLatin1Char('\n');
    // Tabs and line breaks of a note would break the columns.
    const auto cell = [](const std::optional<QString>& v) {
        // A NULL becomes an empty cell. The key and batch codes are written as they are, without
        // this cleaning.
        return v ? QString(*v)
                       .replace(QLatin1Char('\t'), QLatin1Char(' '))
                       .replace(QLatin1Char('\n'), QLatin1Char(' '))
                       .remove(QLatin1Char('\r'))
                 : QString();
    };
    for (const JournalEntry& e : entries) {
        QStringList row { QString::number(e.seq), e.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), cell(e.user),
            cell(e.source), e.ksh, e.pcdm, e.kldm, e.jhxz };
        for (int c = 0; c < kJournalColumnCount; ++c)
            row << cell(e.before[size_t(c)]) << cell(e.after[size_t(c)]);
        out += row.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

} // namespace zelmar
