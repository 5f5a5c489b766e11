/*
 * Wires the two table import actions to their handlers; both run through runImport. runImport
 * brackets the import with the foreground long-task hooks and builds a TTableImport on the session
 * and its progress. If rows were refused, it shows the refusal and the report. Otherwise it
 * reopens the open track, reports success and lists any rows left alone. Special scores come
 * either from a file chosen in TSelectFieldsForm together with a field mapping, or from a grid of
 * the current list's examinees; results come only from a file. Each handler lambda holds its own
 * copy of parts.
 */
#include "ui/table_import_actions.h"

#include "common/database.h"
#include "common/message_prompter.h"
#include "rules/action_enabling.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "sync/table_import.h"
#include "ui/select_fields_form.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"
#include "ui/view_sizing.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zelmar {

namespace {

const QString kScoresCaption = QStringLiteral("输入特殊成绩");
const QString kScoresFileCaption = QStringLiteral("从数据库文件导入特殊成绩");
const QString kScoresEntryCaption = QStringLiteral("直接输入特殊成绩");
const QString kResultsCaption = QStringLiteral("导入预录取结果");
constexpr int kScoresHelp = 12120;
constexpr int kResultsHelp = 12110;

// The report of an import: a summary and one line per listed row, saved as text on request.
void showReport(QWidget* parent, const QString& caption, const TableImportReport& report)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ImportReportForm"));
    dialog.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&dialog);
    // The first line of the report text becomes the summary label and the rest become list
    // entries; empty lines are dropped.
    const QStringList lines = report.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    layout->addWidget(new QLabel(lines.value(0), &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("ReportList"));
    list->addItems(lines.mid(1));
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, &dialog);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("保存为文本文件..."));
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Capturing by reference is sound because the dialog is modal and everything lives until exec
    // returns; saving does not close the dialog.
    QObject::connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, &dialog, [&] {
        const QString file = QFileDialog::getSaveFileName(
            &dialog, caption, QStringLiteral("导入报告.txt"), QStringLiteral("文本文件(*.txt)"));
        if (file.isEmpty())
            return;
        QFile f(file);
        // Writes the whole report as UTF-8, replacing an existing file; a failure to open or write
        // shows the file's error string.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(report.text().toUtf8()) < 0)
            QMessageBox::warning(&dialog, caption, QStringLiteral("报告保存失败:\r\n") + f.errorString());
    });
    ResizeWithinScreen(&dialog, QSize(560, 420));
    dialog.exec();
}

// Calls the begin hook on construction and the end hook on destruction, so the end hook also runs
// when the import throws. It keeps a reference to parts, which must outlive it.
class LongTask {
public:
    explicit LongTask(const TableImportActionParts& parts)
        : m_parts(parts)
    {
        if (m_parts.beginFgLongTask)
            m_parts.beginFgLongTask();
    }
    ~LongTask()
    {
        if (m_parts.endFgLongTask)
            m_parts.endFgLongTask();
    }
    LongTask(const LongTask&) = delete;
    LongTask& operator=(const LongTask&) = delete;

private:
    const TableImportActionParts& m_parts;
};

// Runs one import and tells the user how it went: the report when any row was listed, the
// success message, or the failure. The open track is reopened after a change.
void runImport(const TableImportActionParts& parts, const QString& caption, const QString& done,
    const std::function<TableImportReport(TTableImport&)>& import)
{
    // The modal prompter on the stack is used only when parts carries no prompter.
    ModalMessagePrompter own(parts.parent);
    MessagePrompter* prompter = parts.prompter ? parts.prompter : &own;
    TableImportReport report;
    try {
        // Scoped inside the try, so the long task ends before any message below is shown, the
        // error message included.
        LongTask task(parts);
        TTableImport importer(*parts.main, *parts.progress);
        importer.setTemplates(parts.templates);
        report = import(importer);
    } catch (const std::exception& e) {
        prompter->showMessage(caption, errorText(e), MessageIcon::Error);
        return;
    }
    // Any refused row turns the whole run into an error followed by the report, and the track is
    // not reopened.
    if (!report.refused.empty()) {
        prompter->showMessage(caption, kImportRefusedText, MessageIcon::Error);
        showReport(parts.parent, caption, report);
        return;
    }
    // After an accepted import the open track is reopened with its current CurrentKLDM and
    // CurrentJHXZ.
    if (parts.main->TrackIsOpen)
        parts.main->ChangeCurrTDDKlJhxz(parts.main->CurrentKLDM, parts.main->CurrentJHXZ);
    prompter->showMessage(caption, done, MessageIcon::Information);
    // Rows left alone do not fail the import; their report follows the success message.
    if (!report.leftAlone.empty())
        showReport(parts.parent, caption, report);
}

// "直接输入特殊成绩": the examinees of the current list with their special scores; only the
// score is editable and a text that is no number counts as 0. Returns the table to import,
// nothing after Cancel.
std::optional<ImportTable> enterScores(const TableImportActionParts& parts)
{
    // Without open lists there is nothing to enter, and the caller treats it like Cancel.
    if (!parts.lists || !parts.lists->IsOpen())
        return std::nullopt;
    const std::vector<TKSItem*>& list = parts.lists->CurrentKSList;
    QHash<QString, QVariant> held;
    // Loads every T_TDD row's YXDRCJ keyed by the upper-cased KSH, so the lookup below ignores
    // case.
    Statement st(parts.main->UnivConn(), QStringLiteral("SELECT KSH, YXDRCJ FROM T_TDD"));
    while (st.step())
        held.insert(st.text(0).toUpper(), st.value(1));

    QDialog dialog(parts.parent);
    dialog.setObjectName(QStringLiteral("EnterScoresForm"));
    dialog.setWindowTitle(kScoresEntryCaption);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("请在下表中直接输入各位考生的特殊成绩。"), &dialog));
    auto* table = new QTableWidget(int(list.size()), 3, &dialog);
    table->setObjectName(QStringLiteral("ScoreTable"));
    table->setHorizontalHeaderLabels({ QStringLiteral("考生号"), QStringLiteral("姓名"), QStringLiteral("特殊成绩") });
    for (int r = 0; r < int(list.size()); ++r) {
        const TKSItem* ks = list[size_t(r)];
        auto* ksh = new QTableWidgetItem(ks->Ksh);
        // The examinee number and the name lose ItemIsEditable, leaving only the score column
        // editable.
        ksh->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto* xm = new QTableWidgetItem(ks->Xm);
        xm->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        const QVariant score = held.value(ks->Ksh.toUpper());
        table->setItem(r, 0, ksh);
        table->setItem(r, 1, xm);
        // A KSH missing from T_TDD gives an invalid QVariant and so an empty cell.
        table->setItem(r, 2, new QTableWidgetItem(score.isValid() ? jetNumberText(score.toDouble()) : QString()));
    }
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    SetChineseButtonTexts(buttons);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // At least 450 px tall, or three quarters of the primary screen's available height when that
    // is more.
    const int height = std::max(450, screen ? int(screen->availableGeometry().height() * 0.75) : 450);
    ResizeWithinScreen(&dialog, QSize(520, height));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;

    ImportTable entered;
    // Two writable fields that mirror the grid: KSH and a nullable double YXDRCJ.
    entered.rows = Recordset({ makeField(QStringLiteral("KSH"), FieldType::WStr, 0, FieldFlag::Write),
        makeField(QStringLiteral("YXDRCJ"), FieldType::Double, 0, FieldFlag::Write | FieldFlag::Nullable) });
    for (int r = 0; r < table->rowCount(); ++r) {
        bool ok = false;
        const QString text = table->item(r, 2)->text().trimmed();
        // Parses with the C locale, so "85.5" works but "85,5" does not. Empty text and unparsable
        // text such as "abc" both end as 0.0, because ok stays false.
        const double value = text.isEmpty() ? 0 : QLocale::c().toDouble(text, &ok);
        entered.rows.appendRow({ table->item(r, 0)->text(), ok ? value : 0.0 });
        // One 1-based grid row number per appended row; the first grid row is 1.
        entered.fileRows.push_back(r + 1);
    }
    return entered;
}

} // namespace

void ExecuteImpYXDRCJ(const TableImportActionParts& parts)
{
    // Yes imports from a file, No opens the grid, and Cancel or closing the box does nothing.
    QMessageBox question(QMessageBox::Question, kScoresCaption,
        QStringLiteral("您需要从数据库文件中导入特殊成绩吗?\r\n\r\n要从数据库文件中导入，请单击“是”。\r\n"
                       "要直接输入，请单击“否”。\r\n如果不需要输入特殊成绩，请单击“取消”。"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parts.parent);
    SetChineseButtonTexts(question);
    const int answer = question.exec();
    if (answer == QMessageBox::Yes) {
        TSelectFieldsForm form(parts.prompter, parts.parent);
        form.setWindowTitle(kScoresFileCaption);
        form.setHelpContext(kScoresHelp);
        addSpecialScoreItems(form.FSelectFields);
        if (!form.Execute())
            return;
        // table refers into form, which stays alive until runImport returns.
        const SpecialScoreMapping mapping = specialScoreMapping(form.FSelectFields);
        const ImportTable& table = form.Table();
        runImport(parts, kScoresCaption, kSpecialScoresDoneText,
            [&](TTableImport& i) { return i.ImportSpecialScores(table, mapping, false); });
    } else if (answer == QMessageBox::No) {
        std::optional<ImportTable> table;
        try {
            // Errors while reading T_TDD or building the grid are caught here as a warning, and no
            // import runs.
            table = enterScores(parts);
        } catch (const std::exception& e) {
            QMessageBox::warning(parts.parent, kScoresEntryCaption, errorText(e));
            return;
        }
        if (!table)
            return;
        runImport(parts, kScoresCaption, kSpecialScoresDoneText,
            [&](TTableImport& i) { return i.ImportSpecialScores(*table, SpecialScoreMapping(), false); });
    }
}

void ExecuteImpLQJG(const TableImportActionParts& parts)
{
    TSelectFieldsForm form(parts.prompter, parts.parent);
    form.setWindowTitle(kResultsCaption);
    form.setHelpContext(kResultsHelp);
    addResultItems(form.FSelectFields);
    if (!form.Execute())
        return;
    const ResultMapping mapping = resultMapping(form.FSelectFields);
    const ImportTable& table = form.Table();
    runImport(parts, kResultsCaption, kResultsDoneText,
        [&](TTableImport& i) { return i.ImportResults(table, mapping, false); });
}

void ConnectTableImportActions(const TableImportActionParts& parts)
{
    // Without an action form or a session, no handler is set.
    if (!parts.actions || !parts.main)
        return;
    // parts is copied into each lambda, so the handlers outlive the caller's struct, but the
    // pointers inside it must stay valid.
    parts.actions->SetHandler(AdminAction::ImportYXDRCJ, [parts] { ExecuteImpYXDRCJ(parts); });
    parts.actions->SetHandler(AdminAction::ImportJG, [parts] { ExecuteImpLQJG(parts); });
}

} // namespace zelmar
