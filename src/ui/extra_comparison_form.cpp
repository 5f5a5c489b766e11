/*
 * Edits one extra comparison, held as a kind number from 0 to 5 plus a position and a text whose
 * meaning depends on the kind. Execute runs prepare to load the three values into the controls,
 * shows the dialog, and on OK runs collect to read them back. Init must run first, because prepare
 * and collect index into the score and rank combo lists it fills. Each radio toggle re-runs
 * enableKindControls. The expression and feature buttons pass the current content to the shared
 * TemplateDialogs and write a result back only when that dialog accepts.
 */
#include "ui/extra_comparison_form.h"

#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zelmar {

namespace {

// Help topic number that the Help button passes to ShowHelpContext.
constexpr int kHelpContext = 2160;

// Tab moves focus instead of inserting a tab character, so keyboard users can leave the box; the
// fixed 48-pixel height keeps the grid rows compact.
QPlainTextEdit* expressionBox(QWidget* parent)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setTabChangesFocus(true);
    edit->setFixedHeight(48);
    return edit;
}

QPushButton* ellipsisButton(QWidget* parent)
{
    auto* b = new QPushButton(QStringLiteral("…"), parent);
    b->setFixedWidth(32);
    return b;
}

} // namespace

TSetFJBJTJForm::TSetFJBJTJForm(TMainDM& main, const TMBDataModule& templates, TemplateDialogs& dialogs, QWidget* parent)
    : QDialog(parent)
    , m_main(main)
    , m_templates(templates)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("SetFJBJTJForm"));
    setWindowTitle(QStringLiteral("设置附加比较条件"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("请选择并设置附加比较条件。"), this));
    auto* group = new QGroupBox(QStringLiteral("附加比较条件选择"), this);
    auto* grid = new QGridLayout(group);
    // A caption's index is its kind number: caption k becomes radio k and button group id k, and
    // prepare, collect and enableKindControls all rely on that numbering.
    const char* const captions[] = { "无", "总成绩或某个科目的成绩 (成绩高者优先):",
        "基于考生成绩的算术表达式 (分值高者优先):", "考生的某种特征 (具有选中特征之一者优先):",
        "基于考生特征的逻辑表达式 (使该表达式成立者优先):", "等级成绩组合:" };
    auto* radios = new QButtonGroup(this);
    for (int k = 0; k < 6; ++k) {
        m_radios[size_t(k)] = new QRadioButton(QString::fromUtf8(captions[k]), group);
        m_radios[size_t(k)]->setObjectName(QStringLiteral("KindButton%1").arg(k));
        radios->addButton(m_radios[size_t(k)], k);
    }
    m_scoreList = new QComboBox(group);
    m_scoreExpr = expressionBox(group);
    m_scoreExprButton = ellipsisButton(group);
    m_feature = new QLineEdit(group);
    m_feature->setReadOnly(true);
    m_featureButton = ellipsisButton(group);
    m_condExpr = expressionBox(group);
    m_condExprButton = ellipsisButton(group);
    m_rankList = new QComboBox(group);

    // Each kind's radio spans both columns and has its control on the row below; the ellipsis
    // buttons sit in column 1, top-aligned beside the 48-pixel expression boxes.
    int row = 0;
    grid->addWidget(m_radios[0], row++, 0, 1, 2);
    grid->addWidget(m_radios[1], row++, 0, 1, 2);
    grid->addWidget(m_scoreList, row++, 0, 1, 1);
    grid->addWidget(m_radios[2], row++, 0, 1, 2);
    grid->addWidget(m_scoreExpr, row, 0);
    grid->addWidget(m_scoreExprButton, row++, 1, Qt::AlignTop);
    grid->addWidget(m_radios[3], row++, 0, 1, 2);
    grid->addWidget(m_feature, row, 0);
    grid->addWidget(m_featureButton, row++, 1);
    grid->addWidget(m_radios[4], row++, 0, 1, 2);
    grid->addWidget(m_condExpr, row, 0);
    grid->addWidget(m_condExprButton, row++, 1, Qt::AlignTop);
    grid->addWidget(m_radios[5], row++, 0, 1, 2);
    grid->addWidget(m_rankList, row++, 0, 1, 1);
    grid->setColumnStretch(0, 1);
    // Every item added to this grid is a widget, so widget() is never null in this loop.
    for (int i = 0; i < grid->count(); ++i)
        grid->itemAt(i)->widget()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group, 1);
    // Grade combinations only exist in rank mode.
    m_radios[5]->setVisible(m_main.RankScoreSupported());
    m_rankList->setVisible(m_main.RankScoreSupported());

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    SetChineseButtonTexts(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(box, &QDialogButtonBox::helpRequested, this, [] { ShowHelpContext(kHelpContext); });
    layout->addWidget(box);

    // Any toggle, on or off, re-runs enableKindControls, which rebuilds every enabled state from
    // the current checks, so the order of the two toggles a change produces does not matter.
    connect(radios, &QButtonGroup::idToggled, this, [this](int, bool) { enableKindControls(); });
    connect(m_scoreExprButton, &QPushButton::clicked, this, [this] {
        // The expression dialog works on a copy, and the box is replaced only when that dialog
        // returns true, so Cancel there leaves the text unchanged.
        QString text = m_scoreExpr->toPlainText();
        if (m_dialogs.ExecuteScoreExpr(text))
            m_scoreExpr->setPlainText(text);
    });
    connect(m_condExprButton, &QPushButton::clicked, this, [this] {
        QString text = m_condExpr->toPlainText();
        if (m_dialogs.ExecuteCondExpr(text))
            m_condExpr->setPlainText(text);
    });
    connect(m_featureButton, &QPushButton::clicked, this, [this] { chooseFeature(); });
    resize(560, 480);
}

void TSetFJBJTJForm::Init(const QStringList& cjzdList, const QStringList& cjzdNames, const QStringList& rankPermCodes,
    const QStringList& rankPermNames)
{
    m_cjzdList = cjzdList;
    m_rankPermCodes = rankPermCodes;
    m_scoreList->clear();
    m_scoreList->addItems(cjzdNames);
    m_rankList->clear();
    m_rankList->addItems(rankPermNames);
}

void TSetFJBJTJForm::enableKindControls()
{
    // Kind 5 stays disabled whenever Init received no rank permutations, even where rank mode
    // makes its radio visible.
    const bool rankAvailable = m_rankList->count() > 0;
    m_radios[5]->setEnabled(rankAvailable);
    m_scoreList->setEnabled(m_radios[1]->isChecked());
    m_scoreExpr->setEnabled(m_radios[2]->isChecked());
    m_scoreExprButton->setEnabled(m_radios[2]->isChecked());
    m_feature->setEnabled(m_radios[3]->isChecked());
    m_featureButton->setEnabled(m_radios[3]->isChecked());
    m_condExpr->setEnabled(m_radios[4]->isChecked());
    m_condExprButton->setEnabled(m_radios[4]->isChecked());
    m_rankList->setEnabled(rankAvailable && m_radios[5]->isChecked());
}

void TSetFJBJTJForm::showFeature()
{
    // m_featureId indexes the template's condition catalogue; an id outside it, such as -1 or one
    // past the end, clears the box instead of indexing.
    const auto& catalogue = m_templates.ZYCSMB_TJDMRec();
    if (m_featureId < 0 || m_featureId >= int(catalogue.size())) {
        m_feature->clear();
        return;
    }
    const TZYCSMB_TJDMRec& rec = catalogue[size_t(m_featureId)];
    m_feature->setText(TMBDataModule::GetTJDescAndName(rec) + QStringLiteral(": ")
        + DisplayXZStr(m_main.Codes(), rec, m_featureSelection));
    // Shows the start of a long description rather than its end.
    m_feature->setCursorPosition(0);
}

void TSetFJBJTJForm::chooseFeature()
{
    // One offered flag per catalogue entry, in catalogue order, is true only for ColType C or T,
    // so the returned kindIndex still indexes the catalogue that showFeature reads.
    ConditionChoice choice;
    choice.restrictionMode = false;
    for (const TZYCSMB_TJDMRec& rec : m_templates.ZYCSMB_TJDMRec())
        choice.offered.push_back(rec.ColType == QLatin1Char('C') || rec.ColType == QLatin1Char('T'));
    choice.selection = m_featureSelection;
    choice.kindSelectable = true;
    choice.kindIndex = m_featureId;
    // Cancel in the condition dialog keeps the previous feature and selection.
    if (!m_dialogs.SelectCondition(choice))
        return;
    m_featureId = choice.kindIndex;
    m_featureSelection = choice.selection;
    showFeature();
}

void TSetFJBJTJForm::prepare(int kind, int position, const QString& text)
{
    // An invalid kind falls back to 0: kind 7 becomes 0, and so does kind 5 when
    // RankScoreSupported() is false.
    const bool rankMode = m_main.RankScoreSupported();
    if (kind < 0 || kind > 5 || (kind == 5 && !rankMode))
        kind = 0;
    // Every kind's control is reset first, so the controls of the kinds not passed in show
    // defaults rather than values left from an earlier call.
    m_scoreList->setCurrentIndex(m_scoreList->count() > 0 ? 0 : -1);
    m_rankList->setCurrentIndex(m_rankList->count() > 0 ? 0 : -1);
    m_scoreExpr->clear();
    m_condExpr->clear();
    m_featureId = 0;
    // These feature defaults stay in place unless kind is 3, and collect returns them only for
    // kind 3.
    m_featureSelection = QStringLiteral("11");
    switch (kind) {
    case 1:
        // An out-of-range position keeps the first entry selected, or none when the list is empty.
        if (position >= 0 && position < m_scoreList->count())
            m_scoreList->setCurrentIndex(position);
        break;
    case 2:
        m_scoreExpr->setPlainText(text);
        break;
    case 3:
        // The position is not range-checked here; showFeature clears the box for an invalid id,
        // but collect still returns that id unchanged.
        m_featureId = position;
        m_featureSelection = text;
        break;
    case 4:
        m_condExpr->setPlainText(text);
        break;
    case 5:
        if (position >= 0 && position < m_rankList->count())
            m_rankList->setCurrentIndex(position);
        break;
    default:
        break;
    }
    // Runs for every kind so that the read-only box matches the default or loaded feature.
    showFeature();
    // Kind 5 with an empty rank list falls back to 0, since enableKindControls would leave its
    // radio disabled.
    if (kind == 5 && m_rankList->count() == 0)
        kind = 0;
    m_radios[size_t(kind)]->setChecked(true);
    enableKindControls();
}

void TSetFJBJTJForm::collect(int& kind, int& position, QString& text) const
{
    // The button group is exclusive, so at most one radio is checked; if none is checked the
    // result is kind 0.
    int checked = 0;
    for (int k = 0; k < 6; ++k) {
        if (m_radios[size_t(k)]->isChecked())
            checked = k;
    }
    // Every line gets CR LF appended, the last one included: "a\nb" becomes "a\r\nb\r\n", and an
    // empty editor gives "\r\n".
    const auto lines = [](const QPlainTextEdit* edit) {
        QString joined;
        for (const QString& line : edit->toPlainText().split(QLatin1Char('\n')))
            joined += line + QStringLiteral("\r\n");
        return joined;
    };
    // Only the checked kind's outputs are written; kind 2, for example, sets text and leaves
    // position as the caller passed it.
    kind = checked;
    switch (checked) {
    case 1:
        position = m_scoreList->currentIndex();
        break;
    case 2:
        text = lines(m_scoreExpr);
        break;
    case 3:
        position = m_featureId;
        text = m_featureSelection;
        break;
    case 4:
        text = lines(m_condExpr);
        break;
    case 5:
        position = m_rankList->currentIndex();
        // A rank kind with no row selected (-1) is reported as kind 0.
        if (position < 0)
            kind = 0;
        break;
    default:
        break;
    }
}

bool TSetFJBJTJForm::Execute(int& FJBJZt, int& FJBJZdId, QString& text)
{
    prepare(FJBJZt, FJBJZdId, text);
    // On Cancel collect is skipped, so all three arguments keep their values.
    if (exec() != QDialog::Accepted)
        return false;
    collect(FJBJZt, FJBJZdId, text);
    return true;
}

} // namespace zelmar
