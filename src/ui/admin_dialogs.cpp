/*
 * Builds the dialogs of the manual admission actions on a shared TrackDialog base. The base
 * remembers the examinee table's buffer and size, and optionally a generation counter, so that
 * after exec() it can tell whether the track was reloaded; in that case it warns and reports a
 * cancel. Each form lays out a one-examinee panel, a list of codes or majors and the 确定/取消/帮助
 * buttons, preselects the examinee's present value and hands the pick back through Execute, where
 * true means no choice. WidgetAdminDialogs builds one form per request, passes the generation
 * pointer and turns the result into std::optional.
 */
#include "ui/admin_dialogs.h"

#include "ui/value_dialog.h"
#include "ui/view_sizing.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zelmar {

namespace {

// Shown by TrackDialog::run whenever it finds the track reloaded, whatever button closed the
// dialog.
const QString kReloadedText = QStringLiteral("由于重新调入了投档单，刚才的操作被取消。");

// Scores at or below kMissingScore show as empty. Whole scores show with no decimals and others
// with one, so 612 gives "612" and 612.5 gives "612.5".
QString scoreText(double score)
{
    return score <= kMissingScore ? QString() : QString::number(score, 'f', score == qint64(score) ? 0 : 1);
}

// A column of the examinee's row, read from the database (the grid may not show it).
QString rowValue(TrackLists& lists, const TKSItem& ks, const QString& column)
{
    // Reads from the batch, category and plan kind that TMainDM holds now. The column name is
    // pasted into the SQL, so it is quoted as an identifier, while the key values go in as bound
    // parameters. Both callers catch std::exception around this call.
    TMainDM& main = lists.Main();
    const QString sql = QStringLiteral("SELECT %1 FROM T_TDD WHERE KSH = ?1 AND PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4")
                            .arg(quotedIdentifier(column));
    return main.UnivConn().scalar(sql, { ks.Ksh, main.CurrentPCDM, main.CurrentKLDM, main.CurrentJHXZ }).toString();
}

// 确定, 取消 and 帮助, the last opening the dialog's help topic.
QDialogButtonBox* okCancelHelp(QDialog* dialog, int helpContext)
{
    // Every button is a child of the dialog. The help slot copies the context by value, so it does
    // not depend on the box or the dialog staying alive.
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QPushButton* help = box->addButton(QStringLiteral("帮助"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("HelpButton"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(help, &QPushButton::clicked, dialog, [helpContext] { ShowHelpContext(helpContext); });
    return box;
}

// Labels come first and buttons after them, each in creation order, whatever their place in the
// grid. With no panel the result is empty.
QString panelText(const QWidget* panel)
{
    if (!panel)
        return QString();
    QStringList lines;
    for (const QLabel* label : panel->findChildren<QLabel*>())
        lines << label->text();
    for (const QPushButton* button : panel->findChildren<QPushButton*>())
        lines << button->text();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// ---------------------------------------------------------------------------------------------

TrackDialog::TrackDialog(TrackLists& lists, const QString& caption, int helpContext, QWidget* parent)
    : QDialog(parent)
    , m_lists(lists)
    , m_helpContext(helpContext)
    , m_tableData(lists.KsTable.data())
    , m_tableSize(lists.KsTable.size())
{
    // The examinee table's buffer and size were captured above, at construction, so run() can
    // compare them after the modal loop.
    setWindowTitle(caption);
}

bool TrackDialog::run()
{
    const int answer = exec();
    // A reload counts as any of these: the generation moved, the track is closed, or the examinee
    // table was reallocated or resized. After any of them the TKSItem pointers the dialog was
    // built from may be gone. With no generation pointer only the other three checks apply.
    const bool reloaded = (m_generation && *m_generation != m_generationAtStart) || !m_lists.IsOpen()
        || m_lists.KsTable.data() != m_tableData || m_lists.KsTable.size() != m_tableSize;
    if (reloaded) {
        m_lists.Main().ShowMessage(windowTitle(), kReloadedText, MessageIcon::Warning);
        return true;
    }
    // Rejecting and closing the window both count as cancel.
    return answer != QDialog::Accepted;
}

QWidget* TrackDialog::examineePanel(const std::vector<TKSItem*>& selected, bool withScore, bool withObedience)
{
    // The panel is always created, so callers can test isHidden() and TSelectZYForm can append
    // rows to its grid. With zero or several examinees it stays empty and hidden.
    auto* panel = new QWidget(this);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    if (selected.size() != 1) {
        panel->hide();
        return panel;
    }
    const TKSItem& ks = *selected.front();
    int row = 0;
    // Each line spans both grid columns and moves down one row, so callers can keep adding after
    // rowCount().
    auto add = [&](const QString& caption, const QString& value) {
        grid->addWidget(new QLabel(caption + value, panel), row++, 0, 1, 2);
    };
    add(QStringLiteral("考生号: "), ks.Ksh);
    add(QStringLiteral("姓名: "), ks.Xm);
    if (withScore)
        add(QStringLiteral("基准成绩: "), scoreText(ks.ZyytJzCj));
    if (withObedience)
        add(QStringLiteral("专业调剂: "), ks.Zydpyxm ? QStringLiteral("允许") : QStringLiteral("不允许"));
    return panel;
}

// ---------------------------------------------------------------------------------------------

TSelectZYForm::TSelectZYForm(TrackLists& lists, const std::vector<TKSItem*>& selected, QWidget* parent)
    : TrackDialog(lists, QStringLiteral("选择预录专业"), 12260, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("请为刚才选中的考生选择一个适当的专业。"), this));
    m_panel = examineePanel(selected, true, false);
    // Plan items 0 to returned-1 are majors and item `returned` stands for returning the examinee.
    // One more item follows, which the list shows without a code.
    const int returned = lists.JhRecCount;
    // Unit and major code as stored: codes are right-aligned, so their blanks belong to them.
    auto majorCode = [&](int id) {
        const TJHItem& jh = *lists.JhTable[size_t(id)];
        const QString unit = jh.TDDW >= 0 ? lists.CurrentTDDWTable[size_t(jh.TDDW)].TDDWDM : QString();
        return unit + jh.ZYDH;
    };
    auto majorText = [&](int id) { return majorCode(id) + QLatin1Char(' ') + lists.JhTable[size_t(id)]->Zymc; };
    if (selected.size() == 1) {
        const TKSItem& ks = *selected.front();
        auto* grid = static_cast<QGridLayout*>(m_panel->layout());
        QString present;
        // With JhRecCount 40: LqZyId 40 shows 预退档, -1 or 41 shows 未确定专业, and 7 shows the code and
        // name of plan item 7.
        if (ks.LqZyId == returned)
            present = QStringLiteral("预退档");
        else if (ks.LqZyId < 0 || ks.LqZyId > returned)
            present = QStringLiteral("未确定专业");
        else
            present = QStringLiteral("预录专业: ") + majorText(ks.LqZyId);
        // Continues below the rows examineePanel already put in the same grid.
        int row = grid->rowCount();
        grid->addWidget(new QLabel(present, m_panel), row++, 0, 1, 2);
        // Choices 1 to 6 of ZyId are shown. A choice that is not a real major (negative, the
        // return item or beyond) gets a disabled button with no text after its number.
        for (int n = 1; n <= 6; ++n) {
            const int id = ks.ZyId[size_t(n)];
            const bool known = id >= 0 && id < returned;
            auto* button = new QPushButton(
                known ? QStringLiteral("专业%1: ").arg(n) + majorText(id) : QStringLiteral("专业%1:").arg(n), m_panel);
            button->setEnabled(known);
            if (known)
                connect(button, &QPushButton::clicked, this, [this, id] { selectZyId(id); });
            grid->addWidget(button, row++, 0, 1, 2);
        }
        grid->addWidget(
            new QLabel(QStringLiteral("专业调剂: ") + (ks.Zydpyxm ? QStringLiteral("允许") : QStringLiteral("不允许")),
                m_panel),
            row, 0, 1, 2);
    }
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({ QStringLiteral("专业代号"), QStringLiteral("专业名称"), QStringLiteral("计划数"),
        QStringLiteral("已录数"), QStringLiteral("最高分"), QStringLiteral("最低分"), QStringLiteral("平均分") });
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    // Lists the majors, the return item and the one after it, but never past the end of JhTable.
    for (int id = 0; id <= returned + 1 && id < int(lists.JhTable.size()); ++id) {
        const TJHItem& jh = *lists.JhTable[size_t(id)];
        QStringList cells;
        if (id < returned)
            cells << majorCode(id) << jh.Zymc << QString::number(jh.Jhs());
        else if (id == returned)
            cells << QStringLiteral("退档") << QStringLiteral("退档") << QString();
        else
            cells << QString() << jh.Zymc << QString();
        const int count = int(jh.KsList.size());
        cells << QString::number(count);
        // Score columns appear only when the item has examinees, because its scores mean nothing
        // otherwise.
        if (count > 0) {
            cells << QString::number(jh.MaxScore, 'g', 15) << QString::number(jh.MinScore, 'g', 15)
                  << QString::number(jh.AveScore, 'f', 1);
        }
        auto* item = new QTreeWidgetItem(m_list, cells);
        item->setData(0, Qt::UserRole, id);
        // Warns when the selected examinees who are not already in this major would overfill it.
        // For example, a plan of 30 with 29 listed and two arriving gives 30 < 31, so the row gets
        // the warning icon.
        if (id < returned) {
            int arriving = 0;
            for (const TKSItem* ks : selected)
                arriving += ks->LqZyId != id ? 1 : 0;
            if (jh.Jhs() < count + arriving)
                item->setIcon(0, warning);
        }
    }
    // The examinee's panel beside the list, so that the list keeps its height on low screens.
    auto* body = new QHBoxLayout;
    body->addWidget(m_panel, 0, Qt::AlignTop);
    body->addWidget(m_list, 1);
    layout->addLayout(body, 1);
    layout->addWidget(okCancelHelp(this, helpContext()));
    // If the present LqZyId is not a listed row, for example -1, no row becomes current, and
    // Execute then reports a cancel.
    if (!selected.empty())
        selectZyId(selected.front()->LqZyId);
    // Runs last, because the column widths and the dialog height depend on the rows and the panel
    // already being in place.
    fitMajorList();
}

void TSelectZYForm::fitMajorList()
{
    // Every column in sight (the scores at the right included) and at least eight majors.
    constexpr int kMinimumRows = 8, kWantedRows = 16;
    QHeaderView* header = m_list->header();
    // Stretching is off while the columns are measured, so each column gets its content width.
    header->setStretchLastSection(false);
    FitColumnsToContents(m_list, 320);
    const QRect area = AvailableScreenArea(this);
    const int besides = m_panel->isHidden() ? 0 : m_panel->sizeHint().width();
    // Keeps every column in sight unless the screen is too narrow. In that case the width is
    // capped at the screen less the panel and a 60-pixel margin.
    m_list->setMinimumWidth(std::min(ViewWidthForColumns(m_list, header), area.width() - besides - 60));
    // The major's name gives way first when the screen is narrow.
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    // With no rows sizeHintForRow gives -1, so the font height plus 4 sets a floor.
    const int rowHeight = std::max(m_list->sizeHintForRow(0), m_list->fontMetrics().height() + 4);
    m_list->setMinimumHeight(ViewHeightForRows(m_list, header, rowHeight, kMinimumRows));
    // For example, 5 majors ask for 8 rows, 12 ask for 12, and 30 ask for 16. The list keeps its
    // 8-row minimum, and only the dialog's first size grows by the extra height.
    const int rows = std::clamp(m_list->topLevelItemCount(), kMinimumRows, kWantedRows);
    const int extra = ViewHeightForRows(m_list, header, rowHeight, rows) - m_list->minimumHeight();
    ResizeWithinScreen(this, sizeHint() + QSize(0, extra));
}

int TSelectZYForm::currentZyId() const
{
    const QTreeWidgetItem* item = m_list->currentItem();
    // -1 when no row is current. Execute treats that as a cancel.
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

void TSelectZYForm::selectZyId(int zyId)
{
    // Ids are unique per row, so the first match is the only one. If nothing matches, the current
    // row stays as it was.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        if (m_list->topLevelItem(i)->data(0, Qt::UserRole).toInt() == zyId) {
            m_list->setCurrentItem(m_list->topLevelItem(i));
            return;
        }
    }
}

QString TSelectZYForm::infoText() const
{
    // Empty with several examinees, because the panel is then hidden and has no labels.
    return m_panel->isHidden() ? QString() : panelText(m_panel);
}

bool TSelectZYForm::Execute(int& zyId)
{
    // A reload or a cancel returns before zyId is touched, so the caller's value stays as it was.
    if (run())
        return true;
    zyId = currentZyId();
    // OK with no current row is still reported as a cancel, with zyId set to -1.
    return zyId < 0;
}

// ---------------------------------------------------------------------------------------------

TTDYYForm::TTDYYForm(TrackLists& lists, const std::vector<TKSItem*>& selected, QWidget* parent)
    : TrackDialog(lists, QStringLiteral("退档原因"), 12270, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("请为刚才选中的考生选择一个适当的退档原因，必要时可填写备注。"), this));
    m_panel = examineePanel(selected, true, true);
    layout->addWidget(m_panel);
    m_list = new QListWidget(this);
    // The reasons come from the code table in the order it holds them. Each row keeps its bare
    // code under UserRole, separate from its display text.
    const TDMTable& reasons = lists.Main().Codes().DMTables[kReturnReasonTable];
    for (const TDMRec& r : reasons) {
        auto* item = new QListWidgetItem(r.DM + QLatin1Char(' ') + r.DMMC, m_list);
        item->setData(Qt::UserRole, r.DM);
    }
    layout->addWidget(m_list, 1);
    layout->addWidget(new QLabel(QStringLiteral("备注:"), this));
    m_note = new QLineEdit(this);
    // Caps the note the user can type at 240 characters. The text loaded below with setText is not
    // cut to this length.
    m_note->setMaxLength(240);
    layout->addWidget(m_note);
    layout->addWidget(okCancelHelp(this, helpContext()));
    // The first reason is the default. It stands when the examinee has no stored reason, or when
    // reading the stored one fails.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    if (selected.size() == 1) {
        try {
            const QString present = rowValue(lists, *selected.front(), QStringLiteral("TDYYDM"));
            for (int i = 0; i < m_list->count(); ++i) {
                if (m_list->item(i)->data(Qt::UserRole).toString() == present)
                    m_list->setCurrentRow(i);
            }
            // This is read after the reason, so if the reason query throws, the note stays empty
            // too.
            m_note->setText(rowValue(lists, *selected.front(), QStringLiteral("BZ")));
        } catch (const std::exception&) {
            // The present reason only preselects; the first one stands.
        }
    }
}

QString TTDYYForm::infoText() const
{
    return m_panel->isHidden() ? QString() : panelText(m_panel);
}

bool TTDYYForm::Execute(QString& tdyydm, QString& tdyybz)
{
    // With no reasons the dialog is never shown and the action counts as cancelled.
    if (m_list->count() == 0)
        return true;
    if (run())
        return true;
    // Without a current row no code can be given, so this is reported as cancelled too.
    const QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return true;
    tdyydm = item->data(Qt::UserRole).toString();
    tdyybz = m_note->text();
    return false;
}

// ---------------------------------------------------------------------------------------------

TChangeLQFSForm::TChangeLQFSForm(TrackLists& lists, const std::vector<TKSItem*>& selected, QWidget* parent)
    : TrackDialog(lists, QStringLiteral("修改录取方式"), 12280, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("请修改所选考生的录取方式。"), this));
    layout->addWidget(examineePanel(selected, false, false));
    m_list = new QListWidget(this);
    for (const TDMRec& r : lists.Main().Codes().DMTables[kAdmissionMethodTable]) {
        auto* item = new QListWidgetItem(r.DM + QLatin1Char(' ') + r.DMMC, m_list);
        item->setData(Qt::UserRole, r.DM);
    }
    layout->addWidget(m_list, 1);
    layout->addWidget(okCancelHelp(this, helpContext()));
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    // Queries the present method only when there is something to preselect. Unlike TTDYYForm, a
    // failure here is reported to the user.
    if (selected.size() == 1 && m_list->count() > 0) {
        try {
            const QString present = rowValue(lists, *selected.front(), QStringLiteral("LQFS"));
            for (int i = 0; i < m_list->count(); ++i) {
                if (m_list->item(i)->data(Qt::UserRole).toString() == present)
                    m_list->setCurrentRow(i);
            }
        } catch (const std::exception& e) {
            lists.Main().ShowMessage(windowTitle(),
                QStringLiteral("获取当前录取方式出错:\r\n") + QString::fromUtf8(e.what()), MessageIcon::Warning);
        }
    }
}

bool TChangeLQFSForm::Execute(QString& lqfs)
{
    // With no methods the dialog never opens.
    if (m_list->count() == 0)
        return true;
    if (run())
        return true;
    const QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return true;
    lqfs = item->data(Qt::UserRole).toString();
    return false;
}

// ---------------------------------------------------------------------------------------------

std::optional<int> WidgetAdminDialogs::SelectZY(const std::vector<TKSItem*>& selected)
{
    TSelectZYForm form(m_lists, selected, m_parent);
    // The generation is read here, after the form captured the examinee table. Both describe the
    // track as it stands when the dialog opens.
    form.setTrackGeneration(m_generation);
    int id = -1;
    if (form.Execute(id))
        return std::nullopt;
    return id;
}

std::optional<ReturnReasonChoice> WidgetAdminDialogs::SelectTDYY(const std::vector<TKSItem*>& selected)
{
    // Each form lives on the stack for one modal run, so nothing survives between requests.
    TTDYYForm form(m_lists, selected, m_parent);
    form.setTrackGeneration(m_generation);
    ReturnReasonChoice choice;
    if (form.Execute(choice.TDYYDM, choice.TDYYBZ))
        return std::nullopt;
    return choice;
}

std::optional<QString> WidgetAdminDialogs::SelectLQFS(const std::vector<TKSItem*>& selected)
{
    // An empty `code` cannot come back on success, because Execute already reported a missing row
    // as a cancel.
    TChangeLQFSForm form(m_lists, selected, m_parent);
    form.setTrackGeneration(m_generation);
    QString code;
    if (form.Execute(code))
        return std::nullopt;
    return code;
}

} // namespace zelmar
