// The stand-in office's results side: result packages received over the office link, the
// audit and its opinions, the roster, the office's current copy of a track, and its records.
#include "office_fixture.h"
#include "province/province_mail.h"

#include <QDateTime>
#include <QSet>

#include <cmath>

using namespace zelmar;
using namespace zelmar::office;
using namespace zelmar::relvox;
using namespace zelmar::testing;

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

int decidedCount(const std::vector<ResultRow>& rows)
{
    int n = 0;
    for (const ResultRow& r : rows)
        n += !r.lqzy.isEmpty() || !r.tdyy.isEmpty();
    return n;
}

QSet<QString> objectedSet(const QString& folder, const QString& yxdm, int track)
{
    const OfficeTrackRecord record = officeTrackRecord(folder, yxdm, track);
    return QSet<QString>(record.objected.begin(), record.objected.end());
}

class OfficeResultsTest : public OfficeFixture { };

// The whole exchange as a workstation plays it: nothing before the upload, the upload, the
// audit with objections and a move, a second upload that settles the track, the roster.
TEST_F(OfficeResultsTest, ASeasonOverTheLink)
{
    const Handle h = connect();
    if (!h)
        GTEST_SKIP() << qPrintable(TestCerts::get().error);
    const std::vector<OfficeFile> files = delivered(0, m_track);
    ASSERT_GT(files.size(), 20u);

    EXPECT_EQ(m_client->RequestUnivReturn(h, "1", "5", "1", path("t.zip")), kAuditNotYet);
    EXPECT_EQ(m_client->RequestStudentList(h, "1", "5", "1", path("l.zip")), kNothing);
    EXPECT_FALSE(QFile::exists(path("t.zip")) || QFile::exists(path("l.zip")));
    // A track with nothing delivered has no results to report, and takes none.
    EXPECT_EQ(m_client->RequestRemoteResult(h, "1", "1", "1", path("x0.zip")), kNothing);

    ASSERT_EQ(m_client->RequestRemoteResult(h, "1", "5", "1", path("x1.zip")), kOk);
    Recordset x = member(path("x1.zip"), "UnivState.dat;X.adtg", "X.adtg");
    EXPECT_EQ(rawMember(path("x1.zip"), "UnivState.dat"), QByteArray("\x01\x00\x00\x00", 4));
    ASSERT_EQ(x.rowCount(), qsizetype(files.size()));
    EXPECT_EQ(fieldText(x, 0, "LQZY"), QStringLiteral("  "));
    EXPECT_EQ(fieldText(x, 0, "LQZT"), QStringLiteral("0"));

    // The decisions, with one examinee moved to the same major of another delivery unit.
    std::vector<ResultRow> rows = decide(files, 0, m_track);
    const std::vector<int> units = model().unitsOf(0, m_track);
    ASSERT_GE(units.size(), 2u);
    const QString unitA = model().units[size_t(units[0])].tddw, unitB = model().units[size_t(units[1])].tddw;
    const QString majorB = model().units[size_t(units[1])].majors[0].zydh;
    ResultRow* moved = nullptr;
    for (size_t i = 0; i < files.size() && !moved; ++i)
        if (files[i].tddw == unitA && !rows[i].lqzy.isEmpty())
            moved = &rows[i];
    ASSERT_TRUE(moved);
    *moved = { moved->ksh, majorB, {}, unitB, QStringLiteral("T"), QStringLiteral("01") };
    const QString movedKsh = moved->ksh;

    ASSERT_EQ(m_client->UpLoadResult(h, "1", "5", "1", resultPackage("lqjg1", rows)), kOk);
    // The track now waits for the audit: nothing more is taken, no opinion yet.
    EXPECT_EQ(m_client->UpLoadResult(h, "1", "5", "1", resultPackage("lqjg1b", rows)), kUploadWrongState);
    EXPECT_EQ(m_client->RequestUnivReturn(h, "1", "5", "1", path("t.zip")), kAuditNotYet);
    ASSERT_EQ(m_client->RequestRemoteResult(h, "1", "5", "1", path("x2.zip")), kOk);
    x = member(path("x2.zip"), "UnivState.dat;X.adtg", "X.adtg");
    EXPECT_EQ(rawMember(path("x2.zip"), "UnivState.dat"), QByteArray("\x02\x00\x00\x00", 4));
    std::map<QString, QString> sent;
    for (qsizetype r = 0; r < x.rowCount(); ++r)
        sent[fieldText(x, r, "KSH")] = fieldText(x, r, "LQZY") + "|" + fieldText(x, r, "TDYYDM");
    EXPECT_EQ(sent[rows[0].ksh],
        (rows[0].lqzy.isEmpty() ? "  " : rows[0].lqzy) + "|" + (rows[0].tdyy.isEmpty() ? "  " : rows[0].tdyy));

    // The audit objects to exactly a fifth of the decisions.
    const std::vector<AuditOutcome> audits = auditResults(folder(), {}, 20, now());
    ASSERT_EQ(audits.size(), 1u);
    const int objections = int(std::lround(decidedCount(rows) * 0.2));
    EXPECT_EQ(audits[0].objections, objections);
    EXPECT_EQ(audits[0].decisions, int(rows.size()));

    ASSERT_EQ(m_client->RequestUnivReturn(h, "1", "5", "1", path("t.zip")), kOk);
    const Recordset t = member(path("t.zip"), "T.adtg", "T.adtg");
    ASSERT_EQ(t.rowCount(), qsizetype(rows.size()));
    std::map<QString, ResultRow> byKsh;
    for (const ResultRow& r : rows)
        byKsh[r.ksh] = r;
    int refused = 0;
    QString movedUnit;
    QSet<QString> returnsAccepted, objectedReturns;
    for (qsizetype r = 0; r < t.rowCount(); ++r) {
        const QString ksh = fieldText(t, r, "KSH"), shjg = fieldText(t, r, "SHJG");
        const ResultRow& row = byKsh[ksh];
        EXPECT_EQ(fieldText(t, r, "TDDW").size(), 3);
        if (shjg == "1" || shjg == "2") {
            ++refused;
            EXPECT_EQ(shjg, row.tdyy.isEmpty() ? "2" : "1") << qPrintable(ksh);
            EXPECT_FALSE(fieldText(t, r, "BZ").isEmpty());
            if (shjg == "1")
                objectedReturns << ksh;
        } else {
            EXPECT_EQ(shjg, "0");
            if (!row.tdyy.isEmpty())
                returnsAccepted << ksh;
        }
        if (ksh == movedKsh)
            movedUnit = fieldText(t, r, "TDDW").trimmed() + "/" + shjg;
    }
    EXPECT_EQ(refused, objections);
    // Both kinds are drawn: refused returns as well as refused majors.
    EXPECT_FALSE(objectedReturns.isEmpty());
    EXPECT_LT(objectedReturns.size(), refused);
    // An accepted move becomes the office's record; a refused one keeps the old unit.
    EXPECT_TRUE(movedUnit == unitB + "/0" || movedUnit == unitA + "/2") << qPrintable(movedUnit);

    // Accepted returns leave the university: they are no longer among its current files.
    ASSERT_EQ(m_client->RequestData(h, "1", "5", "1", path("tdd.zip"), -1), kOk);
    const Recordset bmk = member(path("tdd.zip"), "", "BMK.adtg");
    EXPECT_EQ(bmk.rowCount(), qsizetype(files.size() - size_t(returnsAccepted.size())));
    for (qsizetype r = 0; r < bmk.rowCount(); ++r) {
        EXPECT_FALSE(returnsAccepted.contains(fieldText(bmk, r, "KSH")));
        if (fieldText(bmk, r, "KSH") == movedKsh) {
            EXPECT_EQ(fieldText(bmk, r, "TDDW").trimmed(), movedUnit.section('/', 0, 0));
        }
    }

    // Objections are pending: no roster yet. The university sends its results again without
    // the accepted returns; the office accepts what it objected to once.
    EXPECT_TRUE(publishRosters(folder(), {}, false, now()).empty());
    std::vector<ResultRow> second;
    for (const ResultRow& r : rows)
        if (!returnsAccepted.contains(r.ksh))
            second.push_back(r);
    ASSERT_EQ(m_client->UpLoadResult(h, "1", "5", "1", resultPackage("lqjg2", second)), kOk);
    const std::vector<AuditOutcome> again = auditResults(folder(), {}, 20, now());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].objections, 0);
    EXPECT_EQ(again[0].round, 2);
    EXPECT_EQ(m_client->RequestUnivReturn(h, "1", "5", "1", path("t2.zip")), kNothing);
    EXPECT_FALSE(QFile::exists(path("t2.zip")));

    const std::vector<RosterOutcome> rosters = publishRosters(folder(), {}, false, now());
    ASSERT_EQ(rosters.size(), 1u);
    // The audit group wrote at both audits and at the roster; the link hands each mail once.
    const std::vector<OfficeMail> mails = officeMails(folder(), QStringLiteral("1001"));
    ASSERT_EQ(mails.size(), 3u);
    for (const OfficeMail& m : mails)
        EXPECT_EQ(m.sender, QStringLiteral("ZBLJ"));
    EXPECT_EQ(mails[0].subject, QStringLiteral("预录取结果审核完毕"));
    EXPECT_EQ(mails[2].subject, QStringLiteral("录取名单已公布"));
    ASSERT_EQ(m_client->RequestMessage(h, mails[0].sent, path("m.zip")), kOk);
    EXPECT_EQ(member(path("m.zip"), "XR.adtg", "XR.adtg").rowCount(), 2);
    EXPECT_EQ(m_client->RequestMessage(h, mails[2].sent, path("m2.zip")), kNothing);
    ASSERT_EQ(m_client->RequestStudentList(h, "1", "5", "1", path("l.zip")), kOk);
    const Recordset l = member(path("l.zip"), "L.adtg", "L.adtg");
    int admittedRows = 0;
    for (const ResultRow& r : second)
        admittedRows += !r.lqzy.isEmpty();
    EXPECT_EQ(l.rowCount(), admittedRows);
    EXPECT_EQ(rosters[0].admitted, admittedRows);
    for (qsizetype r = 0; r < l.rowCount(); ++r) {
        const QString ksh = fieldText(l, r, "KSH");
        EXPECT_EQ(fieldText(l, r, "ZYDH"), byKsh[ksh].lqzy.rightJustified(2)) << qPrintable(ksh);
    }

    // The track is finished: state 3, every current file admitted, nothing more taken.
    ASSERT_EQ(m_client->RequestRemoteResult(h, "1", "5", "1", path("x3.zip")), kOk);
    x = member(path("x3.zip"), "UnivState.dat;X.adtg", "X.adtg");
    EXPECT_EQ(rawMember(path("x3.zip"), "UnivState.dat"), QByteArray("\x03\x00\x00\x00", 4));
    EXPECT_EQ(x.rowCount(), l.rowCount());
    for (qsizetype r = 0; r < x.rowCount(); ++r)
        EXPECT_EQ(fieldText(x, r, "LQZT"), "1");
    EXPECT_EQ(m_client->UpLoadResult(h, "1", "5", "1", resultPackage("lqjg3", second)), kUploadWrongState);

    // The office's records agree with what it sent.
    const OfficeTrackRecord record = officeTrackRecord(folder(), "1001", m_track);
    EXPECT_EQ(record.state, 3);
    EXPECT_EQ(record.rounds, 2);
    EXPECT_EQ(record.objections, objections);
    EXPECT_EQ(record.delivered.size(), qsizetype(files.size()));
    EXPECT_EQ(int(record.admitted.size()), admittedRows);
    EXPECT_EQ(record.returned.size() + qsizetype(record.admitted.size()), qsizetype(files.size()));
    int perMajor = 0;
    for (const auto& [major, count] : record.admittedPerMajor)
        perMajor += count;
    EXPECT_EQ(perMajor, admittedRows);
    if (movedUnit.endsWith("/0")) {
        EXPECT_EQ(record.admitted.at(movedKsh).tddw, unitB);
    }
}

// Every fault of a package is refused with its status, and leaves the track as it was.
TEST_F(OfficeResultsTest, BadResultPackagesAreRefusedWithAClearStatus)
{
    const std::vector<OfficeFile> files = delivered(0, m_track);
    const std::vector<ResultRow> good = decide(files, 0, m_track);
    const auto changed = [&](auto edit) {
        std::vector<ResultRow> rows = good;
        edit(rows);
        return rows;
    };
    size_t admittedAt = 0, returnedAt = 0;
    for (size_t i = 0; i < good.size(); ++i) {
        if (!good[i].lqzy.isEmpty() && admittedAt == 0)
            admittedAt = i;
        if (!good[i].tdyy.isEmpty() && returnedAt == 0)
            returnedAt = i;
    }
    ASSERT_GT(returnedAt, 0u);
    const QString otherUniversity = delivered(1, m_track).front().ksh;
    QFile junk(path("junk.zip"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an archive");
    junk.close();

    struct Case {
        const char* name;
        QString package;
        Status expected;
    };
    const Case cases[] = {
        { "not an archive", path("junk.zip"), kUploadBadData },
        { "extra member", resultPackage("extra", good, false, QByteArray(8, '\0'), { { "notes.txt", "x" } }),
            kUploadBadData },
        { "short ret_param.dat", resultPackage("short", good, false, QByteArray(5, '\0')), kUploadBadData },
        { "negative ret_param.dat", resultPackage("negative", good, false, QByteArray(8, '\xff')), kUploadBadData },
        { "column missing", resultPackage("nocol", good, false, QByteArray(8, '\0'), {}, { "lqfs" }), kUploadBadData },
        { "no examinee", resultPackage("empty", {}), kUploadBadData },
        { "another university's examinee",
            resultPackage("other", changed([&](auto& r) { r[0].ksh = otherUniversity; })), kUploadBadData },
        { "examinee twice", resultPackage("twice", changed([&](auto& r) { r.push_back(r[0]); })), kUploadBadData },
        { "major not in the unit", resultPackage("major", changed([&](auto& r) { r[admittedAt].lqzy = "99"; })),
            kUploadBadData },
        { "unknown return reason", resultPackage("reason", changed([&](auto& r) { r[returnedAt].tdyy = "77"; })),
            kUploadBadData },
        { "admitted and returned", resultPackage("both", changed([&](auto& r) { r[admittedAt].tdyy = "01"; })),
            kUploadBadData },
        { "moved without a major", resultPackage("movenomajor", changed([&](auto& r) { r[returnedAt].kshg = "T"; })),
            kUploadBadData },
        { "moved to an unknown unit", resultPackage("moveunit", changed([&](auto& r) {
             r[admittedAt].kshg = "T";
             r[admittedAt].tdyybz = "999";
         })),
            kUploadBadData },
        { "kshg other than T", resultPackage("kshg", changed([&](auto& r) { r[admittedAt].kshg = "X"; })),
            kUploadBadData },
        { "over the plan", resultPackage("overplan", changed([&](auto& r) {
             for (ResultRow& row : r) {
                 row.lqzy = good[admittedAt].lqzy;
                 row.tdyy.clear();
                 row.tdyybz.clear();
             }
             // Only the examinees of the first one's unit stay, all on its first major.
             std::erase_if(r, [&](const ResultRow& row) {
                 return std::find_if(files.begin(), files.end(), [&](const OfficeFile& f) { return f.ksh == row.ksh; })
                            ->tddw
                     != files[admittedAt].tddw;
             });
         })),
            kUploadOverPlan },
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_EQ(acceptResultPackage(model(), folder(), 0, m_track, c.package, &why), c.expected) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
    // A return limit later than the preference a returned examinee came at refuses the package.
    setReturnLimit(folder(), "1", "5", "1", "Z");
    EXPECT_EQ(acceptResultPackage(model(), folder(), 0, m_track, resultPackage("early", good)), kUploadReturnTooEarly);
    setReturnLimit(folder(), "1", "5", "1", "0");

    const OfficeTrackRecord untouched = officeTrackRecord(folder(), "1001", m_track);
    EXPECT_EQ(untouched.state, 1);
    EXPECT_EQ(untouched.rounds, 0);
    // Codes may come as bytes fields too; without "ret_param.dat" the package is complete.
    EXPECT_EQ(acceptResultPackage(model(), folder(), 0, m_track, resultPackage("bytes", good, true, QByteArray())),
        kStatusOk);
    EXPECT_EQ(officeTrackRecord(folder(), "1001", m_track).state, 2);
}

// Over the link the refusal reaches the workstation as its status; an oversized package and a
// track without files are refused before the package travels, and the session goes on.
TEST_F(OfficeResultsTest, RefusalsOverTheLink)
{
    const Handle h = connect();
    if (!h)
        GTEST_SKIP() << qPrintable(TestCerts::get().error);
    std::vector<ResultRow> rows = decide(delivered(0, m_track), 0, m_track);
    rows[0].lqzy = "99";
    rows[0].tdyy.clear();
    EXPECT_EQ(m_client->UpLoadResult(h, "1", "5", "1", resultPackage("bad", rows)), kUploadBadData);
    EXPECT_EQ(m_client->UpLoadResult(h, "1", "1", "1", resultPackage("bad", rows)), kUploadWrongState);
    EXPECT_EQ(m_client->UpLoadResult(h, "9", "9", "9", resultPackage("bad", rows)), kErrRefused);
    QFile big(path("big.zip"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(kMaxResultPackage + 1)); // sparse: never written, never sent
    big.close();
    EXPECT_EQ(m_client->UpLoadResult(h, "1", "5", "1", path("big.zip")), kUploadBadData);
    QString pcdm;
    EXPECT_EQ(m_client->RequestPCDM(h, &pcdm), kOk);
    EXPECT_EQ(officeTrackRecord(folder(), "1001", m_track).rounds, 0);
}

// The share is exact, drawn from the seed and the examinee number; an examinee is objected to
// at most once and a decision accepted before is not drawn again, so a track settles.
TEST_F(OfficeResultsTest, AuditShareIsExactAndFollowsTheSeed)
{
    const std::vector<ResultRow> rows = decide(delivered(0, m_track), 0, m_track);
    const int decided = decidedCount(rows);
    ASSERT_EQ(acceptResultPackage(model(), folder(), 0, m_track, resultPackage("a", rows)), kStatusOk);
    EXPECT_THROW(auditResults(folder(), {}, 101, now()), std::invalid_argument);
    ASSERT_EQ(auditResults(folder(), {}, 25, now()).at(0).objections, int(std::lround(decided * 0.25)));
    const QSet<QString> first = objectedSet(folder(), "1001", m_track);
    EXPECT_EQ(first.size(), qsizetype(std::lround(decided * 0.25)));

    // The same province and uploads elsewhere give the same opinions.
    const auto replay = [&](quint64 seed) {
        const QString other = path(QStringLiteral("replay%1").arg(seed));
        GenerateOptions options;
        options.seed = seed;
        options.examineesPerTrack = kExaminees;
        options.universities = 2;
        generateProvince(other, options);
        deliverFiles(other, "1", "5", "1", -1);
        GeneratedProvince province(other);
        const QString package = resultPackage(QStringLiteral("r%1").arg(seed), rows);
        EXPECT_EQ(acceptResultPackage(province.model(), other, 0, m_track, package), kStatusOk);
        auditResults(other, {}, 25, now());
        return objectedSet(other, "1001", m_track);
    };
    EXPECT_EQ(replay(7), first);

    // Second round: everything again, one accepted admission changed to another major. Even at
    // a share of 100 only the changed decision can be objected to.
    std::vector<ResultRow> second;
    QString changedKsh;
    const OfficeTrackRecord record = officeTrackRecord(folder(), "1001", m_track);
    for (ResultRow r : rows) {
        if (record.returned.contains(r.ksh))
            continue;
        if (changedKsh.isEmpty() && !r.lqzy.isEmpty() && !first.contains(r.ksh)) {
            const QString unit = record.accepted.at(r.ksh).section('/', 0, 0);
            for (int u : model().unitsOf(0, m_track))
                if (model().units[size_t(u)].tddw == unit)
                    for (const MajorDef& m : model().units[size_t(u)].majors)
                        if (m.zydh != r.lqzy && m.jhzxs > 1 && changedKsh.isEmpty()) {
                            r.lqzy = m.zydh; // decide() left one place free in every major
                            changedKsh = r.ksh;
                        }
        }
        second.push_back(r);
    }
    ASSERT_FALSE(changedKsh.isEmpty());
    ASSERT_EQ(acceptResultPackage(model(), folder(), 0, m_track, resultPackage("b", second)), kStatusOk);
    EXPECT_EQ(auditResults(folder(), {}, 100, now()).at(0).objections, 1);
    EXPECT_EQ(objectedSet(folder(), "1001", m_track), first + QSet<QString> { changedKsh });
}

// A roster waits until every delivered file holds an accepted admission and nothing is left to
// deliver; forced, it returns whoever is not admitted. Files delivered after a roster reopen
// the track.
TEST_F(OfficeResultsTest, RostersWaitForASettledTrackOrAreForced)
{
    const int track = model().trackIndex("1", "1", "1");
    deliverFiles(folder(), "1", "1", "1", 60);
    std::vector<OfficeFile> files = delivered(0, track);
    ASSERT_FALSE(files.empty());
    std::vector<ResultRow> rows = decide(files, 0, track);
    std::erase_if(rows, [](const ResultRow& r) { return r.lqzy.isEmpty(); });
    rows.push_back({ files.back().ksh, {}, {}, {}, {}, {} }); // sent undecided
    std::erase_if(rows, [&](const ResultRow& r) { return r.ksh == files.back().ksh && !r.lqzy.isEmpty(); });
    ASSERT_EQ(acceptResultPackage(model(), folder(), 0, track, resultPackage("a", rows)), kStatusOk);
    EXPECT_TRUE(publishRosters(folder(), { "1001", track }, true, now()).empty()) << "the audit is pending";
    auditResults(folder(), {}, 0, now());
    // Files still to deliver, and an undecided examinee: not ready.
    EXPECT_TRUE(publishRosters(folder(), { "1001", track }, false, now()).empty());

    const std::vector<RosterOutcome> forced = publishRosters(folder(), { "1001", track }, true, now());
    ASSERT_EQ(forced.size(), 1u);
    const OfficeTrackRecord record = officeTrackRecord(folder(), "1001", track);
    EXPECT_EQ(record.state, 3);
    EXPECT_EQ(int(record.admitted.size()), forced[0].admitted);
    EXPECT_EQ(record.returned.size(), forced[0].returned);
    EXPECT_EQ(record.admitted.size() + size_t(record.returned.size()), files.size());
    EXPECT_TRUE(record.returned.contains(files.back().ksh));

    // New files reopen the track; the roster then waits for their decisions.
    deliverFiles(folder(), "1", "1", "1", -1);
    EXPECT_EQ(officeTrackRecord(folder(), "1001", track).state, 1);
    EXPECT_EQ(m_province->studentList("1001", "1", "1", "1", path("l.zip")), kStatusNothingNew);
    EXPECT_TRUE(publishRosters(folder(), { "1001", track }, false, now()).empty());
    std::vector<OfficeFile> fresh;
    for (const OfficeFile& f : delivered(0, track))
        if (!record.admitted.count(f.ksh) && !record.returned.contains(f.ksh))
            fresh.push_back(f);
    ASSERT_FALSE(fresh.empty());
    // Earlier admissions count against the plan: the new ones only fill what is left.
    std::map<QString, int> left;
    for (int u : model().unitsOf(0, track))
        for (const MajorDef& m : model().units[size_t(u)].majors)
            left[model().units[size_t(u)].tddw + "/" + m.zydh] = m.jhzxs;
    for (const auto& [major, count] : record.admittedPerMajor)
        left[major] -= count;
    std::vector<ResultRow> more = decide(fresh, 0, track);
    for (size_t i = 0; i < more.size(); ++i) {
        ResultRow& r = more[i];
        if (!r.lqzy.isEmpty() && left[fresh[i].tddw + "/" + r.lqzy]-- > 0)
            continue;
        r = { r.ksh, {}, "04", {}, {}, {} };
    }
    ASSERT_EQ(acceptResultPackage(model(), folder(), 0, track, resultPackage("b", more)), kStatusOk);
    auditResults(folder(), {}, 0, now());
    const std::vector<RosterOutcome> ready = publishRosters(folder(), { "1001", track }, false, now());
    ASSERT_EQ(ready.size(), 1u);
    const OfficeTrackRecord after = officeTrackRecord(folder(), "1001", track);
    EXPECT_EQ(after.admitted.size() + size_t(after.returned.size()), delivered(0, track).size());
    for (const auto& [ksh, admitted] : record.admitted)
        EXPECT_TRUE(after.admitted.count(ksh)) << qPrintable(ksh);
}

// The automatic season of `serve`: audits and rosters come when their delay has passed.
TEST_F(OfficeResultsTest, ScheduleWaitsForItsDelays)
{
    const std::vector<ResultRow> rows = decide(delivered(0, m_track), 0, m_track);
    const qint64 sent = now();
    ASSERT_EQ(acceptResultPackage(model(), folder(), 0, m_track, resultPackage("a", rows)), kStatusOk);
    SeasonScheduleOptions options;
    options.auditAfterSeconds = 5;
    options.sharePercent = 0;
    options.rosterAfterSeconds = 2;
    EXPECT_TRUE(runSeasonSchedule(folder(), options, sent - 1000).audits.empty());
    EXPECT_TRUE(runSeasonSchedule(folder(), options, sent + 3000).audits.empty());
    const ScheduleTick audited = runSeasonSchedule(folder(), options, sent + 6000);
    ASSERT_EQ(audited.audits.size(), 1u);
    EXPECT_TRUE(audited.rosters.empty());
    // The returns leave; the rest are admitted and settled, so the roster follows its delay.
    EXPECT_TRUE(runSeasonSchedule(folder(), options, sent + 7000).rosters.empty());
    const ScheduleTick published = runSeasonSchedule(folder(), options, sent + 8100);
    ASSERT_EQ(published.rosters.size(), 1u);
    EXPECT_EQ(published.rosters[0].yxdm, "1001");
    EXPECT_EQ(officeTrackRecord(folder(), "1001", m_track).state, 3);
    // Without delays set, nothing happens on its own.
    EXPECT_TRUE(runSeasonSchedule(folder(), {}, sent + 100000).audits.empty());
}

} // namespace
