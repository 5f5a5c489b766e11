/*
 * Builds the group leader's dialogs and the docked opinion list, and wires them to the admin
 * actions. ConnectGroupActions registers one handler per action. Each handler opens a member
 * selection or the account manager, passes the choice to the users module, and then runs a shared
 * refresh step. That step reloads the examinee list when a track is open and calls the caller's
 * afterChange hook. The opinion window holds no data of its own. Its rows mirror the users
 * module's OpinionItems by position, and each check change is copied straight back into them. The
 * module shows and hides the window through the OpinionView interface.
 */
#include "ui/group_forms.h"

#include "common/member_package_names.h"
#include "common/message_prompter.h"
#include "common/progress_part.h"
#include "rules/action_enabling.h"
#include "session/track_lists.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zelmar {

namespace {

// Help context numbers passed to ShowHelpContext by the Help buttons of the manager and of the
// editor.
constexpr int kUserManHelp = 13010;
constexpr int kUserEditHelp = 3010;
const QString kNoMemberChosen = QStringLiteral("您未选择任何组员。");
const QString kTakeBackQuestion = QStringLiteral("你确实要强制回收这些组员的投档单吗?");

// Gives the trimmed code, a space, then the name the main module finds for that code in the named
// table. If the table is unknown, the name part is empty, so "01" becomes "01 " with a trailing
// space.
QString codeAndName(TMainDM& main, const char* table, const QString& code)
{
    const int index = main.GetDMTableIndex(QString::fromLatin1(table));
    return code.trimmed() + QLatin1Char(' ') + (index >= 0 ? main.GetDMMC(index, code) : QString());
}

// The button is a child of the dialog and is deleted with it. The lambda copies the context
// number, so it does not depend on the caller's variable.
QPushButton* helpButton(QWidget* parent, int context)
{
    auto* help = new QPushButton(QStringLiteral("帮助"), parent);
    QObject::connect(help, &QPushButton::clicked, parent, [context] { ShowHelpContext(context); });
    return help;
}

} // namespace

// ---- account editor ----------------------------------------------------------------------------

TUserEditForm::TUserEditForm(MemberAccounts& accounts, TMainDM& main, TrackLists* lists, MessagePrompter& prompter,
    const std::optional<MemberAccount>& existing, QWidget* parent)
    : QDialog(parent)
    , m_accounts(accounts)
    , m_main(main)
    , m_lists(lists)
    , m_prompter(prompter)
    , m_new(!existing)
{
    setWindowTitle(account_texts::kEditorCaption);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setMaxLength(kMemberNameMaxLength + 8); // trimmed before the length is checked
    m_description = new QLineEdit(this);
    m_description->setMaxLength(64);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_confirmation = new QLineEdit(this);
    m_confirmation->setEchoMode(QLineEdit::Password);
    m_forbidden = new QCheckBox(QStringLiteral("临时禁止此用户访问"), this);
    form->addRow(QStringLiteral("用户名:"), m_name);
    form->addRow(QStringLiteral("用户描述:"), m_description);
    form->addRow(QStringLiteral("密码:"), m_password);
    form->addRow(QStringLiteral("确认密码:"), m_confirmation);
    form->addRow(QString(), m_forbidden);
    m_majors = new QTreeWidget(this);
    m_majors->setRootIsDecorated(false);
    m_majors->setHeaderLabels({ QStringLiteral("批次"), QStringLiteral("科类"), QStringLiteral("计划性质"),
        QStringLiteral("投档单位"), QStringLiteral("专业"), QStringLiteral("以前所属用户") });
    m_majors->setObjectName(QStringLiteral("MajorList"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addButton(helpButton(this, kUserEditHelp), QDialogButtonBox::HelpRole);
    SetChineseButtonTexts(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TUserEditForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TUserEditForm::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("此用户负责下列选中的专业:"), this));
    layout->addWidget(m_majors, 1);
    layout->addWidget(buttons);
    // For an existing account the name cannot be edited, so the owner comparison in fillMajors and
    // the saved change both use the stored name. Both password boxes get the same stored value, or
    // empty when there is none, so they match unless the user edits one.
    if (existing) {
        m_name->setText(existing->name);
        m_name->setReadOnly(true);
        m_description->setText(existing->description);
        m_password->setText(existing->password.value_or(QString()));
        m_confirmation->setText(existing->password.value_or(QString()));
        m_forbidden->setChecked(existing->forbidden);
    }
    // Must run after the name is set, because fillMajors reads the name box to decide which majors
    // are already owned.
    fillMajors(m_accounts.PlanMajors());
    resize(760, 520);
}

// Adds one row per plan major, with six columns that follow the header labels. Each row stores its
// key for accept to collect. A row is checked when the edited account already owns it.
void TUserEditForm::fillMajors(const std::vector<PlanMajorRow>& rows)
{
    const QString self = m_name->text();
    for (const PlanMajorRow& row : rows) {
        QString unit = row.tddw.trimmed();
        // The teaching unit's name is added only when a track is open and the row's batch,
        // category and plan nature all match the main module's current ones. Only then does the
        // current unit table apply to it.
        if (m_lists && m_lists->IsOpen() && row.pcdm == m_main.CurrentPCDM && row.kldm == m_main.CurrentKLDM
            && row.jhxz == m_main.CurrentJHXZ) {
            // A negative id means the unit is not in the current table; the row then shows the
            // bare code.
            const int id = m_lists->GetCurrentTDDWId(row.tddw);
            if (id >= 0)
                unit += QLatin1Char(' ') + m_lists->CurrentTDDWTable[size_t(id)].TDDWMC;
        }
        auto* item = new QTreeWidgetItem(m_majors,
            { codeAndName(m_main, "TD_PCDM", row.pcdm), codeAndName(m_main, "TD_KLDM", row.kldm),
                codeAndName(m_main, "TD_JHXZDM", row.jhxz), unit, row.zydh.trimmed() + QLatin1Char(' ') + row.zymc,
                row.owner });
        // A new account owns nothing, so every box starts unchecked. For an existing account the
        // owner name is matched case-insensitively, so "Li" owns a row whose owner reads "LI".
        const bool owned = !m_new && row.owner.compare(self, Qt::CaseInsensitive) == 0;
        item->setCheckState(0, owned ? Qt::Checked : Qt::Unchecked);
        // The key, not the shown text, is what accept collects. Locked rows are disabled below but
        // keep their check state, so an owned locked major is still included when the account is
        // saved.
        item->setData(0, Qt::UserRole, row.key());
        // The member who holds the track's files keeps the major until they come back.
        if (row.locked())
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
    // Sized after all rows exist, so each column fits its widest text.
    for (int c = 0; c < m_majors->columnCount(); ++c)
        m_majors->resizeColumnToContents(c);
}

// Replaces the OK path connected in the constructor. The dialog closes only when Save neither
// refuses nor throws. Otherwise the message is shown and the editor stays open with the user's
// input intact. The form does no checking of its own: both password texts are passed as typed.
void TUserEditForm::accept()
{
    AccountChange change;
    change.isNew = m_new;
    change.name = m_name->text();
    change.description = m_description->text();
    change.password = m_password->text();
    change.confirmation = m_confirmation->text();
    change.forbidden = m_forbidden->isChecked();
    // A set, so each major key is sent once, in no particular order.
    QSet<QString> majors;
    for (int i = 0; i < m_majors->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_majors->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            majors.insert(item->data(0, Qt::UserRole).toString());
    }
    change.majors = majors;
    try {
        // A refusal carries its reason in LastMessage, which is read right after the call.
        if (m_accounts.Save(change) == AccountSaveResult::Refused) {
            m_prompter.showMessage(windowTitle(), m_accounts.LastMessage, MessageIcon::Error);
            return;
        }
    } catch (const std::exception& e) {
        m_prompter.showMessage(windowTitle(), errorText(e), MessageIcon::Error);
        return;
    }
    // Reached only on success, so Execute returns true only when the account was saved.
    QDialog::accept();
}

// ---- user manager ------------------------------------------------------------------------------

TUserManForm::TUserManForm(
    MemberAccounts& accounts, TMainDM& main, TrackLists* lists, MessagePrompter& prompter, QWidget* parent)
    : QDialog(parent)
    , m_accounts(accounts)
    , m_main(main)
    , m_lists(lists)
    , m_prompter(prompter)
{
    setWindowTitle(account_texts::kManagerCaption);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("UserList"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({ QStringLiteral("用户名"), QStringLiteral("用户描述") });
    m_memo = new QPlainTextEdit(this);
    m_memo->setReadOnly(true);
    auto* add = new QPushButton(QStringLiteral("新用户..."), this);
    m_edit = new QPushButton(QStringLiteral("修改..."), this);
    m_delete = new QPushButton(QStringLiteral("删除"), this);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_delete);
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addWidget(helpButton(this, kUserManHelp));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 2);
    layout->addWidget(new QLabel(account_texts::kMemoTitle, this));
    layout->addWidget(m_memo, 1);
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { editAccount(true); });
    connect(m_edit, &QPushButton::clicked, this, [this] { editAccount(false); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { editAccount(false); });
    connect(m_delete, &QPushButton::clicked, this, &TUserManForm::deleteAccount);
    connect(close, &QPushButton::clicked, this, &TUserManForm::reject);
    connect(m_list, &QTreeWidget::currentItemChanged, this, &TUserManForm::focusChanged);
    // Refresh also calls focusChanged, so the edit and delete buttons start disabled until a row
    // is focused.
    Refresh();
    resize(560, 460);
}

// Rebuilds the list from the account store and keeps focus on the same user name across the
// rebuild. m_rows and the list rows share one order, which editAccount relies on to map a list row
// back to its account.
void TUserManForm::Refresh()
{
    // Read before clear, which drops the current item.
    const QString focused = m_list->currentItem() ? m_list->currentItem()->text(0) : QString();
    m_list->clear();
    try {
        m_rows = m_accounts.List();
    } catch (const std::exception& e) {
        // On failure the list is left empty, so no stale rows can be edited.
        m_rows.clear();
        m_prompter.showMessage(windowTitle(), errorText(e), MessageIcon::Error);
    }
    for (const MemberAccount& a : m_rows) {
        auto* item = new QTreeWidgetItem(m_list, { a.name, a.description });
        item->setIcon(
            0, style()->standardIcon(a.forbidden ? QStyle::SP_DialogCancelButton : QStyle::SP_DialogYesButton));
        // The match is case-sensitive. If two rows had the same name, the last one would keep
        // focus.
        if (a.name == focused)
            m_list->setCurrentItem(item);
    }
    // Called directly so the buttons and memo match the rebuilt list even when no item ends up
    // focused.
    focusChanged();
}

// Edit and delete are enabled only while a row is focused. The memo lists that user's majors for
// the main module's current batch. An error text is put into the memo instead of a message box, so
// moving through the list never pops up dialogs.
void TUserManForm::focusChanged()
{
    const QTreeWidgetItem* item = m_list->currentItem();
    m_edit->setEnabled(item != nullptr);
    m_delete->setEnabled(item != nullptr);
    QString memo;
    if (item) {
        try {
            memo = m_accounts.MajorsMemo(item->text(0), m_main.CurrentPCDM);
        } catch (const std::exception& e) {
            memo = errorText(e);
        }
    }
    // Windows line breaks are turned into plain newlines before display.
    m_memo->setPlainText(memo.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// A new account opens the editor with no existing data. Otherwise the focused row's index selects
// the copy in m_rows, and an index outside m_rows opens nothing.
void TUserManForm::editAccount(bool isNew)
{
    std::optional<MemberAccount> existing;
    if (!isNew) {
        const QTreeWidgetItem* item = m_list->currentItem();
        if (!item)
            return;
        const int row = m_list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
        if (row < 0 || row >= int(m_rows.size()))
            return;
        existing = m_rows[size_t(row)];
    }
    TUserEditForm editor(m_accounts, m_main, m_lists, m_prompter, existing, this);
    // The list is reloaded only when the editor saved something.
    if (editor.Execute())
        Refresh();
}

// Asks for confirmation first. Any result other than Deleted shows the store's message as a
// warning. The list is reloaded in every case after confirmation, including errors, so it shows
// what the store now holds.
void TUserManForm::deleteAccount()
{
    const QTreeWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    const QString name = item->text(0);
    if (!m_prompter.confirm(windowTitle(), account_texts::kDeleteQuestion.arg(name), MessageIcon::Question))
        return;
    try {
        if (m_accounts.Delete(name) != AccountDeleteResult::Deleted)
            m_prompter.showMessage(windowTitle(), m_accounts.LastMessage, MessageIcon::Warning);
    } catch (const std::exception& e) {
        m_prompter.showMessage(windowTitle(), errorText(e), MessageIcon::Error);
    }
    Refresh();
}

// ---- member selection --------------------------------------------------------------------------

TSelectUsersForm::TSelectUsersForm(MemberSelection mode, const std::vector<MemberTrackRow>& rows, QWidget* parent)
    : QDialog(parent)
    , m_mode(mode)
{
    // Indexed by int(mode), so the row order must follow the numbering of MemberSelection. Column
    // 0 is the window title and column 1 is the instruction above the list.
    static const QString captions[3][2] = {
        { QStringLiteral("向组员发档"), QStringLiteral("请选择要向哪些组员发档。") },
        { QStringLiteral("审核组员的调剂意见"), QStringLiteral("请选择要审核哪位组员的调剂意见。") },
        { QStringLiteral("强制回收组员的投档单"), QStringLiteral("请选择要回收哪些组员持有的投档单。") },
    };
    const int m = int(mode);
    setWindowTitle(captions[m][0]);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("MemberList"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({ QStringLiteral("用户名"), QStringLiteral("用户描述") });
    // Audit picks one member by focus, so it gets no check boxes and no select-all button. The
    // other two modes pick any number by checking.
    const bool checking = mode != MemberSelection::Audit;
    for (const MemberTrackRow& row : rows) {
        auto* item = new QTreeWidgetItem(m_list, { row.yhm, row.yhms });
        if (checking)
            item->setCheckState(0, Qt::Unchecked);
    }
    // Focusing the first row gives the audit mode a default choice.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetChineseButtonTexts(buttons);
    if (checking) {
        auto* all = buttons->addButton(QStringLiteral("全部选定"), QDialogButtonBox::ActionRole);
        connect(all, &QPushButton::clicked, this, [this] {
            for (int i = 0; i < m_list->topLevelItemCount(); ++i)
                m_list->topLevelItem(i)->setCheckState(0, Qt::Checked);
        });
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(captions[m][1], this));
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(420, 360);
}

// In audit mode this returns at most the focused member's name. Otherwise it returns the checked
// names in list order. An empty list is possible in both modes.
QStringList TSelectUsersForm::Chosen() const
{
    QStringList chosen;
    if (m_mode == MemberSelection::Audit) {
        if (m_list->currentItem())
            chosen << m_list->currentItem()->text(0);
        return chosen;
    }
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        if (m_list->topLevelItem(i)->checkState(0) == Qt::Checked)
            chosen << m_list->topLevelItem(i)->text(0);
    }
    return chosen;
}

// ---- opinion window ----------------------------------------------------------------------------

TZYYHYJForm::TZYYHYJForm(TKVUsersDM& users, MessagePrompter& prompter, QWidget* parent)
    : QDockWidget(parent)
    , m_users(users)
    , m_prompter(prompter)
{
    setObjectName(QStringLiteral("ZYYHYJForm"));
    setWindowTitle(group_texts::kOpinionCaptionPrefix);
    auto* body = new QWidget(this);
    m_list = new QTreeWidget(body);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels(
        { QStringLiteral("考生号"), QStringLiteral("姓名"), QStringLiteral("建议"), QStringLiteral("备注") });
    auto* all = new QPushButton(QStringLiteral("全部选定"), body);
    auto* invert = new QPushButton(QStringLiteral("反向选择"), body);
    auto* execute = new QPushButton(QStringLiteral("提交"), body);
    auto* reject = new QPushButton(QStringLiteral("放弃"), body);
    auto* detail = new QPushButton(QStringLiteral("考生详细信息"), body);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : { all, invert, execute, reject, detail })
        buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(body);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    setWidget(body);
    // With invertIt each box is flipped; without it every box is checked. Each change fires
    // itemChanged, so OpinionItems follow item by item.
    const auto setAll = [this](bool invertIt) {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = m_list->topLevelItem(i);
            const bool checked = item->checkState(0) == Qt::Checked;
            item->setCheckState(0, (invertIt ? !checked : true) ? Qt::Checked : Qt::Unchecked);
        }
    };
    connect(all, &QPushButton::clicked, this, [setAll] { setAll(false); });
    connect(invert, &QPushButton::clicked, this, [setAll] { setAll(true); });
    // Every check change copies all boxes back into OpinionItems, so the users module always sees
    // the current choice.
    connect(m_list, &QTreeWidget::itemChanged, this, [this] { storeChecks(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &TZYYHYJForm::openDetail);
    connect(detail, &QPushButton::clicked, this, &TZYYHYJForm::openDetail);
    // Stores the checks first so execute or reject acts on the boxes as shown. opinionsChanged is
    // emitted even after an error, so the examinee list and actions are refreshed either way.
    const auto finish = [this](bool executing) {
        storeChecks();
        try {
            if (executing)
                m_users.ExecuteOpinions();
            else
                m_users.RejectOpinions();
        } catch (const std::exception& e) {
            m_prompter.showMessage(windowTitle(), errorText(e), MessageIcon::Error);
        }
        emit opinionsChanged();
    };
    connect(execute, &QPushButton::clicked, this, [finish] { finish(true); });
    connect(reject, &QPushButton::clicked, this, [finish] { finish(false); });
    // Starts hidden; showOpinions makes it visible.
    hide();
}

int TZYYHYJForm::itemCount() const
{
    return m_list->topLevelItemCount();
}

// Signals are blocked while the list is cleared and refilled. Otherwise each setCheckState would
// run storeChecks against a half-built list and overwrite OpinionItems. Row i is built from
// OpinionItems[i], which storeChecks and openDetail rely on.
void TZYYHYJForm::rebuild()
{
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (const OpinionItem& o : m_users.OpinionItems) {
        auto* item = new QTreeWidgetItem(m_list, { o.ksh, o.name, o.suggestion, o.remark });
        item->setCheckState(0, o.checked ? Qt::Checked : Qt::Unchecked);
    }
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
}

// Pairs rows and items by position. It stops at the shorter of the two, so a size mismatch never
// indexes past either.
void TZYYHYJForm::storeChecks()
{
    for (int i = 0; i < m_list->topLevelItemCount() && i < int(m_users.OpinionItems.size()); ++i)
        m_users.OpinionItems[size_t(i)].checked = m_list->topLevelItem(i)->checkState(0) == Qt::Checked;
}

// Called by the users module through OpinionView once opinions are loaded for a member. The
// caption names that member, and the signal lets the main window refresh.
void TZYYHYJForm::showOpinions(const QString& caption)
{
    setWindowTitle(caption);
    rebuild();
    show();
    emit opinionsChanged();
}

// Clears with signals blocked so no storeChecks runs on the way out, then notifies listeners that
// the opinions are gone.
void TZYYHYJForm::hideOpinions()
{
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    hide();
    emit opinionsChanged();
}

// Passes every examinee number in list order, the focused row's index, and a remark lookup. The
// lookup uses the same positions in the users module. The lookup holds a raw pointer to that
// module, so the handler must not keep it beyond the module's lifetime.
void TZYYHYJForm::openDetail()
{
    const QTreeWidgetItem* item = m_list->currentItem();
    if (!item || !m_detail)
        return;
    QStringList kshs;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        kshs << m_list->topLevelItem(i)->text(0);
    TKVUsersDM* users = &m_users;
    m_detail(kshs, m_list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)),
        [users](int i) { return users->OpinionRemark(i); });
}

// ---- the actions -------------------------------------------------------------------------------

TZYYHYJForm* ConnectGroupActions(const GroupActionParts& parts)
{
    // Without the action form, main module, users module or accounts, nothing is created or
    // registered. The track lists, prompter and parent are optional.
    if (!parts.actions || !parts.main || !parts.users || !parts.accounts)
        return nullptr;
    // Without a prompter, messages and confirmations go to the shared silent prompter.
    MessagePrompter* const prompter = parts.prompter ? parts.prompter : &silentPrompter();
    auto* opinions = new TZYYHYJForm(*parts.users, *prompter, parts.parent);
    opinions->setDetailHandler(parts.showDetail);
    // Docked at the bottom only when the parent is a main window. Otherwise it stays an undocked
    // child of the parent.
    if (auto* window = qobject_cast<QMainWindow*>(parts.parent)) {
        window->addDockWidget(Qt::BottomDockWidgetArea, opinions);
        // Kept hidden after docking until the users module shows opinions.
        opinions->hide();
    }
    // Gives the users module the window, so it can call showOpinions and hideOpinions.
    parts.users->setOpinionView(opinions);
    // Copied so every handler keeps its own pointers and callbacks after the caller's struct is
    // gone.
    const GroupActionParts p = parts;
    // Shared tail of every action: reload and redraw the open track's examinee list, then run the
    // caller's hook.
    const auto after = [p] {
        if (p.lists && p.lists->IsOpen()) {
            p.lists->SetCurrentKsList(false);
            p.lists->RefreshKS();
        }
        if (p.afterChange)
            p.afterChange();
    };
    // Submitting, discarding, showing or hiding opinions all run the same refresh.
    QObject::connect(opinions, &TZYYHYJForm::opinionsChanged, opinions, after);
    const auto report = [prompter](const QString& caption, const std::exception& e) {
        prompter->showMessage(caption, errorText(e), MessageIcon::Error);
    };
    p.actions->SetHandler(AdminAction::UserMan, [p, prompter] {
        TUserManForm form(*p.accounts, *p.main, p.lists, *prompter, p.parent);
        form.exec();
    });
    // Cancelling returns before the refresh step; an error still runs it.
    p.actions->SetHandler(AdminAction::ExportToUsers, [p, after, report] {
        try {
            TSelectUsersForm form(MemberSelection::Send, p.users->MembersForSelection(MemberSelection::Send), p.parent);
            if (form.exec() != QDialog::Accepted)
                return;
            const QStringList chosen = form.Chosen();
            const int count = int(chosen.size());
            for (int i = 0; i < count; ++i) {
                // Each member gets an equal slice of the progress range. For 3 members the slices
                // start at 0, 33 and 66, each 33 wide. With no members chosen the loop does not
                // run, so count is never zero in the division.
                ProgressPart part(p.users->progress(), i * 100 / count, 100 / count);
                p.users->ZipMemberTDD(chosen[i], part);
            }
        } catch (const std::exception& e) {
            report(group_texts::kSendCaption, e);
        }
        after();
    });
    p.actions->SetHandler(AdminAction::ProcessZYYHYJ, [p, prompter, after, report] {
        try {
            TSelectUsersForm form(
                MemberSelection::Audit, p.users->MembersForSelection(MemberSelection::Audit), p.parent);
            if (form.exec() != QDialog::Accepted)
                return;
            const QStringList chosen = form.Chosen();
            // In audit mode an accepted dialog can still return no name when the list is empty;
            // the user is warned and nothing runs.
            if (chosen.isEmpty()) {
                prompter->showMessage(form.windowTitle(), kNoMemberChosen, MessageIcon::Warning);
                return;
            }
            // Only the first name is used; audit mode returns at most one.
            p.users->AddZYYHYJ(chosen.first());
        } catch (const std::exception& e) {
            report(QStringLiteral("审核组员的调剂意见"), e);
        }
        after();
    });
    p.actions->SetHandler(AdminAction::ReturnTDD, [p, prompter, after, report] {
        try {
            TSelectUsersForm form(
                MemberSelection::TakeBack, p.users->MembersForSelection(MemberSelection::TakeBack), p.parent);
            // Cancelling or choosing no one returns before both the question and the refresh.
            if (form.exec() != QDialog::Accepted || form.Chosen().isEmpty())
                return;
            if (!prompter->confirm(form.windowTitle(), kTakeBackQuestion, MessageIcon::Question))
                return;
            // Each chosen member's files are reset separately. An error stops the loop, leaving
            // the earlier members already reset.
            for (const QString& member : form.Chosen())
                p.users->ResetExportedKS(member);
        } catch (const std::exception& e) {
            report(QStringLiteral("强制回收组员的投档单"), e);
        }
        after();
    });
    // Toggles the dock: shows it if hidden, hides it if shown.
    p.actions->SetHandler(AdminAction::ZYYHYJVisible, [opinions] { opinions->setVisible(opinions->isHidden()); });
    TKVUsersDM* users = p.users;
    // Read each time the action states are worked out. Entries need both an audit in progress and
    // at least one loaded opinion.
    p.actions->AddConditions([users](AdminConditions& c) {
        c.MemberOpinionsUnderReview = users->HasOpinions;
        c.MemberOpinionEntries = users->HasOpinions && !users->OpinionItems.empty();
    });
    return opinions;
}

} // namespace zelmar
