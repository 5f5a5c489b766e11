/*
 * Builds the about dialog: a large bold name label, then version, year and credits labels, and an
 * OK button box that accepts the dialog. The three texts stay in members so the accessors return
 * exactly what is shown.
 */
#include "ui/about_form.h"

#include "ui/standard_buttons.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace zelmar {

TAboutForm::TAboutForm(bool leader, QWidget* parent)
    : QDialog(parent)
    , m_subsystem(QStringLiteral("院校子系统"))
    , m_year(QStringLiteral("2012"))
    , m_version(QStringLiteral("V6.1") + (leader ? QStringLiteral(" [组长使用]") : QString()))
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("关于本软件"));
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(m_subsystem, this);
    name->setObjectName(QStringLiteral("SubsystemLabel"));
    QFont big = name->font();
    // Scales the label's own point size by 1.6, so the name stays relative to the platform font.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    auto* year = new QLabel(m_year, this);
    year->setObjectName(QStringLiteral("YearLabel"));
    auto* version = new QLabel(m_version, this);
    version->setObjectName(QStringLiteral("VersionLabel"));
    auto* credits = new QLabel(QStringLiteral("高校招生网上录取系统\n版权所有 (C) Veltrana"), this);
    credits->setObjectName(QStringLiteral("CreditsLabel"));
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(year);
    layout->addSpacing(8);
    layout->addWidget(credits);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    SetChineseButtonTexts(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

} // namespace zelmar
