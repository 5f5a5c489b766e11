// The commands of the change journal, the explanations and the dry run on an admission site:
// "assign --dry-run" writes nothing and tells what the real run then does; the real run's
// changes are all in the journal under the user and the action; explain tells why.

#include "admission_site.h"
#include "common/file_names.h"

#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

class JournalCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void dryRunJournalAndExplanations()
    {
        Site site;
        qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(site.root.filePath(QStringLiteral("locks"))));
        const QStringList track { QStringLiteral("--track"), QStringLiteral("1/5/1") };
        const QStringList before = site.dump();
        QString dry;
        QCOMPARE(
            runZelmarc(site, QStringList { QStringLiteral("assign"), QStringLiteral("--dry-run") } + track, &dry), 0);
        QVERIFY2(dry.contains(QStringLiteral("assign --dry-run: nothing was written")), qPrintable(dry));
        QCOMPARE(site.dump(), before);

        QString real;
        QCOMPARE(runZelmarc(site, QStringList { QStringLiteral("assign") } + track, &real), 0);
        // Every examinee the dry run named ends where it said.
        int named = 0;
        for (const QString& line : dry.split(QLatin1Char('\n'))) {
            const QStringList cells = line.split(QLatin1Char('\t'));
            if (cells.size() != 4 || !cells[0].startsWith(QLatin1String("2400")))
                continue;
            ++named;
            const QString lqzy = site.result(cells[0].toLatin1().constData()).section(QLatin1Char(' '), 1, 1);
            if (cells[3] == QStringLiteral("退档"))
                QVERIFY2(site.result(cells[0].toLatin1().constData()).startsWith(QLatin1Char('2')), qPrintable(line));
            else
                QVERIFY2(cells[3].startsWith(QStringLiteral("001-") + lqzy), qPrintable(line));
        }
        QCOMPARE(named, 8);

        QString journal;
        QCOMPARE(
            runZelmarc(site, QStringList { QStringLiteral("journal"), QStringLiteral("--tsv") } + track, &journal), 0);
        const QStringList rows = journal.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(rows.size(), 1 + named);
        for (const QString& row : rows.mid(1)) {
            const QStringList cells = row.split(QLatin1Char('\t'));
            QCOMPARE(cells.value(2), kUser);
            QCOMPARE(cells.value(3), QStringLiteral("自动分配专业"));
        }
        QString check;
        QCOMPARE(runZelmarc(site, { QStringLiteral("journal"), QStringLiteral("--check") }, &check), 0);
        QVERIFY2(check.contains(QStringLiteral("complete")), qPrintable(check));
        QString one;
        QCOMPARE(
            runZelmarc(site,
                QStringList { QStringLiteral("journal"), QStringLiteral("--ksh"), QStringLiteral("24000000000008") }
                    + track,
                &one),
            0);
        QVERIFY2(one.contains(QStringLiteral("journal: 1 change(s)")), qPrintable(one));

        // The examinee who refuses adjustment and was returned.
        QString why;
        QCOMPARE(
            runZelmarc(site, QStringList { QStringLiteral("explain"), QStringLiteral("24000000000008") } + track, &why),
            0);
        QVERIFY2(why.contains(QStringLiteral("未录: 不服从调剂")), qPrintable(why));
        QCOMPARE(
            runZelmarc(site, QStringList { QStringLiteral("explain"), QStringLiteral("NOBODY") } + track, &why), 1);
    }
};

QTEST_MAIN(JournalCommandsTest)
#include "journal_commands_test.moc"
