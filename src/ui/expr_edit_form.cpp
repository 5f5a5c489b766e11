/*
 * Runs one modal dialog for three jobs: editing a score arithmetic expression, editing a condition
 * logic expression, or building a new rank permutation. prepare sets the title, texts, help topic
 * and the set of insert buttons for a mode. setButtons rebuilds the buttons, each of which types
 * its text into the editor. layoutButtons places them in the scrolled panel, again on every panel
 * resize through the event filter. run loads the text, executes the dialog and writes back only on
 * OK. A rank permutation starts empty and is checked after the dialog closes.
 */
#include "ui/expr_edit_form.h"

#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zelmar {

TExprEditForm::TExprEditForm(TMainDM& main, const TMBDataModule& templates, QWidget* parent, MessagePrompter* prompter)
    : QDialog(parent)
    , m_main(main)
    , m_templates(templates)
    , m_prompter(prompter)
{
    setObjectName(QStringLiteral("ExprEditForm"));
    setWindowTitle(QStringLiteral("编辑表达式"));
    // Without a given prompter, the dialog owns a modal one for its whole life.
    if (!m_prompter) {
        m_ownPrompter = std::make_unique<ModalMessagePrompter>(this);
        m_prompter = m_ownPrompter.get();
    }
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    m_textLabel = new QLabel(this);
    layout->addWidget(m_textLabel);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("ExprEdit"));
    m_edit->setTabChangesFocus(true);
    m_edit->setMinimumHeight(72);
    m_textLabel->setBuddy(m_edit);
    layout->addWidget(m_edit, 1);
    layout->addWidget(new QLabel(QStringLiteral("可供选择的项目:"), this));
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_panel = new QWidget;
    m_panel->setObjectName(QStringLiteral("ExprItemPanel"));
    m_panel->installEventFilter(this);
    m_scroll->setWidget(m_panel);
    // The scroll area is tall enough for three rows of buttons.
    m_scroll->setMinimumHeight(3 * ButtonYInc + ButtonSplitWidth);
    layout->addWidget(m_scroll, 2);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    SetChineseButtonTexts(box);
    m_ok = box->button(QDialogButtonBox::Ok);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The help topic is whatever the last prepare set.
    connect(box, &QDialogButtonBox::helpRequested, this, [this] { ShowHelpContext(m_helpContext); });
    layout->addWidget(box);
    resize(600, 480);
}

TExprEditForm::~TExprEditForm() = default;

void TExprEditForm::prepare(int mode)
{
    switch (mode) {
    case ScoreMode:
        setWindowTitle(QStringLiteral("编辑成绩算术表达式"));
        m_message->setText(QStringLiteral("请输入成绩算术表达式，可单击下面的按钮输入成绩项字段名。"));
        m_textLabel->setText(QStringLiteral("成绩算术表达式:"));
        m_helpContext = 2270;
        setButtons(ScoreExprButtons(m_main.UnivConn()));
        break;
    case CondMode:
        setWindowTitle(QStringLiteral("编辑条件判断逻辑表达式"));
        m_message->setText(QStringLiteral("请输入条件判断逻辑表达式，可单击下面的按钮输入代码字段名或成绩项字段名。"));
        m_textLabel->setText(QStringLiteral("条件判断逻辑表达式:"));
        m_helpContext = 2280;
        setButtons(CondExprButtons(m_main.UnivConn(), m_templates.ZYCSMB_TJDMRec()));
        break;
    default:
        setWindowTitle(QStringLiteral("新建等级排列"));
        m_message->setText(QStringLiteral("请按照新等级排列中的等级组合或成绩项的出现次序，顺次单击相应按钮。"));
        m_textLabel->setText(QStringLiteral("等级排列:"));
        m_helpContext = 2290;
        setButtons(RankPermButtons(m_main.Codes()));
        break;
    }
}

void TExprEditForm::setButtons(std::vector<ExprButton> items)
{
    // The old buttons are deleted before m_items is replaced, so m_buttons and m_items always have
    // the same length, which layoutButtons relies on.
    for (QPushButton* b : m_buttons)
        delete b;
    m_buttons.clear();
    m_items = std::move(items);
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto* b = new QPushButton(m_items[i].caption, m_panel);
        b->setObjectName(QStringLiteral("ExprItem%1").arg(i));
        // NoFocus keeps the editor's cursor and selection while a button is clicked.
        b->setFocusPolicy(Qt::NoFocus);
        b->setToolTip(m_items[i].text);
        // Wide buttons are left-aligned; narrow ones keep centred captions.
        if (!m_items[i].narrow)
            b->setStyleSheet(QStringLiteral("text-align: left; padding-left: %1px;").arg(ButtonCaptionMargin / 2));
        // The text is copied into the lambda, so it does not depend on m_items staying the same.
        const QString text = m_items[i].text;
        connect(b, &QPushButton::clicked, this, [this, text] {
            // In place of the selection, or at the cursor.
            m_edit->insertPlainText(text);
            m_edit->setFocus();
        });
        m_buttons.push_back(b);
    }
    layoutButtons();
}

bool TExprEditForm::eventFilter(QObject* watched, QEvent* event)
{
    // widgetResizable makes the panel follow the scroll area's width, so each resize lays the
    // buttons out again. The event is still passed on.
    if (watched == m_panel && event->type() == QEvent::Resize)
        layoutButtons();
    return QDialog::eventFilter(watched, event);
}

// Two columns filled row by row; a group that starts a new row begins in the left column, and
// the three operator buttons share one row.
void TExprEditForm::layoutButtons()
{
    const int space = ButtonSplitWidth;
    const int width = std::max(m_panel->width(), 200);
    const int column = (width - 3 * space) / 2;
    // This equals (2*column - space)/3, so three narrow buttons and their two gaps span the two
    // wide columns. For example, a width of 400 and a spacing of 8 give column 188 and narrow 122.
    const int narrow = (2 * column + space - 2 * space) / 3;
    int row = 0;
    int slot = 0; // buttons already in the row
    bool narrowRow = false;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const ExprButton& item = m_items[i];
        // A narrow button starts a new row after wide buttons or after three narrow ones. A wide
        // button starts one after narrow buttons or after two wide ones.
        const bool rowFull = item.narrow ? (!narrowRow && slot > 0) || slot >= 3 : narrowRow || slot >= 2;
        // newRow forces a break only when the row already has buttons, so no empty row is left.
        if (slot > 0 && (rowFull || item.newRow)) {
            ++row;
            slot = 0;
        }
        narrowRow = item.narrow;
        const int y = space + row * ButtonYInc;
        if (item.narrow)
            m_buttons[i]->setGeometry(space + slot * (narrow + space), y, narrow, ButtonHeight);
        else
            m_buttons[i]->setGeometry(space + slot * (column + space), y, column, ButtonHeight);
        ++slot;
    }
    const int rows = m_buttons.empty() ? 0 : row + 1;
    // The panel's minimum height covers every row, so the scroll area scrolls instead of squeezing
    // the buttons.
    m_panel->setMinimumHeight(space + rows * ButtonYInc);
}

bool TExprEditForm::run(QString& text)
{
    m_edit->setPlainText(text);
    // Everything is selected, so the first keystroke or button replaces the given text.
    m_edit->selectAll();
    m_edit->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    text = m_edit->toPlainText();
    return true;
}

bool TExprEditForm::ExecuteScoreExpr(QString& expr)
{
    prepare(ScoreMode);
    return run(expr);
}

bool TExprEditForm::ExecuteCondExpr(QString& expr)
{
    prepare(CondMode);
    return run(expr);
}

bool TExprEditForm::ExecuteRankPerm(QString& rankPermCode)
{
    prepare(RankPermMode);
    // The passed code is not shown in the editor; rankPermCode changes only when the new
    // permutation passes the check.
    QString text; // a new permutation starts empty
    if (!run(text))
        return false;
    const RankPermCheck check = CheckNewRankPerm(text, m_main.Codes());
    if (!check.code) {
        // The warning uses the title prepare set for this mode, and the edited text is discarded.
        m_prompter->showMessage(windowTitle(), check.message, MessageIcon::Warning);
        return false;
    }
    rankPermCode = *check.code;
    return true;
}

} // namespace zelmar
