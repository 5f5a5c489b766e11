// How long the window stops answering while "接收考生投档单(&D)" runs the query chain and the
// chain imports a package: a 10 ms heartbeat timer on the main thread records the longest gap
// between its ticks, from the click until the chain has ended and the open track is shown
// again. The package is the stand-in office's, enlarged by copying its rows under new
// examinee numbers.
//
// A gap is measured twice: on the clock, and as the main thread's own processor time in it.
// The test run checks the processor time against 100 ms (ZELMAR_STALL_LIMIT_MS), at 2,000
// examinees (ZELMAR_STALL_EXAMINEES): work that keeps the main thread from its events shows
// there whatever the machine's load, while a clock gap on a busy machine may be another
// program's turn. The figure of record is the clock gap at 100,000 examinees in a Release
// tree:
//
//   ZELMAR_STALL_EXAMINEES=100000 QTEST_FUNCTION_TIMEOUT=1800000 ZELMAR_PROGRAM_DIR=$PWD/build-rel/bin
//   QT_QPA_PLATFORM=offscreen build-rel/tests/ui_event_loop_stall_test
//
// (ZELMAR_STALL_CLOCK=1 applies the limit to the clock gaps as well.)

#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "desk_fixture.h"
#include "store/examinee_import.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <ctime>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// The package `small` with `examinees` examinees: each member's rows of the first examinees
// copied, in turn, under new numbers and file numbers. Written as `big`.
void enlargePackage(const QString& small, const QString& big, int examinees, const QString& scratch)
{
    const QString in = scratch + QStringLiteral("/small"), out = scratch + QStringLiteral("/big");
    QDir().mkpath(in);
    QDir().mkpath(out);
    QCOMPARE(UnzipArchive(small, in, QString(), 0), kZipOk);
    const Recordset bmk = OpenRecordsetFile(in + QStringLiteral("/BMK.adtg"));
    const qsizetype base = bmk.rowCount();
    QVERIFY(base > 0);
    for (const QString& member : examineePackageMembers()) {
        const Recordset src = OpenRecordsetFile(in + QLatin1Char('/') + member);
        Recordset copy(src.fields());
        const int ksh = src.indexOf(u"ksh"), bh = src.indexOf(u"BH");
        QHash<QString, std::vector<qsizetype>> byKsh;
        for (qsizetype r = 0; r < src.rowCount(); ++r)
            byKsh[src.value(r, ksh).toString()].push_back(r);
        for (int i = 0; i < examinees; ++i) {
            const QString original = bmk.value(i % base, bmk.indexOf(u"KSH")).toString();
            for (const qsizetype r : byKsh.value(original)) {
                QVariantList v;
                for (int c = 0; c < src.fieldCount(); ++c)
                    v << src.value(r, c);
                v[ksh] = QStringLiteral("9%1").arg(i, 13, 10, QLatin1Char('0'));
                if (bh >= 0)
                    v[bh] = double(i + 1);
                copy.appendRow(v);
            }
        }
        copy.acceptChanges();
        SaveRecordsetFile(copy, out + QLatin1Char('/') + member);
    }
    QCOMPARE(ZipDirectory(big, out), kZipOk);
}

// The main thread's processor time in milliseconds.
double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Ticks every 10 ms and keeps the longest gaps with what the chain was doing after them.
class Heartbeat : public QObject {
public:
    explicit Heartbeat(std::function<QString()> phase)
        : m_phase(std::move(phase))
    {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuMs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 longest() const { return m_longest; }
    double longestCpu() const { return m_longestCpu; }
    QStringList gaps() const { return m_gaps; }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const double cpu = threadCpuMs();
        const qint64 gap = now - m_last;
        const double cpuGap = cpu - m_lastCpu;
        m_last = now;
        m_lastCpu = cpu;
        m_longest = std::max(m_longest, gap);
        m_longestCpu = std::max(m_longestCpu, cpuGap);
        if (gap > 50)
            m_gaps << QStringLiteral("%1 ms (main thread %2 ms) ending at %3 ms (%4)")
                          .arg(gap)
                          .arg(cpuGap, 0, 'f', 0)
                          .arg(now)
                          .arg(m_phase());
    }

    std::function<QString()> m_phase;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_longest = 0;
    double m_lastCpu = 0, m_longestCpu = 0;
    QStringList m_gaps;
};

} // namespace

class EventLoopStallTest : public QObject {
    Q_OBJECT
private slots:
    void queryChainImportKeepsTheWindowAnswering()
    {
        const int examinees = envInt("ZELMAR_STALL_EXAMINEES", 2000);
        Desk d(400, 0);
        QVERIFY(d.startOnline());
        QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")), 0);
        QVERIFY(d.deliver(-1) > 0);
        const QString small = d.root.filePath(QStringLiteral("small.zip"));
        const QString big = d.root.filePath(QStringLiteral("big.zip"));
        QCOMPARE(
            d.province->examineePackage(kDeskUniversity, d.batch, QStringLiteral("1"), QStringLiteral("1"), 0, small),
            relvox::kOk);
        enlargePackage(small, big, examinees, d.root.filePath(QStringLiteral("enlarge")));
        if (QTest::currentTestFailed())
            return;
        d.link->firstPackageTrack = d.batch + QStringLiteral("11");
        d.link->firstPackage = big;

        Heartbeat beat([&d] {
            return QStringLiteral("stage %1, track %2")
                .arg(d.network().DownLoadAllTDDStage())
                .arg(d.main().TrackIsOpen ? QStringLiteral("open") : QStringLiteral("closed"));
        });
        QElapsedTimer clock;
        clock.start();
        beat.start();
        QVERIFY(d.click(AdminAction::DownLoadTDD));
        QVERIFY(d.waitIdle(30 * 60 * 1000));
        QTest::qWait(50); // a last tick after the chain's end
        beat.stop();
        const qint64 total = clock.elapsed();

        QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")), examinees);
        if (d.main().TrackIsOpen) // the reopened track is whole
            QCOMPARE(qsizetype(d.start->Lists()->KsTable.size()), qsizetype(examinees));
        qInfo().noquote() << QStringLiteral(
            "%1 examinees: chain %2 ms, longest event-loop stall %3 ms (main thread busy %4 ms)")
                                 .arg(examinees)
                                 .arg(total)
                                 .arg(beat.longest())
                                 .arg(beat.longestCpu(), 0, 'f', 0);
        for (const QString& gap : beat.gaps())
            qInfo().noquote() << "  stall" << gap;
        const int limit = envInt("ZELMAR_STALL_LIMIT_MS", 100);
        const QString gaps = beat.gaps().join(QLatin1Char('\n'));
        QVERIFY2(beat.longestCpu() <= limit, qPrintable(gaps));
        if (envInt("ZELMAR_STALL_CLOCK", 0) > 0)
            QVERIFY2(beat.longest() <= limit, qPrintable(gaps));
    }
};

QTEST_MAIN(EventLoopStallTest)
#include "event_loop_stall_test.moc"
