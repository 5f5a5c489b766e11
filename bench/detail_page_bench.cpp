// The examinee detail page on a track of 100,000 examinees with 100,000 rows in T_QBZYK of the
// shared database and 2,000 plan items (the generated 300 majors holding the examinees, the
// rest empty): generating each page (rows read, shared-database lock taken, page written, the
// previous page deleted), a step to the next examinee's page — bare, and in the detail window
// with the page laid out and painted — beside the raw reads of the same rows. Then the major
// state model's updates over the 2,000 items and the field layout written for all tracks.
//
// Run offscreen (the window's step needs a platform; QT_QPA_PLATFORM defaults to offscreen).
#include "common/database.h"
#include "common/shared_database.h"
#include "session/detail_page.h"
#include "session/field_layout.h"
#include "session/major_state_model.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "store/examinee_tables.h"
#include "support/generated_track.h"
#include "ui/detail_form.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <benchmark/benchmark.h>
#include <memory>

using namespace zelmar;

namespace {

constexpr int kExaminees = 100000;
constexpr int kPreferenceRows = 100000;
constexpr int kMajorsPerUnit = 200; // 2,000 plan items over the generated track's 10 units

// Empty majors after the generated ones, up to kMajorsPerUnit in each unit: codes "31"..."99",
// then a letter and a digit.
void addEmptyMajors(Database& univ)
{
    Statement major(univ,
        QStringLiteral("INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, CSMBH) "
                       "VALUES ('1', '5', '1', ?1, ?2, '080901', ?3, '1', '4', 5, '00000')"));
    for (int u = 0; u < bench::kUnits; ++u) {
        for (int m = bench::kMajorsPerUnit; m < kMajorsPerUnit; ++m) {
            const QString code = m < 99 ? QStringLiteral("%1").arg(m + 1, 2, 10, QLatin1Char('0'))
                                        : QString(QChar(u'A' + (m - 99) / 10)) + QChar(u'0' + (m - 99) % 10);
            major.reset();
            major.bindText(1, QStringLiteral("%1").arg(u + 1, 3, 10, QLatin1Char('0')));
            major.bindText(2, code);
            major.bindText(3, QStringLiteral("空专业%1").arg(m + 1));
            major.exec();
        }
    }
}

struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TrackLists> lists;
    std::unique_ptr<DetailPageGenerator> generator;

    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("detailbench"));
        bench::writeGeneratedTrack(paths, kExaminees);
        {
            Database univ(paths.univDb);
            univ.begin();
            univ.execScript(QStringLiteral(
                "CREATE TABLE T_TJXX (KSH TEXT(14) COLLATE NOCASE NOT NULL PRIMARY KEY, TJJLDM BINARY TEXT(2), "
                "  ZYSXDM1 BINARY TEXT(4), SG DOUBLE, TZ DOUBLE, SJ TEXT(16));"
                "CREATE TABLE T_KSJL (KSH TEXT(14) COLLATE NOCASE NOT NULL, QSRQ DATETIME REAL NOT NULL, "
                "  ZJRQ DATETIME REAL NOT NULL, JL TEXT(64), RHZW TEXT(16), ZMR TEXT(16), PRIMARY KEY (KSH, QSRQ, "
                "ZJRQ));"
                "CREATE TABLE T_KSHKCJ (KSH TEXT(14) COLLATE NOCASE NOT NULL, CJXDM TEXT(2) NOT NULL, KMMC TEXT(32), "
                "  CJ TEXT(2), PRIMARY KEY (KSH, CJXDM));"
                "INSERT INTO T_TJXX SELECT KSH, ' 2', ' A', 170, 60, '正常' FROM T_TDD;"
                "INSERT INTO T_KSJL SELECT KSH, 40000, 41000, '某中学', '学生', '某人' FROM T_TDD;"
                "INSERT INTO T_KSHKCJ SELECT KSH, '1', '语文', 'A' FROM T_TDD;"));
            addEmptyMajors(univ);
            univ.commit();
        }
        withUnivShare(paths.provincePinyin, paths.univShareDb, [](Database& share) {
            share.exec(joinStatement(createAllPreferencesTableLines()));
            share.begin();
            Statement st(share,
                QStringLiteral(
                    "INSERT INTO T_QBZYK (KSH, PCDM, KLDM, JHXZDM, ZYH, TDDW, YXDH, YXMC, ZYDH1, ZYMC1, "
                    "ZYDH2, ZYMC2, ZYDH3, ZYDH4, ZYDH5, ZYDH6, ZYTZ, ZYZYTJ, DXTJ) "
                    "VALUES (?1, '1', '5', '1', ?2, '001', '1001', '某大学', '01', '专业一', '02', '专业二', "
                    "'  ', '  ', '  ', '  ', '', '1', '0')"));
            // Five preferences for each of the first 20,000 examinees.
            for (int i = 0; i < kPreferenceRows; ++i) {
                st.bindText(1, QStringLiteral("24%1").arg(i / 5, 12, 10, QLatin1Char('0')));
                st.bindText(2, QString::number(i % 5 + 1));
                st.exec();
            }
            share.commit();
        });
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        templates = std::make_unique<TMBDataModule>(*dm);
        lists = std::make_unique<TrackLists>(*dm, templates.get());
        lists->OpenTDD();
        generator = std::make_unique<DetailPageGenerator>(
            *dm, lists.get(), bench::templateDir(), QDir(dir.path()).filePath(QStringLiteral("HtmlTemp")));
    }

    DetailPageRequest request(size_t row) const
    {
        DetailPageRequest r;
        r.KsItem = lists->CurrentKSList[row % lists->CurrentKSList.size()];
        r.Ksh = r.KsItem->Ksh;
        return r;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// One page of an examinee whose preferences are held in T_QBZYK (the first examinees are).
void BM_GeneratePage(benchmark::State& state)
{
    Fixture& f = fixture();
    const int page = int(state.range(0));
    DetailPageRequest r;
    r.Ksh = QStringLiteral("24%1").arg(7, 12, 10, QLatin1Char('0'));
    const int id = f.lists->GetKsId(r.Ksh);
    r.KsItem = id >= 0 ? &f.lists->KsTable[size_t(id)] : nullptr;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(f.generator->Generate(page, r));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["page_kb"] = double(QFileInfo(f.generator->CurrentFile()).size()) / 1024.0;
}
BENCHMARK(BM_GeneratePage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Stepping through the list: every iteration the next examinee's first page.
void BM_StepToNextExaminee(benchmark::State& state)
{
    Fixture& f = fixture();
    size_t row = f.lists->CurrentKSList.size() / 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.generator->Generate(0, f.request(row++)));
}
BENCHMARK(BM_StepToNextExaminee)->Unit(benchmark::kMillisecond);

// The same step as the user makes it: "向后" in the detail window (the navigator moving down the
// grid's list), the next examinee's first page generated, loaded into the browser and painted.
void BM_StepShownInWindow(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<TKSItem*>& list = f.lists->CurrentKSList;
    size_t row = list.size() / 2;
    auto record = [&] {
        ExamineeDetailRecord r;
        r.Item = list[row % list.size()];
        r.Ksh = r.Item->Ksh;
        return r;
    };
    TDNForm form(*f.dm, f.lists.get(), bench::templateDir(), f.dir.path());
    form.Prepare();
    form.resize(1024, 700);
    form.show();
    form.Execute(record(), false, false, [&](DetailMove move, ExamineeDetailRecord& r) {
        if (move == DetailMove::Next)
            ++row;
        r = record();
        return true;
    });
    QWidget* viewport = form.browser()->viewport();
    QImage screen(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        form.StepNext();
        viewport->render(&screen);
    }
    if (form.Ksh() != list[row % list.size()]->Ksh)
        state.SkipWithError("the window did not step");
}
BENCHMARK(BM_StepShownInWindow)->Unit(benchmark::kMillisecond);

// The same rows read bare: the examinee's row, the lock and T_QBZYK, nothing rendered.
void BM_RawRowReads(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString ksh = QStringLiteral("24%1").arg(7, 12, 10, QLatin1Char('0'));
    for (auto _ : state) {
        Statement st(f.dm->UnivConn(), QStringLiteral("SELECT * FROM T_TDD WHERE KSH = ?1"));
        st.bindText(1, ksh);
        while (st.step())
            benchmark::DoNotOptimize(st.text(0));
        f.dm->WithUnivShare([&](Database& share) {
            Statement q(share, QStringLiteral("SELECT * FROM T_QBZYK WHERE KSH = ?1 ORDER BY rowid"));
            q.bindText(1, ksh);
            while (q.step())
                benchmark::DoNotOptimize(q.text(0));
        });
    }
}
BENCHMARK(BM_RawRowReads)->Unit(benchmark::kMillisecond);

// The major state model over the track's items: all rebuilt, one refreshed.
void BM_MajorStateUpdateAll(benchmark::State& state)
{
    Fixture& f = fixture();
    MajorStateModel model;
    model.setLists(f.lists.get());
    for (auto _ : state) {
        model.UpdateAllItems();
        // What a view asks of every row once.
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < MajorStateModel::kColumns; ++c)
                benchmark::DoNotOptimize(model.index(r, c).data());
    }
    state.counters["items"] = double(model.rowCount());
}
BENCHMARK(BM_MajorStateUpdateAll)->Unit(benchmark::kMillisecond);

void BM_MajorStateUpdateOne(benchmark::State& state)
{
    Fixture& f = fixture();
    MajorStateModel model;
    model.setLists(f.lists.get());
    for (auto _ : state) {
        model.UpdateAZyItem(3);
        for (int c = 0; c < MajorStateModel::kColumns; ++c)
            benchmark::DoNotOptimize(model.index(3, c).data());
    }
}
BENCHMARK(BM_MajorStateUpdateOne)->Unit(benchmark::kMicrosecond);

// The layout of 200 fields written for 500 tracks in one transaction, alternately reversed.
void BM_LayoutDoneAllTracks(benchmark::State& state)
{
    QTemporaryDir dir;
    const SessionPaths paths = bench::copyTemplateDatabases(dir, QStringLiteral("layoutbench"));
    Database univ(paths.univDb);
    univ.begin();
    univ.execScript(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                       "INSERT OR IGNORE INTO T_TDDZDSX (XH, ZDDH, ZDMC, BX, ZDLX) "
                       "SELECT printf('9%03d', i), printf('F%03d', i), printf('字段%d', i), '0', 'S' FROM n;"
                       "DELETE FROM T_TDDZDXHKD;"
                       "WITH RECURSIVE t(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM t WHERE k < 499) "
                       "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD) "
                       "SELECT char(48 + k / 100), char(65 + (k / 10) % 10), char(48 + k % 10), f.ZDDH, "
                       "  CAST(substr(f.ZDDH, 2) AS INTEGER) - 1, 60 "
                       "FROM t, T_TDDZDSX f WHERE f.ZDDH LIKE 'F%';"));
    univ.commit();
    FieldLayoutEditor editor;
    editor.Init(univ, QStringLiteral("0"), QStringLiteral("A"), QStringLiteral("0"));
    std::vector<FieldLayoutEditor::GridWidth> widths;
    for (const LayoutField& f : editor.shown())
        widths.push_back({ f.ZDDH, 80 });
    bool flip = false;
    for (auto _ : state) {
        editor.move(0, int(editor.shown().size()) - 1);
        widths.front().pixels = flip ? 80 : 90;
        flip = !flip;
        benchmark::DoNotOptimize(editor.Done(univ, true, widths));
    }
    state.counters["rows"] = univ.scalar(QStringLiteral("SELECT count(*) FROM T_TDDZDXHKD")).toDouble();
}
BENCHMARK(BM_LayoutDoneAllTracks)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
