// The notice window over the session fixtures' track: the action button's three states and
// the texts of each, the editor opened with the instruction text and the kind fixed, the
// generated document with one block per admitted examinee and the count message, the
// messages for a template without "<#XM>", a track without admitted examinees and an editor
// that cannot be made, the editor saving templates and the document, and asking to save a
// changed template when it closes (alone or with the window). With
// ZELMAR_SCREENSHOT_DIR set it saves the window and the editor at 1024x768 and 1366x768.

#include "common/states.h"
#include "message_recorder.h"
#include "modal_polling.h"
#include "track_fixture.h"
#include "ui/print_notice_form.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// The examinees are added as K2, K1, K3. K3 is always pre-admitted; the other two are admitted
// only when `admitted` is true, so a track has two admitted examinees or none.
struct Site {
    explicit Site(bool admitted = true)
    {
        const QString state = admitted ? text(ExamineeState::Admitted) : text(ExamineeState::PreAdmitted);
        const char* const names[][2] = { { "K2", "乙" }, { "K1", "甲" }, { "K3", "丙" } };
        for (const auto& n : names) {
            Examinee e;
            e.ksh = QString::fromLatin1(n[0]);
            e.xm = QString::fromUtf8(n[1]);
            e.kszt = e.ksh == QLatin1String("K3") ? text(ExamineeState::PreAdmitted) : state;
            e.lqzy = QStringLiteral("01");
            t.add(e);
        }
        // Every row gets the same recipient, address and postcode, which the address kind reads.
        t.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET SJR = '家长', JTDZ = '某路', YZBM = '100000'"));
        ok = t.open();
    }
    TrackFixture t;
    bool ok = false;
};

} // namespace

class PrintNoticeFormTest : public QObject {
    Q_OBJECT
private slots:
    void goesThroughItsStatesToTheDocument()
    {
        Site s;
        QVERIFY(s.ok);
        MessageRecorder prompter;
        TPrintNoticeForm form(s.t.dm);
        form.SetPrompter(&prompter);
        // Prepare is called before the window is read or used.
        form.Prepare();
        QCOMPARE(form.windowTitle(), QStringLiteral("打印通知书"));
        QCOMPARE(form.actionButton()->text(), QStringLiteral("编辑模板"));
        QCOMPARE(form.cancelButton()->text(), QStringLiteral("取消"));
        QVERIFY(form.kindGroup()->isEnabled());
        form.show();
        form.actionButton()->click();
        TNoticeEditor* editor = form.editor();
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->windowTitle(), QStringLiteral("打印通知书"));
        QCOMPARE(editor->edit()->toPlainText(), noticeInstructionText(NoticeKind::Notice));
        // The instruction text comes selected, so the first typing replaces it.
        QVERIFY(editor->edit()->textCursor().hasSelection());
        // Opening the editor locks the kind and turns the action into 生成报表.
        QVERIFY(!form.kindGroup()->isEnabled());
        QCOMPARE(form.actionButton()->text(), QStringLiteral("生成报表"));
        QVERIFY(!editor->saveDocumentButton()->isEnabled());

        // The tag is written in lower case, <#xm>, and is still filled, so tag names are matched
        // without regard to case.
        editor->edit()->setHtml(
            QStringLiteral("<p><b>录取通知书</b></p><p>&lt;#KSH&gt; &lt;#xm&gt;：录取到&lt;#LQZY&gt;专业。</p>"));
        form.actionButton()->click();
        // Only the two admitted examinees get blocks, K1 before K2, and the major code 01 is
        // written as its name.
        QCOMPARE(prompter.shown, QStringList { "打印通知书|共有考生 2 人。" });
        // With the document made, the action button is hidden, cancel reads 关闭 and templates can
        // no longer be opened.
        QVERIFY(form.actionButton()->isHidden());
        QCOMPARE(form.cancelButton()->text(), QStringLiteral("关闭"));
        QVERIFY(editor->hasResult());
        QCOMPARE(editor->edit()->toPlainText(),
            QStringLiteral(
                "录取通知书\nK1 甲：录取到计算机科学与技术专业。\n录取通知书\nK2 乙：录取到计算机科学与技术专业。"));
        QVERIFY(editor->saveDocumentButton()->isEnabled());
        QVERIFY(!editor->openTemplateButton()->isEnabled());

        // The editor saves the document by the chosen name's ending.
        QTemporaryDir dir;
        QString chosen;
        editor->SetFileChooser([&](bool, const QString&, const QString&) { return chosen; });
        // The file format follows the chosen name's ending; each save must leave a non-empty file
        // and raise no further message.
        for (const char* name : { "notices.odt", "notices.pdf" }) {
            chosen = dir.filePath(QString::fromLatin1(name));
            editor->saveDocument();
            QVERIFY2(QFileInfo(chosen).size() > 0, name);
        }
        QCOMPARE(prompter.shown.size(), 1);
        // Rejecting the window also takes the editor away.
        form.reject();
        QVERIFY(!form.editor());
    }

    void answersWhatCannotBeDone()
    {
        struct Case {
            const char* name;
            bool admitted;
            bool address;
            const char* templateText;
            QString message;
        };
        const Case cases[] = {
            { "no block", true, false, "<#KSH> 同学", kNoNoticeBlocks },
            { "none admitted", false, false, "<#XM>", kNoAdmittedExaminees },
            { "addresses", true, true, "<#XM>|<#JTDZ>|<#YZBM>|<#KSH>", noticeCountText(2) },
        };
        for (const Case& c : cases) {
            Site s(c.admitted);
            QVERIFY(s.ok);
            MessageRecorder prompter;
            TPrintNoticeForm form(s.t.dm);
            form.SetPrompter(&prompter);
            form.Prepare();
            form.addressButton()->setChecked(c.address);
            form.actionButton()->click();
            if (c.address)
                QCOMPARE(form.editor()->edit()->toPlainText(), noticeInstructionText(NoticeKind::Address));
            form.editor()->edit()->setPlainText(QString::fromUtf8(c.templateText));
            form.actionButton()->click();
            QCOMPARE(prompter.shown, QStringList { QStringLiteral("打印通知书|") + c.message });
            if (c.address)
                QCOMPARE(form.editor()->edit()->toPlainText(),
                    QStringLiteral("家长(转甲)|某路|100000|K1\n家长(转乙)|某路|100000|K2"));
            else
                QCOMPARE(form.actionButton()->text(), QStringLiteral("生成报表")); // the user may mend and try again
        }
        // An editor that cannot be made.
        Site s;
        MessageRecorder prompter;
        TPrintNoticeForm form(s.t.dm);
        form.SetPrompter(&prompter);
        // When the factory returns null, the Word message is shown and the window returns to its
        // first state with the kind unlocked.
        form.SetEditorFactory([](QWidget*) -> TNoticeEditor* { return nullptr; });
        form.Prepare();
        form.actionButton()->click();
        QCOMPARE(prompter.shown, QStringList { "打印通知书|Word 可能未正确安装。" });
        QCOMPARE(form.actionButton()->text(), QStringLiteral("编辑模板"));
        QVERIFY(form.kindGroup()->isEnabled());
    }

    void savesAndReopensTemplates()
    {
        QTemporaryDir dir;
        TNoticeEditor editor;
        // The chosen name has no ending; saving adds ".html".
        const QString file = dir.filePath(QStringLiteral("notice"));
        editor.SetFileChooser([&](bool, const QString&, const QString&) { return file; });
        editor.startTemplate(QStringLiteral("<#XM> 同学"));
        editor.saveTemplate();
        QVERIFY(QFileInfo::exists(file + QStringLiteral(".html")));
        editor.edit()->clear();
        editor.SetFileChooser([&](bool, const QString&, const QString&) { return file + QStringLiteral(".html"); });
        editor.openTemplate();
        QCOMPARE(editor.edit()->toPlainText(), QStringLiteral("<#XM> 同学"));
    }

    // The script answers the question raised inside `close()`. If Yes is answered but no file is
    // chosen, the save fails and the editor stays open.
    void asksToSaveAChangedTemplateOnClosing()
    {
        struct Case {
            const char* name;
            QMessageBox::StandardButton answer;
            bool fileChosen;
            bool closes;
            bool saved;
        };
        const Case cases[] = {
            { "yes saves, then closes", QMessageBox::Yes, true, true, true },
            { "yes, but no file chosen: stays open", QMessageBox::Yes, false, false, false },
            { "no closes without saving", QMessageBox::No, true, true, false },
            { "cancel stays open", QMessageBox::Cancel, true, false, false },
        };
        for (const Case& c : cases) {
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("notice.html"));
            TNoticeEditor editor;
            editor.setWindowTitle(kNoticeCaption);
            editor.SetFileChooser(
                [&](bool, const QString&, const QString&) { return c.fileChosen ? file : QString(); });
            editor.startTemplate(noticeInstructionText(NoticeKind::Notice));
            editor.show();
            // Starting a template does not count as a change; typing into it does.
            QVERIFY(!editor.templateChanged());
            QTest::keyClicks(editor.edit(), QStringLiteral("<#XM>x"));
            QVERIFY2(editor.templateChanged(), c.name);
            QStringList asked;
            ModalScript script({ [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box)
                    return;
                asked << box->windowTitle() << box->text();
                for (const QMessageBox::StandardButton b : { QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel })
                    asked << (box->button(b) ? box->button(b)->text() : QStringLiteral("-"));
                box->button(c.answer)->click();
            } });
            QCOMPARE(editor.close(), c.closes);
            // Each case gets the same question, with buttons labelled 是, 否 and 取消.
            QCOMPARE(asked, (QStringList { "打印通知书", "是否保存对通知书模板的修改？", "是", "否", "取消" }));
            QCOMPARE(editor.isVisible(), !c.closes);
            QCOMPARE(QFileInfo::exists(file), c.saved);
        }

        // An unchanged template, or one just saved, closes without a question.
        TNoticeEditor editor;
        QTemporaryDir dir;
        editor.SetFileChooser([&](bool, const QString&, const QString&) { return dir.filePath("t.html"); });
        editor.startTemplate(QStringLiteral("<#XM>"));
        editor.show();
        QTest::keyClicks(editor.edit(), QStringLiteral("x"));
        // Saving clears the changed state, so the following close asks nothing; the script counts
        // any dialog it would have closed.
        QVERIFY(editor.saveTemplate());
        {
            ModalScript none({ [](QWidget* w) { w->close(); } });
            QVERIFY(editor.close());
            QCOMPARE(none.answered(), 0);
        }

        // Closing the window closes the editor; keeping the changed template keeps both open.
        Site s;
        QVERIFY(s.ok);
        TPrintNoticeForm form(s.t.dm);
        form.Prepare();
        form.show();
        form.actionButton()->click();
        QTest::keyClicks(form.editor()->edit(), QStringLiteral("<#XM>"));
        {
            // Rejecting the window asks through the editor; Cancel keeps both the window and the
            // editor open.
            ModalScript cancel(
                { [](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Cancel)->click(); } });
            form.reject();
            QCOMPARE(cancel.answered(), 1);
        }
        QVERIFY(form.isVisible());
        QVERIFY(form.editor() && form.editor()->isVisible());
        // No closes both without saving, and the window no longer has an editor.
        ModalScript no({ [](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); } });
        form.reject();
        QCOMPARE(no.answered(), 1);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.editor());
    }

    void fitsTheScreensAndIsPictured()
    {
        Site s;
        QVERIFY(s.ok);
        const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
        for (const QSize screen : { QSize(1024, 768), QSize(1366, 768) }) {
            TPrintNoticeForm form(s.t.dm);
            form.Prepare();
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QVERIFY(form.width() <= screen.width() && form.height() <= screen.height());
            // Every button must be at least as wide as its size hint, so no label is cut off at
            // these screen sizes.
            for (QPushButton* b : form.findChildren<QPushButton*>())
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            for (QRadioButton* b : form.findChildren<QRadioButton*>())
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            form.actionButton()->click();
            TNoticeEditor* editor = form.editor();
            // The editor is kept within the screen, with 40 px and 60 px to spare, before its
            // minimum width is checked.
            editor->resize(
                std::min(editor->width(), screen.width() - 40), std::min(editor->height(), screen.height() - 60));
            QVERIFY(QTest::qWaitForWindowExposed(editor));
            QVERIFY(editor->minimumSizeHint().width() <= screen.width());
            for (QPushButton* b : editor->findChildren<QPushButton*>())
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            if (!dir.isEmpty()) {
                QVERIFY(QDir().mkpath(dir));
                const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
                QVERIFY(form.grab().save(QDir(dir).filePath(QStringLiteral("print-notice-%1.png").arg(size))));
                QVERIFY(editor->grab().save(QDir(dir).filePath(QStringLiteral("notice-editor-%1.png").arg(size))));
            }
            form.reject();
        }
    }
};

QTEST_MAIN(PrintNoticeFormTest)
#include "print_notice_form_test.moc"
