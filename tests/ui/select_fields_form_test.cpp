// The field mapping window over files written for the test: a dBase table with its code page
// choice, a workbook with two sheets, a file it must refuse, and the checks of "确定".

#include "../support/import_fixtures.h"
#include "common/message_prompter.h"
#include "common/text_codepage.h"
#include "ui/select_fields_form.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Keeps every message as "caption|text"; confirm declines every question.
struct RecordingPrompter : MessagePrompter {
    QStringList messages;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return false; }
};

// Returns one preview row's texts, with an empty string where a cell has no item.
QStringList previewRow(QTableWidget* preview, int row)
{
    QStringList cells;
    for (int c = 0; c < preview->columnCount(); ++c)
        cells << (preview->item(row, c) ? preview->item(row, c)->text() : QString());
    return cells;
}

} // namespace

class SelectFieldsFormTest : public QObject {
    Q_OBJECT
private slots:
    void dbaseTableWithCodePageChoice()
    {
        QTemporaryDir dir;
        QByteArray gbk;
        // Encodes the name in code page 936. The test needs the call to succeed before writing the
        // record.
        QVERIFY(encodeCodePage(QStringLiteral("张三"), 936, &gbk));
        DbfBuilder b;
        b.languageDriver = 0; // says nothing: GBK by default
        // The field is named ksh in lower case, yet the form maps it to KSH. YXDRCJ is numeric,
        // six wide with one decimal.
        b.field("ksh", 'C', 14).field("XM", 'C', 8).field("YXDRCJ", 'N', 6, 1);
        // Row one carries GBK bytes and row two UTF-8 bytes. Values are padded to width 6, and "
        // 12.5" previews as "12.5" while "   3.0" previews as "3".
        b.record({ "24110101150001", gbk, "  12.5" });
        b.record({ "24110101150002", QStringLiteral("李四").toUtf8(), "   3.0" });
        const QString file = dir.filePath(QStringLiteral("scores.dbf"));
        QVERIFY(writeFile(file, b.bytes()));

        RecordingPrompter prompter;
        TSelectFieldsForm form(&prompter);
        form.setWindowTitle(QStringLiteral("从数据库文件导入特殊成绩"));
        // The last argument marks a required field; in the workbook test a required field left
        // empty blocks "确定".
        form.FSelectFields.Add(QStringLiteral("考生号"), FieldType::WStr, QStringLiteral("KSH"), true);
        form.FSelectFields.Add(QStringLiteral("特殊成绩"), FieldType::Double, QStringLiteral("YXDRCJ"), true);
        // The zero-delay timer runs the checks once Execute has started its modal loop. Its final
        // tryAccept ends that loop, so Execute returns true.
        QTimer::singleShot(0, &form, [&] {
            form.chooseFile(file);
            // The table box names the dBase table by the file's base name, "scores".
            QCOMPARE(form.tableBox()->currentText(), QStringLiteral("scores"));
            QVERIFY(form.codePageBox()->isEnabled());
            QCOMPARE(form.cellText(0), QStringLiteral("KSH"));
            QCOMPARE(form.cellText(1), QStringLiteral("YXDRCJ"));
            QCOMPARE(previewRow(form.preview(), 0), QStringList({ "24110101150001", "张三", "12.5" }));
            // The second name was written in UTF-8: choosing that code page re-decodes it.
            const int utf8 = form.codePageBox()->findData(65001);
            form.codePageBox()->setCurrentIndex(utf8);
            emit form.codePageBox()->activated(utf8);
            QCOMPARE(previewRow(form.preview(), 1), QStringList({ "24110101150002", "李四", "3" }));
            form.grab().save(QStringLiteral("select_fields_1024.png"));
            form.tryAccept();
        });
        // Sizes the dialog to 640x576, which is 1024*5/8 by 768*3/4.
        form.resize(1024 * 5 / 8, 768 * 3 / 4);
        QVERIFY(form.Execute());
        QCOMPARE(form.FSelectFields[0].FieldName(), QStringLiteral("KSH"));
        QCOMPARE(form.FSelectFields[1].FieldName(), QStringLiteral("YXDRCJ"));
        // After acceptance the source keeps the chosen code page, 65001, and the table keeps both
        // rows.
        QCOMPARE(form.Source().codePage, 65001);
        QCOMPARE(form.Table().rows.rowCount(), 2);
        QVERIFY(prompter.messages.isEmpty());
    }

    void workbookSheetsRefusalsAndChecks()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("results.xlsx"));
        // Sheet 名单 holds a header row Ksh, lqzy, CJ and one data row; Sheet2 is empty.
        QVERIFY(writeZip(file,
            xlsxParts(
                { { QStringLiteral("名单"),
                      "<row r=\"1\"><c t=\"inlineStr\"><is><t>Ksh</t></is></c><c t=\"inlineStr\"><is><t>lqzy</t></is>"
                      "</c><c t=\"inlineStr\"><is><t>CJ</t></is></c></row>"
                      "<row r=\"2\"><c t=\"inlineStr\"><is><t>A01</t></is></c><c t=\"inlineStr\"><is><t>01</t></is>"
                      "</c><c><v>5</v></c></row>" },
                    { QStringLiteral("Sheet2"), "" } })));
        // A file with a workbook extension but plain text content, so it must be refused.
        const QString junk = dir.filePath(QStringLiteral("junk.xlsx"));
        QVERIFY(writeFile(junk, "not a workbook"));

        RecordingPrompter prompter;
        TSelectFieldsForm form(&prompter);
        form.setWindowTitle(QStringLiteral("导入预录取结果"));
        form.FSelectFields.Add(QStringLiteral("考生号"), FieldType::WStr, QStringLiteral("KSH"), true);
        form.FSelectFields.Add(QStringLiteral("投档单位"), FieldType::WStr, QStringLiteral("DQTDDW"), false);
        form.FSelectFields.Add(QStringLiteral("预录取专业"), FieldType::WStr, QStringLiteral("LQZY"), true);
        form.FSelectFields.Add(QStringLiteral("退档原因"), FieldType::WStr, QStringLiteral("TDYYDM"), true);
        bool endSelectAsked = false;
        // FOnEndSelect runs only after the form's own checks pass; here it accepts.
        form.FOnEndSelect = [&](QObject*, bool& accept) {
            endSelectAsked = true;
            accept = true;
        };
        QTimer::singleShot(0, &form, [&] {
            // With no file chosen, "确定" reports "没有选择文件和表。" under the window title.
            form.tryAccept();
            QCOMPARE(prompter.messages.takeLast(), QStringLiteral("导入预录取结果|没有选择文件和表。"));
            // The junk file is refused with a format message, and the file name field is left
            // empty.
            form.chooseFile(junk);
            QCOMPARE(prompter.messages.takeLast(), QStringLiteral("导入预录取结果|文件格式不正确。"));
            QVERIFY(form.findChild<QLineEdit*>(QStringLiteral("FileNameEdit"))->text().isEmpty());

            form.chooseFile(file);
            // A workbook's sheets are listed with none chosen.
            QCOMPARE(form.tableBox()->count(), 2);
            QCOMPARE(form.tableBox()->currentIndex(), -1);
            form.tableBox()->setCurrentIndex(0);
            // chooseTable(0) loads the first sheet's columns into the mapping.
            form.chooseTable(0);
            // Headers are matched regardless of case: Ksh gives KSH and lqzy gives LQZY. Optional
            // DQTDDW has no match and shows "(无)", while required TDYYDM has none and stays empty.
            QCOMPARE(form.cellText(0), QStringLiteral("KSH"));
            QCOMPARE(form.cellText(1), QStringLiteral("(无)"));
            QCOMPARE(form.cellText(2), QStringLiteral("LQZY"));
            QCOMPARE(form.cellText(3), QString());
            QCOMPARE(form.FSelectFields[3].PickList(), QStringList({ "KSH", "LQZY" }));
            form.tryAccept();
            // The error uses the empty required row's label, "退档原因", as its caption, and
            // FOnEndSelect is not reached.
            QCOMPARE(prompter.messages.takeLast(),
                QStringLiteral("退档原因|名称前面有*号的项目必须选择对应的字段，不能为空。"));
            QVERIFY(!endSelectAsked);
            // Rows 2 and 3 may both map to the same column; the typed "lqzy" is stored as "LQZY".
            form.setCellText(3, QStringLiteral("lqzy"));
            // 1366*5/8 is 853 in integer division, so the dialog becomes 853x576.
            form.resize(1366 * 5 / 8, 768 * 3 / 4);
            form.grab().save(QStringLiteral("select_fields_1366.png"));
            form.tryAccept();
        });
        QVERIFY(form.Execute());
        QVERIFY(endSelectAsked);
        // The optional row left at "(无)" gives an empty field name.
        QCOMPARE(form.FSelectFields[1].FieldName(), QString());
        QCOMPARE(form.FSelectFields[3].FieldName(), QStringLiteral("LQZY"));
        QCOMPARE(form.Source().table, QStringLiteral("名单"));
    }
};

QTEST_MAIN(SelectFieldsFormTest)
#include "select_fields_form_test.moc"
