#include "ui/find_form.h"

#include "session/track_lists.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zelmar {

FindKSPrompt findKSPrompt(const TrackLists& lists)
{
    FindKSPrompt p;
    if (!lists.KsTable.empty())
        p.initial = lists.KsTable.front().Ksh.left(4);
    return p;
}

TFindForm::TFindForm(
    const QString& title, const QString& prompt, const QString& label, const QString& initial, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FindForm"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(prompt, this));
    auto* form = new QFormLayout;
    m_edit = new QLineEdit(initial, this);
    m_edit->setMaxLength(64);
    form->addRow(label, m_edit);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_edit->setFocus();
    m_edit->end(false);
}

std::optional<QString> TFindForm::Execute()
{
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return m_edit->text();
}

} // namespace zelmar
