// The window "变更记录" over a small open track, offscreen: it lists the track's journal,
// filters by examinee and time, exports what it shows, and checks the journal. With
// ZELMAR_SCREENSHOT_DIR set, change_journal_1024.png and change_journal_1366.png are saved.

#include "common/change_context.h"
#include "track_fixture.h"
#include "ui/change_journal_window.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Fixture: three examinees and an open track. Acting as leader under the source 调整预录专业, it sets
// state and major for K1 and K2, then locks K2. These updates give the journal its changes after
// the arrivals.
struct Track {
    Track()
    {
        for (const char* ksh : { "K1", "K2", "K3" }) {
            Examinee e;
            e.ksh = QString::fromLatin1(ksh);
            e.xm = QStringLiteral("考生") + e.ksh;
            t.add(e);
        }
        ok = t.open();
        Database& db = t.dm.UnivConn();
        setChangeUser(db, QStringLiteral("leader"));
        // The source object lives until the constructor ends, so both updates run under it. The
        // last journal row reports this source.
        const ChangeSource source(db, QStringLiteral("调整预录专业"));
        db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '1', LQZY = '01', TDYYDM = '  ', BZ = '' WHERE KSH IN "
                               "('K1', 'K2')"));
        db.exec(QStringLiteral("UPDATE T_TDD SET SDBZ = '1' WHERE KSH = 'K2'"));
    }
    // Filter over the track with its first three fields set and the last two left empty.
    JournalFilter track() const { return { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), {}, {} }; }
    TrackFixture t;
    bool ok = false;
};

} // namespace

class ChangeJournalWindowTest : public QObject {
    Q_OBJECT
private slots:
    void listsFiltersAndExportsTheTracksJournal()
    {
        Track k;
        QVERIFY(k.ok);
        ChangeJournalWindow w(k.t.dm, k.track(), QStringLiteral("1 本科一批"));
        QAbstractItemModelTester tester(&w.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The three arrivals with a note (the fixture's rows) and the three changes.
        const int all = w.Model().rowCount();
        QVERIFY(all >= 3);
        // Journal rows run oldest first: the first is an arrival and the last is K2's lock, 0→1.
        QCOMPARE(w.Model().index(all - 1, ChangeJournalModel::ColChange).data().toString(), QStringLiteral("锁定 0→1"));
        // States are shown by name, arrivals included.
        QVERIFY(w.Model()
                    .index(all - 2, ChangeJournalModel::ColChange)
                    .data()
                    .toString()
                    .startsWith(QStringLiteral("状态 专业未定→预录取")));
        QVERIFY(w.Model()
                    .index(0, ChangeJournalModel::ColChange)
                    .data()
                    .toString()
                    .startsWith(QStringLiteral("新增 (状态 专业未定 ")));
        QCOMPARE(w.Model().index(all - 1, ChangeJournalModel::ColUser).data().toString(), QStringLiteral("leader"));
        QCOMPARE(
            w.Model().index(all - 1, ChangeJournalModel::ColSource).data().toString(), QStringLiteral("调整预录专业"));
        QCOMPARE(
            w.findChild<QLabel*>(QStringLiteral("CountLabel"))->text(), QStringLiteral("共 %1 条变更记录").arg(all));

        // The lowercase k2 still selects K2's rows, and each listed row's KSH column reads K2.
        w.KshEdit()->setText(QStringLiteral("k2"));
        w.Query();
        QCOMPARE(w.Model().rowCount(), 3); // arrival, the major, the lock
        for (int r = 0; r < w.Model().rowCount(); ++r)
            QCOMPARE(w.Model().index(r, ChangeJournalModel::ColKsh).data().toString(), QStringLiteral("K2"));

        w.findChild<QCheckBox*>(QStringLiteral("SinceCheck"))->setChecked(true);
        // A start time one day ahead leaves nothing to show. Unchecking it afterwards restores the
        // K2-only list, because the KSH filter stays set.
        w.findChild<QDateTimeEdit*>(QStringLiteral("SinceEdit"))->setDateTime(QDateTime::currentDateTime().addDays(1));
        w.Query();
        QCOMPARE(w.Model().rowCount(), 0);
        w.findChild<QCheckBox*>(QStringLiteral("SinceCheck"))->setChecked(false);
        w.Query();

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.txt"));
        // Export writes what is shown: the three K2 rows. Four CRLF line ends means one line
        // beyond those rows.
        QVERIFY(w.ExportTo(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QCOMPARE(text.count(QStringLiteral("\r\n")), 4);
        // Fields are tab-separated, with the user, the source and the KSH next to each other.
        QVERIFY(text.contains(QStringLiteral("\tleader\t调整预录专业\tK2\t")));
        // A folder that does not exist: the user is told, nothing is pretended.
        QVERIFY(!w.ExportTo(dir.filePath(QStringLiteral("none/journal.txt"))));
        QVERIFY(k.t.sessionView.messages.last().startsWith(QStringLiteral("变更记录|导出变更记录到")));

        // The journal check reports its result as a session message with the same 变更记录| prefix.
        w.CheckJournal();
        QVERIFY(k.t.sessionView.messages.last().startsWith(QStringLiteral("变更记录|变更记录完整")));
    }

    // Skipped unless the variable is set. Each window is at most 900 by 560, shrunk to fit the
    // screen, and the file is named by screen width.
    void screenshots()
    {
        const QByteArray dir = qgetenv("ZELMAR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("ZELMAR_SCREENSHOT_DIR is not set");
        Track k;
        QVERIFY(k.ok);
        for (const QSize size : { QSize(1024, 768), QSize(1366, 768) }) {
            ChangeJournalWindow w(k.t.dm, k.track(), QStringLiteral("1 本科一批 5 理工 - 1 非定向"));
            w.resize(std::min(900, size.width()), std::min(560, size.height()));
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // The result of mkpath is not checked; the assertion on save catches a folder that
            // could not be made.
            QDir().mkpath(QFile::decodeName(dir));
            QVERIFY(w.grab().save(
                QDir(QFile::decodeName(dir)).filePath(QStringLiteral("change_journal_%1.png").arg(size.width()))));
        }
    }
};

QTEST_MAIN(ChangeJournalWindowTest)
#include "change_journal_window_test.moc"
