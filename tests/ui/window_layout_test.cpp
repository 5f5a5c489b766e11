// The windows stay readable on the screens officers have: every run configures the offscreen
// screen (--screen WxH, 1024x768 by default) and checks that key columns are as wide as their
// caption and a full value in the view's font, that lists show their columns without scrolling
// sideways, that dialogs fit the screen, that the busy window shows its whole message and that
// buttons read Chinese. With ZELMAR_SCREENSHOT_DIR set it saves the pictures of those windows
// (scripts/screenshots.sh): the 1366x768 run into that folder, other sizes into a subfolder.

#include "common/screen_class.h"
#include "modal_polling.h"
#include "offscreen_screen.h"
#include "rules/major_assignment.h"
#include "rules/manual_admission.h"
#include "session/major_state_model.h"
#include "track_fixture.h"
#include "ui/admin_dialogs.h"
#include "ui/assignment_runner.h"
#include "ui/busy_window.h"
#include "ui/detail_form.h"
#include "ui/examinee_choice_list.h"
#include "ui/examinee_grid.h"
#include "ui/field_layout_page.h"
#include "ui/main_window.h"
#include "ui/major_state_form.h"
#include "ui/pre_delivery_dialog.h"
#include "ui/program_setup.h"
#include "ui/progress_window.h"
#include "ui/value_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <deque>
#include <functional>
#include <random>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Size of the offscreen screen, 1024x768 unless changed. pictureDir and
// screenClassFollowsTheScreen read it.
QSize g_screen(1024, 768);

// The folder for this screen's pictures; empty when no pictures are wanted.
QString pictureDir()
{
    // No environment variable means no pictures: the empty string goes back to savePicture, which
    // then does nothing.
    const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return dir;
    // Only 1366x768 writes into the folder itself. Other sizes get a "WxH" subfolder, so 1024x768
    // writes into dir/1024x768.
    if (g_screen == QSize(1366, 768))
        return dir;
    return QDir(dir).filePath(QStringLiteral("%1x%2").arg(g_screen.width()).arg(g_screen.height()));
}

void savePicture(QWidget* window, const QString& name)
{
    const QString dir = pictureDir();
    if (dir.isEmpty())
        return;
    // Pending events run first so the grab shows the finished layout. The picture is stored as an
    // 8-bit indexed image with threshold dither.
    QApplication::processEvents();
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    // QVERIFY inside a void helper returns only from the helper on failure. The failure is still
    // recorded, but the calling test goes on.
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(shot.save(QDir(dir).filePath(name)));
}

// Room the style leaves around a cell's text, and around a header caption.
int cellRoom(const QWidget* view)
{
    // The focus frame's horizontal margin plus one pixel, counted for both sides of the text.
    return 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
}
int headerRoom(const QHeaderView* header)
{
    // The header margin, counted for both sides of the caption.
    return 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
}

QString captionOf(const QHeaderView* header, int column)
{
    // Reads the display text of a horizontal header section straight from the model.
    return header->model()->headerData(column, Qt::Horizontal).toString();
}

// Returns the first column whose caption matches exactly, or -1, which the verify helpers report
// under the caption's name.
int columnNamed(const QHeaderView* header, const QString& caption)
{
    for (int c = 0; c < header->count(); ++c) {
        if (captionOf(header, c) == caption)
            return c;
    }
    return -1;
}

// The column holds its caption and `sample` (plus `extra` pixels, e.g. an icon) uncut.
void verifyColumnHolds(const QAbstractItemView* view, const QHeaderView* header, const QString& caption,
    const QString& sample, int extra = 0)
{
    // With an empty sample, the second check needs only the cell room plus extra, so the caption
    // check decides.
    const int c = columnNamed(header, caption);
    QVERIFY2(c >= 0, qPrintable(caption));
    const int width = header->sectionSize(c);
    // A caption needs its advance in the header's font plus headerRoom.
    const int captionWidth = QFontMetrics(header->font()).horizontalAdvance(caption) + headerRoom(header);
    QVERIFY2(width >= captionWidth,
        qPrintable(QStringLiteral("%1: %2 < caption %3").arg(caption).arg(width).arg(captionWidth)));
    // A value needs its advance in the view's font plus cellRoom plus extra, such as an icon.
    const int sampleWidth = QFontMetrics(view->font()).horizontalAdvance(sample) + cellRoom(view) + extra;
    QVERIFY2(width >= sampleWidth,
        qPrintable(QStringLiteral("%1: %2 < \"%3\" %4").arg(caption).arg(width).arg(sample).arg(sampleWidth)));
}

// The column lies wholly inside the view's visible area, without scrolling sideways.
void verifyInSight(const QAbstractItemView* view, const QHeaderView* header, const QString& caption)
{
    const int c = columnNamed(header, caption);
    QVERIFY2(c >= 0, qPrintable(caption));
    QVERIFY2(!header->isSectionHidden(c), qPrintable(caption));
    // sectionViewportPosition includes the current scroll, so a column scrolled out of view fails
    // just like one cut off at the right edge.
    const int right = header->sectionViewportPosition(c) + header->sectionSize(c);
    QVERIFY2(header->sectionViewportPosition(c) >= 0 && right <= view->viewport()->width(),
        qPrintable(QStringLiteral("%1 ends at %2 of %3").arg(caption).arg(right).arg(view->viewport()->width())));
}

void verifyFitsScreen(const QWidget* window)
{
    // Compares the widget's own size, without its frame, to the screen's available area.
    const QRect area = window->screen()->availableGeometry();
    QVERIFY2(window->width() <= area.width() && window->height() <= area.height(),
        qPrintable(QStringLiteral("%1: %2x%3 on %4x%5")
                       .arg(window->windowTitle())
                       .arg(window->width())
                       .arg(window->height())
                       .arg(area.width())
                       .arg(area.height())));
}

void verifyNoEnglishButtons(const QWidget* window)
{
    // Exact button texts, with and without the '&' mnemonic, for the five standard buttons. Built
    // once, on first call.
    static const QStringList english
        = { "OK", "&OK", "Cancel", "&Cancel", "Yes", "&Yes", "No", "&No", "Help", "&Help" };
    for (const QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        QVERIFY2(!english.contains(b->text()), qPrintable(window->windowTitle() + QStringLiteral(": ") + b->text()));
    }
}

// A track of 240 generated examinees in unit 001 (names, scores, majors, states, locks), with
// two equal examinees competing for the one place of 002/01. `layoutFromCatalogue`: the track
// has no layout of its own, so the grid takes the catalogue's defaults of the screen class.
struct GeneratedTrack {
    // The generator is seeded with 7, so every run builds the same 242 examinees and the same
    // picture.
    explicit GeneratedTrack(bool layoutFromCatalogue = false)
    {
        Database& db = t.dm.UnivConn();
        db.execScript(QStringLiteral(
            "INSERT INTO TD_LQFSDM VALUES ('1', '普通录取'), ('2', '定向录取'), ('3', '破格录取');"
            "INSERT INTO TD_TDYYDM VALUES ('02', '专业不服从调剂'), ('03', '体检不合格'), ('04', '身体条件不符');"
            // The caption of the total score with grade scores: the widest of the default captions.
            "UPDATE T_TDDZDSX SET ZDMC = '辅助投档分' WHERE ZDDH = 'CJ';"));
        if (layoutFromCatalogue)
            db.exec(QStringLiteral("DELETE FROM T_TDDZDXHKD"));
        const QStringList family = { "王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴" };
        const QStringList given = { "伟", "芳", "娜", "敏", "静", "磊", "洋", "艳", "勇", "军", "杰", "娟" };
        std::mt19937 random(7);
        const char* majors[] = { "01", "02", " ?", "  " };
        // All 242 inserts run in one transaction, committed before the lock and reason updates
        // below.
        db.begin();
        for (int i = 0; i < 240; ++i) {
            Examinee e;
            // Examinee numbers are "2444010" followed by i + 1 padded to seven digits. The last, i
            // = 239, gives 24440100000240, the sample used in the grid test.
            e.ksh = QStringLiteral("2444010%1").arg(i + 1, 7, 10, QLatin1Char('0'));
            // When i is a multiple of 3 the name gets one given character; otherwise it gets two,
            // giving two- and three-character names.
            e.xm = family[int(random() % family.size())] + given[int(random() % given.size())]
                + (i % 3 ? given[int(random() % given.size())] : QString());
            // Kinds 0–5 get major 01 or 02 by parity with state 1. Kinds 6–7 get " ?" with state
            // 0, and kinds 8–9 get blanks with state 2.
            const int kind = int(random() % 10);
            e.lqzy = QString::fromLatin1(kind < 6 ? majors[kind % 2] : (kind < 8 ? majors[2] : majors[3]));
            e.kszt = kind < 6 ? QStringLiteral("1") : (kind < 8 ? QStringLiteral("0") : QStringLiteral("2"));
            // Scores run from 560.0 to 679.9 in steps of 0.1.
            e.score = 560.0 + double(random() % 1200) / 10.0;
            e.xbdm = QString::number(int(random() % 2) + 1);
            e.zydh1 = QString::fromLatin1(majors[random() % 2]);
            // About one examinee in nine gets "0" here; random() % 9 is zero only then.
            e.zyhg = random() % 9 ? QStringLiteral("1") : QStringLiteral("0");
            t.add(e);
        }
        // Two examinees equal in name, unit and score 612.5 in unit 002. They make the assignment
        // stop for a decision.
        for (const char* ksh : { "24440200000001", "24440200000002" }) {
            Examinee e;
            e.ksh = QString::fromLatin1(ksh);
            e.xm = QStringLiteral("欧阳明月");
            e.tddw = e.dqtddw = QStringLiteral("002");
            e.score = 612.5;
            t.add(e);
        }
        db.commit();
        // Every 17th row of unit 001 is locked.
        db.exec(QStringLiteral("UPDATE T_TDD SET SDBZ = '1' WHERE rowid % 17 = 0 AND TDDW = '001'"));
        // Reason and remark are cleared for everyone except state 2.
        db.exec(QStringLiteral("UPDATE T_TDD SET TDYYDM = '  ', BZ = NULL WHERE KSZT <> '2'"));
        // ok follows whether the track opens. TrackState is set only afterwards.
        ok = t.open();
        t.dm.TrackState = 1;
    }
    TrackFixture t;
    bool ok = false;
};

// The main window over the track, as large as the screen's free area.
struct MainWindowOver {
    // admin is built in the initializer list, and all three fields exist before the body attaches
    // the session and admin.
    explicit MainWindowOver(GeneratedTrack& g)
        : admin(g.t.dm, g.t.lists, &g.t.templates)
    {
        form.AttachSession(g.t.dm, g.t.lists);
        form.AttachAdmin(actions, &admin);
        form.SetCaptionSuffix(QStringLiteral(" 2012"));
        form.SetDataReady(true);
    }
    void show(GeneratedTrack& g)
    {
        // Reopened under the window, so that the grid takes the track's columns.
        QVERIFY(g.t.open());
        g.t.dm.TrackState = 1;
        form.setUnivButton(QStringLiteral("某大学"));
        form.setBatchButton(QStringLiteral("1 本科一批"));
        form.setTrackButton(QStringLiteral("5 理工 - 1 非定向"));
        form.setStateButton(QStringLiteral("[阅档中]"));
        // The window is resized to the available area before show, so the grid lays out at full
        // screen size.
        form.resize(form.screen()->availableGeometry().size());
        form.show();
        form.UpdateActions();
        QApplication::processEvents();
    }
    TKVMainForm form;
    TAdminActionForm actions;
    TAdminMainDM admin;
};

} // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void screenClassFollowsTheScreen()
    {
        QCOMPARE(QApplication::primaryScreen()->geometry().size(), g_screen);
        // Screens 1280 pixels wide or more are class 2 and smaller ones class 1: 1024 gives 1 and
        // 1366 gives 2.
        const int expected = g_screen.width() >= 1280 ? 2 : 1;
        QCOMPARE(DetectScreenClass(), expected);

        // The grid of a track without a layout of its own takes the class's default columns:
        // the equivalent score joins from 1280 pixels on.
        SetCurrentScreenClass(DetectScreenClass());
        GeneratedTrack g(true);
        QVERIFY(g.ok);
        QCOMPARE(g.t.column("ZYYTDXJZCJ") >= 0, expected >= 2);
        QVERIFY(g.t.column("KSH") >= 0);
        // Each test that sets the class puts it back to 1, so the next test does not inherit it.
        SetCurrentScreenClass(1);
    }

    void detailWindowsFitTheScreen()
    {
        SetCurrentScreenClass(DetectScreenClass());
        GeneratedTrack g;
        QVERIFY(g.ok);
        MainWindowOver w(g);
        // The major state panel docked at the bottom, as after a login.
        TZyStateForm panel;
        w.form.SetMajorStatePanel(&panel);
        w.show(g);
        QVERIFY(panel.isVisible());
        QVERIFY(panel.model()->rowCount() > 0);
        panel.setReportView(true);
        QApplication::processEvents();
        // The docked panel must leave the grid taller than itself.
        QVERIFY(w.form.grid()->height() > panel.height()); // the grid keeps most of the room
        QHeaderView* header = panel.detailedView()->horizontalHeader();
        for (const char* caption : { "代号", "计划数", "预录数", "最高分" })
            verifyInSight(panel.detailedView(), header, QString::fromUtf8(caption));
        savePicture(&w.form, QStringLiteral("major-state.png"));
        panel.setReportView(false);
        savePicture(&panel, QStringLiteral("major-state-list.png"));
        panel.setReportView(true);

        // The detail window from the grid's focused examinee.
        w.form.focusRow(0);
        // The detail page is prepared before the KSXX action opens the detail form.
        w.form.prepareDetailPage();
        w.form.action(MainAction::KSXX)->trigger();
        TDNForm* detail = w.form.detailForm();
        QVERIFY(detail && detail->isVisible());
        verifyFitsScreen(detail);
        verifyNoEnglishButtons(detail);
        QVERIFY(detail->browser()->toPlainText().contains(QStringLiteral("考生号")));
        savePicture(detail, QStringLiteral("detail-page.png"));
        // Page 1 holds the scores picture; the first picture shows the page the form opens on.
        detail->LoadPage(1);
        savePicture(detail, QStringLiteral("detail-scores.png"));
        detail->close();

        // "选项" with the field layout page.
        TFieldLayoutDialog options(g.t.dm, {}, nullptr, &w.form);
        options.show();
        QVERIFY(QTest::qWaitForWindowExposed(&options));
        verifyFitsScreen(&options);
        verifyNoEnglishButtons(&options);
        savePicture(&options, QStringLiteral("field-layout.png"));
        // Locals die in reverse order, so panel would go before w. It is detached and undocked
        // here first.
        w.form.SetMajorStatePanel(nullptr);
        w.form.UndockWindow(&panel);
        SetCurrentScreenClass(1);
    }

    void gridColumnsHoldTheirCaptionsAndValues()
    {
        // Both layouts are checked: the track's own and the catalogue defaults. The class is set
        // for each pass and reset at its end.
        for (const bool fromCatalogue : { false, true }) {
            SetCurrentScreenClass(DetectScreenClass());
            GeneratedTrack g(fromCatalogue);
            QVERIFY(g.ok);
            MainWindowOver w(g);
            w.show(g);
            LQGrid* grid = w.form.grid();
            QHeaderView* header = grid->horizontalHeader();
            // The first column carries the examinee's state icon before the row number.
            const int icon = grid->iconSize().width() + cellRoom(grid);
            verifyColumnHolds(grid, header, QStringLiteral("序号"), QStringLiteral("999999"), icon);
            verifyColumnHolds(grid, header, QStringLiteral("考生号"), QStringLiteral("24440100000240"));
            // An empty sample leaves only the caption width to check, for every column.
            for (int c = 0; c < header->count(); ++c)
                verifyColumnHolds(grid, header, captionOf(header, c), QString());
            QVERIFY(columnNamed(header, QStringLiteral("辅助投档分")) >= 0);
            QVERIFY(columnNamed(header, QStringLiteral("投档志愿")) >= 0);
            QVERIFY(columnNamed(header, QStringLiteral("专业调剂")) >= 0);
            if (!fromCatalogue) {
                // For the picture, the grid is sorted and rows 2–4 are selected with focus on 4,
                // then scrolled back to the top.
                w.form.SortByField(QStringLiteral("ZYYTJZCJ"));
                w.form.clearSelection();
                for (int r : { 2, 3, 4 })
                    w.form.selectRow(r);
                w.form.focusRow(4);
                grid->scrollToTop();
                savePicture(&w.form, QStringLiteral("main-window.png"));
            }
            SetCurrentScreenClass(1);
        }
    }

    void unitAndPreDeliveryDialogsShowEveryColumn()
    {
        GeneratedTrack g;
        QVERIFY(g.ok);
        TZYYTDM dm(g.t.dm, g.t.lists, &g.t.templates);
        std::unique_ptr<TSelectYTTDDWForm> units(TSelectYTTDDWForm::forRun(dm));
        units->show();
        QApplication::processEvents();
        QHeaderView* uh = units->view()->horizontalHeader();
        // Every column of the unit dialog must hold its caption and be in sight without scrolling.
        for (int c = 0; c < uh->count(); ++c) {
            verifyColumnHolds(units->view(), uh, captionOf(uh, c), QString());
            verifyInSight(units->view(), uh, captionOf(uh, c));
        }
        verifyColumnHolds(units->view(), uh, QStringLiteral("投档单位"), QStringLiteral("(001)本部"));
        verifyFitsScreen(units.get());
        verifyNoEnglishButtons(units.get());
        savePicture(units.get(), QStringLiteral("assign-units.png"));

        // The pre-delivery list is built for unit 001. "-9999" serves as the wide numeric sample.
        TYTZYListModel model(g.t.lists, g.t.lists.GetCurrentTDDWId(QStringLiteral("001")));
        TYTZYListForm form(g.t.lists, model);
        form.show();
        QApplication::processEvents();
        QTableView* view = form.view();
        QHeaderView* header = view->horizontalHeader();
        for (const char* caption : { "序号", "代码", "计划数", "已录数", "空缺数", "预投数" }) {
            verifyColumnHolds(view, header, QString::fromUtf8(caption), QStringLiteral("-9999"));
            verifyInSight(view, header, QString::fromUtf8(caption));
        }
        // A maximum of 0 means the list cannot scroll sideways at all.
        QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
        verifyFitsScreen(&form);
        verifyNoEnglishButtons(&form);
        savePicture(&form, QStringLiteral("pre-delivery.png"));
    }

    void admissionDialogsFitAndShowTheirLists()
    {
        GeneratedTrack g;
        QVERIFY(g.ok);
        TKSItem& ks = g.t.lists.KsTable.front();
        // The first examinee gets unit 001's major 02 in ZyId[2]. The one-item vector then feeds
        // all three dialogs.
        ks.ZyId[2] = g.t.lists.GetZyId(g.t.lists.GetCurrentTDDWId(QStringLiteral("001")), QStringLiteral("02"));
        const std::vector<TKSItem*> one { &ks };

        TSelectZYForm major(g.t.lists, one);
        major.show();
        QApplication::processEvents();
        QTreeWidget* list = major.majorList();
        // At least eight majors in sight, and the scores at the right without scrolling.
        const int rowHeight = list->sizeHintForRow(0);
        QVERIFY(rowHeight > 0);
        QVERIFY2(list->viewport()->height() >= 8 * rowHeight,
            qPrintable(QStringLiteral("%1 < 8 x %2").arg(list->viewport()->height()).arg(rowHeight)));
        for (const char* caption : { "专业代号", "计划数", "已录数", "最高分", "最低分", "平均分" })
            verifyInSight(list, list->header(), QString::fromUtf8(caption));
        verifyColumnHolds(list, list->header(), QStringLiteral("平均分"), QStringLiteral("612.5"));
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        verifyFitsScreen(&major);
        verifyNoEnglishButtons(&major);
        savePicture(&major, QStringLiteral("major-dialog.png"));

        TTDYYForm reason(g.t.lists, one);
        reason.show();
        QApplication::processEvents();
        verifyFitsScreen(&reason);
        verifyNoEnglishButtons(&reason);
        savePicture(&reason, QStringLiteral("return-reason-dialog.png"));

        TChangeLQFSForm method(g.t.lists, one);
        method.show();
        QApplication::processEvents();
        verifyFitsScreen(&method);
        verifyNoEnglishButtons(&method);
        savePicture(&method, QStringLiteral("admission-method-dialog.png"));
    }

    void assignmentPauseShowsWholeEntriesInTheDockedList()
    {
        GeneratedTrack g;
        QVERIFY(g.ok);
        MainWindowOver w(g);
        AssignmentRunner runner(g.t.dm, g.t.lists, &g.t.templates, &w.admin, &w.form);
        // The admin side is given the runner's examinee list before the assignment is attached.
        w.admin.setExamineeList(runner.selectKsForm());
        w.form.AttachAssignment(runner);
        w.show(g);
        const int unit = g.t.lists.GetCurrentTDDWId(QStringLiteral("002"));
        // The handlers serve the modal dialogs in the order they open. The first checks only the
        // row whose index equals unit 002's id and accepts. The second presses OK on the
        // pre-delivery list.
        ModalScript script {
            [unit](QWidget* d) {
                auto* form = qobject_cast<TSelectYTTDDWForm*>(d);
                QVERIFY(form);
                ZyytUnitModel* m = form->model();
                for (int row = 0; row < m->rowCount(); ++row)
                    m->setData(m->index(row, 0), row == unit ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
                form->accept();
            },
            [](QWidget* d) {
                auto* form = qobject_cast<TYTZYListForm*>(d);
                QVERIFY(form);
                form->okButton()->click();
            },
        };
        runner.Execute();
        // done() confirms that both handlers ran during Execute.
        QVERIFY(script.done());
        // The two equal examinees compete for one place, so the run pauses for a decision.
        QCOMPARE(runner.lastStatus(), ZyytStatus::NeedsDecision);
        TSelectKSForm* list = runner.selectKsForm();
        QVERIFY(list->isVisible());
        QApplication::processEvents();
        QHeaderView* header = list->view()->horizontalHeader();
        // The samples are the equal pair's last number and name.
        verifyColumnHolds(list->view(), header, QStringLiteral("考生号"), QStringLiteral("24440200000002"));
        verifyColumnHolds(list->view(), header, QStringLiteral("姓名"), QStringLiteral("欧阳明月"));
        for (const char* caption : { "考生号", "姓名", "基准成绩", "专业序号", "等效成绩" })
            verifyInSight(list->view(), header, QString::fromUtf8(caption));
        // The message and both entries in sight.
        const QLabel* message = list->findChild<QLabel*>();
        QVERIFY(message);
        // A height of at least heightForWidth means the wrapped message is not cut off.
        QVERIFY(message->height() >= message->heightForWidth(message->width()));
        // At least two default rows in sight, one for each entry.
        QVERIFY(list->view()->viewport()->height() >= 2 * list->view()->verticalHeader()->defaultSectionSize());
        verifyNoEnglishButtons(list);
        savePicture(&w.form, QStringLiteral("assign-pause.png"));
        list->cancelButton()->click();
    }

    void busyAndProgressWindowsShowTheirWholeMessage()
    {
        // The long message forces the label to wrap over several lines.
        TAnimateForm busy;
        busy.ShowAnim(QStringLiteral("接收院校信息"),
            QStringLiteral(
                "正在从招生办公室接收院校信息，包括代码表、招生计划和投档单位，数据量较大时可能需要几分钟，请稍候..."));
        QApplication::processEvents();
        const QLabel* label = nullptr;
        // Takes the last word-wrapped label among the window's labels.
        for (const QLabel* l : busy.findChildren<QLabel*>()) {
            if (l->wordWrap())
                label = l;
        }
        QVERIFY(label);
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
            qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        verifyFitsScreen(&busy);
        const QRect area = busy.screen()->availableGeometry();
        // The window sits at the top of the screen, its right edge 150 pixels from the right of
        // the free area.
        QCOMPARE(busy.pos(), QPoint(area.width() - busy.width() - 150, 0));
        savePicture(&busy, QStringLiteral("busy-window.png"));

        // A short message afterwards keeps the window at its least height.
        busy.ShowAnim(QStringLiteral("接收考生投档单"), QStringLiteral("正在接收考生投档单..."));
        // A short message brings the window back to 96 pixels, not the height of the long message.
        QCOMPARE(busy.height(), 96);
        busy.StopAnim();

        TProgressForm progress;
        progress.ShowProgress(QStringLiteral("导入投档单数据"), QStringLiteral("正在导入报名库..."), 5, 100, 0);
        progress.UpdateProgressTrans();
        progress.UpdateProgressTrans();
        progress.ShowProgress(QString(), QStringLiteral("正在导入志愿库..."), 5, 100, 40);
        QApplication::processEvents();
        verifyFitsScreen(&progress);
        savePicture(&progress, QStringLiteral("progress-window.png"));
        progress.HideProgress();
    }

    void messageBoxesReadChineseWithoutQtTranslations()
    {
        // This prompter opens a real modal box. The script collects its button texts and then
        // rejects it.
        ModalMessagePrompter prompter;
        QStringList texts;
        ModalScript script { [&texts](QWidget* w) {
            for (const QAbstractButton* b : w->findChildren<QAbstractButton*>())
                texts << b->text();
            qobject_cast<QDialog*>(w)->reject();
        } };
        prompter.confirm(QStringLiteral("退出"), QStringLiteral("确实要退出吗？"), MessageIcon::Question);
        QVERIFY(script.done());
        // Sorting makes the comparison independent of button order.
        texts.sort();
        QCOMPARE(texts, QStringList({ QStringLiteral("否"), QStringLiteral("是") }));
    }

    // Last: installs Qt's translations into the application.
    void qtTranslationsGiveStandardButtonsChineseTexts()
    {
        // Without the translation files the test is skipped, not failed. QtTest runs slots in
        // declaration order, which keeps this one last.
        if (!InstallQtChineseTranslations())
            QSKIP("Qt's Chinese translations are not installed (qt6-translations-l10n)");
        QDialogButtonBox box(
            QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        // The "(&Y)" and "(&N)" mnemonic suffixes are removed before comparing.
        QCOMPARE(box.button(QDialogButtonBox::Yes)->text().remove(QStringLiteral("(&Y)")), QStringLiteral("是"));
        QCOMPARE(box.button(QDialogButtonBox::No)->text().remove(QStringLiteral("(&N)")), QStringLiteral("否"));
    }
};

int main(int argc, char* argv[])
{
    // Runs the tests on an offscreen screen sized from g_screen.
    return zelmar::testing::runOnOffscreenScreen<WindowLayoutTest>(argc, argv, g_screen);
}

#include "window_layout_test.moc"
