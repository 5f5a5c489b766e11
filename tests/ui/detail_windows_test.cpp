// The detail window, the major state panel and the field layout page over a small track,
// offscreen: navigation, links that download instead of navigating, completions for another
// examinee, drops of examinees on a major, and the layout page's buttons.
#include "../support/rar_writer.h"
#include "common/database.h"
#include "common/form_archive.h"
#include "session/detail_page.h"
#include "session/major_state_model.h"
#include "track_fixture.h"
#include "ui/detail_form.h"
#include "ui/examinee_grid.h"
#include "ui/field_layout_page.h"
#include "ui/major_state_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Keeps only the message text. Every question is declined, since confirm returns false.
struct RecordingPrompter : MessagePrompter {
    QStringList shown;
    void showMessage(const QString&, const QString& text, MessageIcon) override { shown << text; }
    bool confirm(const QString&, const QString&, MessageIcon) override { return false; }
};

// A track of three examinees, the detail window over it and a navigator over its list.
struct DetailDesk {
    DetailDesk()
    {
        // Changes ZDXZZP in the share database before the track opens, so the opened track already
        // sees the new value.
        t.dm.WithUnivShare([](Database& share) { share.exec(QStringLiteral("UPDATE T_YXZT SET ZDXZZP = '0'")); });
        // Three examinees, named from their numbers, which gives captions such as "A1 - 考生A1".
        for (const char* ksh : { "A1", "B2", "C3" }) {
            Examinee e;
            e.ksh = QString::fromLatin1(ksh);
            e.xm = QStringLiteral("考生") + e.ksh;
            t.add(e);
        }
        // The open result is stored rather than asserted, because a constructor cannot use
        // QVERIFY. Every test checks d.ok first.
        ok = t.open();
        form = std::make_unique<TDNForm>(t.dm, &t.lists, programDir(), download.path());
        form->SetPrompter(&prompter);
        form->Prepare();
        DetailFormEnvironment env;
        // The flag is read at each call, so a test can change d.online after the form is built.
        env.online = [this] { return online; };
        // Records each request as "ksh/kind" and keeps the completion instead of calling it. A
        // test can then deliver the result late; true reports the request as started.
        env.fetchImage = [this](const QString& ksh, int kind, std::function<void(int, const QString&)> done) {
            imageRequests << QStringLiteral("%1/%2").arg(ksh).arg(kind);
            imageDone = std::move(done);
            return true;
        };
        // Records each preference request the same way, keeping its completion for later.
        env.fetchPreferences = [this](const QString& ksh, std::function<void(int)> done) {
            preferenceRequests << ksh;
            preferencesDone = std::move(done);
            return true;
        };
        env.openFolder = [this](const QString& folder) { openedFolders << folder; };
        form->SetEnvironment(env);
    }
    // A file in a kind folder of the downloads.
    QString downloaded(const char* kindFolder, const char* name, const QByteArray& bytes)
    {
        // Creates the kind folder first. The file is written only if it opens, but the path is
        // returned either way.
        QDir().mkpath(download.filePath(QString::fromLatin1(kindFolder)));
        const QString path = download.filePath(QString::fromLatin1(kindFolder) + QLatin1Char('/') + name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }
    ExamineeDetailRecord record(int row)
    {
        ExamineeDetailRecord r;
        // Takes the row from the current examinee list. First and Last follow its position: with
        // three examinees, row 0 is first and row 2 is last.
        r.Item = t.lists.CurrentKSList.at(size_t(row));
        r.Ksh = r.Item->Ksh;
        r.First = row == 0;
        r.Last = row == int(t.lists.CurrentKSList.size()) - 1;
        return r;
    }
    TDNForm::Navigator navigator()
    {
        // Moves from the record's KsIndex by one step, or starts at 0 when the record has no item,
        // then clamps to the list. Next from C3 (row 2) stays on C3, and the navigator always
        // returns true.
        return [this](DetailMove move, ExamineeDetailRecord& r) {
            int row = r.Item ? r.Item->KsIndex : 0;
            row += move == DetailMove::Next ? 1 : (move == DetailMove::Previous ? -1 : 0);
            row = std::clamp(row, 0, int(t.lists.CurrentKSList.size()) - 1);
            r = record(row);
            return true;
        };
    }

    TrackFixture t;
    QTemporaryDir download;
    RecordingPrompter prompter;
    // Declared after t and prompter, so it is destroyed before the fixture and prompter it was
    // given.
    std::unique_ptr<TDNForm> form;
    bool online = false;
    QStringList imageRequests, preferenceRequests, openedFolders;
    std::function<void(int, const QString&)> imageDone;
    std::function<void(int)> preferencesDone;
    bool ok = false;
};

} // namespace

class DetailWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void theDetailWindowStepsThroughTheCallersList()
    {
        DetailDesk d;
        QVERIFY(d.ok);
        TDNForm& f = *d.form;
        f.Execute(d.record(0), true, false, d.navigator());
        QVERIFY(f.isVisible());
        QCOMPARE(f.captionText(), QStringLiteral("A1 - 考生A1"));
        QVERIFY(!f.action("PriorAction")->isEnabled());
        QVERIFY(f.action("NextAction")->isEnabled());
        QVERIFY(f.browser()->toPlainText().contains(QStringLiteral("考生A1")));
        const QString first = f.CurrentFile();
        QVERIFY(QFileInfo::exists(first));

        // Page 1 stays while stepping when the page is fixed; otherwise every step starts at 0.
        f.LoadPage(1);
        // Without a fixed page, each step goes back to page 0 and removes the previous page file.
        f.StepNext();
        QCOMPARE(f.Ksh(), QStringLiteral("B2"));
        QCOMPARE(f.PageIndex(), 0);
        QVERIFY(!QFileInfo::exists(first)); // one page file at a time
        // With the fixed page checked, page 1 survives the step to C3. C3 is last, so Next turns
        // off and Prior turns on.
        f.action("FixedPageAction")->setChecked(true);
        f.LoadPage(1);
        f.StepNext();
        QCOMPARE(f.Ksh(), QStringLiteral("C3"));
        QCOMPARE(f.PageIndex(), 1);
        QVERIFY(!f.action("NextAction")->isEnabled());
        QVERIFY(f.action("PriorAction")->isEnabled());
        QVERIFY(d.prompter.shown.isEmpty());

        // Enter closes the window.
        QTest::keyClick(&f, Qt::Key_Return);
        QVERIFY(!f.isVisible());
    }

    void linksDownloadAndLateCompletionsAreDropped()
    {
        DetailDesk d;
        QVERIFY(d.ok);
        d.online = true;
        TDNForm& f = *d.form;
        f.Execute(d.record(0), false, false, d.navigator());
        // Online without the photo: pages 0-2 do not fetch it by themselves.
        QVERIFY(d.imageRequests.isEmpty());
        QVERIFY(f.browser()->toHtml().contains(QStringLiteral("下载照片")));
        // The anchor "?i" on the current file requests the photo of A1 as kind 3.
        emit f.browser()->anchorClicked(QUrl(f.CurrentFile() + QStringLiteral("?i")));
        QCOMPARE(d.imageRequests, QStringList { QStringLiteral("A1/3") });
        f.LoadPage(1);
        // The query "?Z" requests the preferences of the examinee currently shown.
        emit f.browser()->anchorClicked(QUrl(QStringLiteral("page.htm?Z")));
        QCOMPARE(d.preferenceRequests, QStringList { QStringLiteral("A1") });

        // The photo arrives after the window moved on: nothing happens to the page shown.
        f.StepNext();
        // The window has moved to B2 before the completion for A1 is called, so the page shown
        // must not change.
        const QString shown = f.CurrentFile();
        QDir().mkpath(d.download.filePath(QStringLiteral("KSZP")));
        d.imageDone(0, d.download.filePath(QStringLiteral("KSZP/A1.jpg")));
        QCOMPARE(f.CurrentFile(), shown);
        // A form page offline without the form: the empty page.
        d.online = false;
        // Offline with no form file, page 3 shows the empty page and raises no message.
        f.LoadPage(3);
        QCOMPARE(f.ShownSource(), kNoImagePage);
        QVERIFY(d.prompter.shown.isEmpty());
    }

    // Archived forms open as a folder unpacked once beside them when the option is on; a
    // hostile archive is refused with the message and leaves nothing.
    void archivedFormsAreUnpackedOnceBesideThemselves()
    {
        DetailDesk d;
        QVERIFY(d.ok);
        // With the second flag on, archived forms are unpacked.
        d.t.dm.SetDisplayOptions(false, true);
        const QString form = d.downloaded("BMB", "A1.RAR", rarArchive({ { "p1.jpg", "scan" } }));
        // An entry that climbs two folders up must be refused rather than written outside the
        // downloads.
        d.downloaded("TJB", "A1.rar", rarArchive({ { "../../escaped.jpg", "x" } }));
        TDNForm& f = *d.form;
        f.Execute(d.record(0), false, false, d.navigator());
        f.LoadPage(3);
        // Page 3 finds the BMB archive and opens its unpacked folder exactly once.
        QCOMPARE(d.openedFolders, QStringList { formArchiveFolder(form) });
        QVERIFY(QFileInfo(formArchiveFolder(form) + QStringLiteral("/p1.jpg")).isFile());
        QVERIFY(d.prompter.shown.isEmpty());
        // The TJB archive gives one message. It opens no folder and leaves neither its _files
        // folder nor the escaped file behind.
        f.LoadPage(4);
        QCOMPARE(d.prompter.shown, QStringList { QStringLiteral("不能解压缩文件 A1.rar") });
        QCOMPARE(d.openedFolders.size(), 1);
        QVERIFY(!QFileInfo::exists(d.download.filePath(QStringLiteral("TJB/A1_files"))));
        QVERIFY(!QFileInfo::exists(d.download.filePath(QStringLiteral("escaped.jpg"))));
        // With the option off the archive is shown as it is, never unpacked.
        d.t.dm.SetDisplayOptions(false, false);
        // A file holding only "PK" under FJB. With unpacking off, no folder appears and no second
        // message is shown.
        d.downloaded("FJB", "A1.zip", QByteArray("PK"));
        f.LoadPage(5);
        QVERIFY(!QFileInfo::exists(d.download.filePath(QStringLiteral("FJB/A1_files"))));
        QCOMPARE(d.prompter.shown.size(), 1);
    }

    void aMissingRowShowsTheMessageAndTheEmptyPage()
    {
        DetailDesk d;
        QVERIFY(d.ok);
        // The row is deleted after the lists were built, so the list still holds B2 while T_TDD no
        // longer does.
        d.t.dm.UnivConn().exec(QStringLiteral("DELETE FROM T_TDD WHERE KSH = 'B2'"));
        d.form->Execute(d.record(1), false, false, d.navigator());
        QCOMPARE(d.prompter.shown, QStringList { kDetailPageErrorPrefix + QStringLiteral("T_TDD中找不到该考生") });
        QCOMPARE(d.form->ShownSource(), kNoImagePage);
        // The window stays usable.
        d.form->StepNext();
        QCOMPARE(d.form->Ksh(), QStringLiteral("C3"));
        QCOMPARE(d.prompter.shown.size(), 1);
    }

    void examineesDroppedOnAMajorGoToTheHandler()
    {
        TrackFixture t;
        for (const char* ksh : { "A1", "B2" }) {
            Examinee e;
            e.ksh = QString::fromLatin1(ksh);
            e.xm = e.ksh;
            t.add(e);
        }
        QVERIFY(t.open());
        TZyStateForm panel;
        panel.setLists(&t.lists);
        panel.Init(true, false, 1);
        panel.resize(900, 200);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The model has one row per entry of the current major list.
        QCOMPARE(panel.model()->rowCount(), int(t.lists.CurrentJhList.size()));
        QVERIFY(panel.detailedView()->isColumnHidden(MajorStateModel::kCourseColumn));

        QMimeData data;
        // Examinee numbers, one per line, under the grid's mime type.
        data.setData(QString::fromLatin1(kExamineeMimeType), "A1\nB2\n");
        // A drag is accepted only when a handler is set, the grid reports a selection, and the
        // data carries the examinee type.
        QVERIFY(!panel.acceptsDrag(&data)); // no handler yet
        std::vector<int> dropped;
        bool gridHasRows = false;
        panel.setDropHandler([&](int jhId) { dropped.push_back(jhId); });
        panel.setGridHasSelection([&] { return gridHasRows; });
        QVERIFY(!panel.acceptsDrag(&data)); // nothing selected in the grid
        gridHasRows = true;
        QVERIFY(panel.acceptsDrag(&data));
        QMimeData other;
        other.setText(QStringLiteral("A1"));
        QVERIFY(!panel.acceptsDrag(&other)); // not from the grid

        // A real drop on the second row of the detailed view.
        QTableView* view = panel.detailedView();
        // The point is the centre of row 1, column 2.
        const QPoint at = view->visualRect(panel.model()->index(1, 2)).center();
        // Qt delivers a drop to the widget that accepted the drag's entry.
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Qt delivers a drop only to a widget that accepted the drag entry, so the entry is sent
        // and checked first.
        QApplication::sendEvent(view->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        // The handler receives the JhIdRole value of row 1.
        QCOMPARE(dropped, std::vector<int> { panel.model()->index(1, 0).data(MajorStateModel::JhIdRole).toInt() });
        QApplication::sendEvent(view->viewport(), &enter);
        // The entry is repeated, then the drop lands near the bottom-left of the viewport, away
        // from the rows. The handler is not called again.
        QDropEvent nowhere(
            QPointF(5, view->viewport()->height() - 2), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &nowhere);
        QCOMPARE(dropped.size(), size_t(1));

        // Choosing a major filters the grid's list; a double click on the title panel shows all.
        panel.chooseRow(0);
        // CurrentJhIndex takes the id of row 0, or -1 when there are no majors.
        QCOMPARE(t.lists.CurrentJhIndex, t.lists.CurrentJhList.empty() ? -1 : panel.model()->item(0)->JhId);
        panel.chooseAll();
        // Choosing all clears the filter back to -1.
        QCOMPARE(t.lists.CurrentJhIndex, -1);
        // The list view and back.
        panel.listAction()->trigger();
        // The list action turns report view off and shows the list view. The report action turns
        // report view back on.
        QVERIFY(!panel.reportView());
        QCOMPARE(panel.visibleView(), static_cast<QAbstractItemView*>(panel.listView()));
        panel.reportAction()->trigger();
        QVERIFY(panel.reportView());
    }

    void theLayoutPageKeepsMandatoryFieldsAndSaves()
    {
        TrackFixture t;
        QVERIFY(t.open());
        RecordingPrompter prompter;
        TFieldLayoutDialog dialog(t.dm, {}, &prompter);
        TDualListViewFrame* page = dialog.page();
        QListWidget* inc = page->incList();
        QListWidget* exc = page->excList();
        const int shown = inc->count();
        QVERIFY(shown > 3);
        // Removing the examinee number does nothing, because that field must stay shown.
        inc->setCurrentRow(page->editor().shownIndex(QStringLiteral("KSH")));
        page->findChild<QPushButton*>(QStringLiteral("RemoveButton"))->click();
        QCOMPARE(inc->count(), shown); // 考生号 must stay
        // Double click on a hidden field adds it before the selected shown field.
        const int hidden = exc->count();
        QVERIFY(hidden > 0);
        // Selects shown row 1, then double-clicks hidden item 0. The item is inserted at row 1,
        // before the selected field, and becomes current.
        inc->setCurrentRow(1);
        exc->setCurrentRow(0);
        const QString added = exc->item(0)->text();
        emit exc->itemDoubleClicked(exc->item(0));
        QCOMPARE(inc->count(), shown + 1);
        QCOMPARE(inc->item(1)->text(), added);
        QCOMPARE(inc->currentRow(), 1);
        // Moving it up puts it at row 0.
        page->findChild<QPushButton*>(QStringLiteral("UpButton"))->click();
        QCOMPARE(inc->item(0)->text(), added);
        page->showCodesBox()->setChecked(true);
        // Saving reports both the layout change and the codes change, and the data module now
        // shows codes.
        const TFieldLayoutDialog::Outcome o = dialog.save();
        QVERIFY(o.layoutChanged);
        QVERIFY(o.codesChanged);
        QVERIFY(t.dm.Codes().ShowCodes);
        QVERIFY(prompter.shown.isEmpty());
        // The field now first in the shown list must have exactly one row in T_TDDZDXHKD with WZSY
        // 0.
        QCOMPARE(t.dm.UnivConn()
                     .scalar(QStringLiteral("SELECT count(*) FROM T_TDDZDXHKD WHERE WZSY = 0 AND ZDDH = ?1"),
                         { page->editor().shown().front().ZDDH })
                     .toInt(),
            1);
    }

    void theOptionsWindowHostsTheLayoutPage()
    {
        TrackFixture t;
        QVERIFY(t.open());
        RecordingPrompter prompter;
        OptionsFormEnvironment env;
        env.main = &t.dm;
        env.prompter = &prompter;
        TOptionsForm form(env);
        TFieldLayoutOptionsPage* page = AddFieldLayoutPage(form, t.dm);
        QStringList titles;
        for (int i = 0; i < form.pages()->count(); ++i)
            titles << form.pages()->tabText(i);
        QVERIFY(titles.contains(QStringLiteral("显示投档单")));
        // The layout page replaces the former page title, whose boxes it now holds.
        QVERIFY(!titles.contains(QStringLiteral("投档单显示"))); // its boxes moved to the layout page
        // Values are read first, so the toggled box is compared with loaded state.
        QVERIFY(form.ReadValues());
        page->frame()->showCodesBox()->setChecked(!page->frame()->showCodesBox()->isChecked());
        // TDDXSDM follows the codes box of the hosted frame.
        QCOMPARE(form.PageValues().TDDXSDM, page->frame()->showCodesBox()->isChecked());
        TDualListViewFrame* frame = page->frame();
        // Moving the last shown field up gives WriteLayout a change to save. It must succeed
        // without showing a message.
        frame->incList()->setCurrentRow(frame->incList()->count() - 1);
        frame->moveUp();
        QVERIFY(page->WriteLayout({}, &prompter));
        QVERIFY(prompter.shown.isEmpty());
    }
};

QTEST_MAIN(DetailWindowsTest)
#include "detail_windows_test.moc"
