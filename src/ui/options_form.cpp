/*
 * The options dialog has three pages: download, automatic major assignment (return reasons) and
 * 投档单 display. Each page loads its fields from, and stores them into, one shared TOptionsValues.
 * Execute must read the options before the dialog is shown, because those values are the base that
 * the pages' values are laid over. "确定" saves through SaveOptions, and only a successful save
 * closes the dialog and calls afterSave. Background image download is switched off while the
 * dialog is open and restored or applied afterwards.
 */
#include "ui/options_form.h"

#include "common/message_prompter.h"
#include "sync/task/network_flags.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"
#include "ui/view_sizing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zelmar {

namespace {

class DownloadPage : public TOptionsPage {
public:
    explicit DownloadPage(QWidget* parent)
        : TOptionsPage(parent)
    {
        setObjectName(QStringLiteral("DownloadOptionsPage"));
        auto* grid = new QGridLayout(this);
        m_mailOn = new QCheckBox(QStringLiteral("自动查询信件并下载，周期为:"), this);
        m_filesOn = new QCheckBox(QStringLiteral("自动查询考生数据并下载，周期为:"), this);
        m_mail = period();
        m_files = period();
        grid->addWidget(m_mailOn, 0, 0);
        grid->addWidget(m_mail, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("分钟"), this), 0, 2);
        grid->addWidget(m_filesOn, 1, 0);
        grid->addWidget(m_files, 1, 1);
        grid->addWidget(new QLabel(QStringLiteral("分钟"), this), 1, 2);
        m_photo = new QCheckBox(QStringLiteral("查看考生详细信息时自动下载考生照片"), this);
        grid->addWidget(m_photo, 2, 0, 1, 3);
        m_background = new QCheckBox(QStringLiteral("使用后台下载功能"), this);
        m_background->setObjectName(QStringLiteral("BackgroundBox"));
        grid->addWidget(m_background, 3, 0, 1, 3);
        // The four image kinds sit indented under the background download box, in fixed order,
        // matching the positions of imageKinds.
        const char* const kinds[] = { "报名表图像", "体检表图像", "附加图像", "考生照片" };
        for (int i = 0; i < 4; ++i) {
            m_kinds[size_t(i)] = new QCheckBox(QString::fromUtf8(kinds[i]), this);
            grid->addWidget(m_kinds[size_t(i)], 4 + i, 0, 1, 3);
            grid->itemAtPosition(4 + i, 0)->setAlignment(Qt::AlignLeft);
            m_kinds[size_t(i)]->setContentsMargins(24, 0, 0, 0);
        }
        grid->setRowStretch(8, 1);
        grid->setColumnStretch(3, 1);
        // The image kinds count only with the background download.
        connect(m_background, &QCheckBox::toggled, this, [this](bool on) {
            for (QCheckBox* k : m_kinds)
                k->setEnabled(on);
        });
    }
    QString Title() const override { return QStringLiteral("下载"); }
    void LoadValues(const TOptionsValues& v) override
    {
        m_mailOn->setChecked(v.mailOn);
        m_mail->setValue(v.mailPeriod);
        m_filesOn->setChecked(v.filesOn);
        m_files->setValue(v.filesPeriod);
        m_photo->setChecked(v.ZDXZZP);
        m_background->setChecked(v.ZDHTXZ);
        // Enabling is set directly here because setChecked emits toggled only when the state
        // changes. A box already in the loaded state would otherwise keep a stale enabled state.
        for (size_t i = 0; i < 4; ++i) {
            m_kinds[i]->setChecked(v.imageKinds[i]);
            m_kinds[i]->setEnabled(v.ZDHTXZ);
        }
    }
    void StoreValues(TOptionsValues& v) const override
    {
        v.mailOn = m_mailOn->isChecked();
        v.mailPeriod = m_mail->value();
        v.filesOn = m_filesOn->isChecked();
        v.filesPeriod = m_files->value();
        v.ZDXZZP = m_photo->isChecked();
        v.ZDHTXZ = m_background->isChecked();
        for (size_t i = 0; i < 4; ++i)
            v.imageKinds[i] = m_kinds[i]->isChecked();
    }

private:
    // Each period box is limited to kMinPeriod to kMaxPeriod, so QSpinBox clamps a stored period
    // outside that range when it is loaded.
    QSpinBox* period()
    {
        auto* box = new QSpinBox(this);
        box->setRange(kMinPeriod, kMaxPeriod);
        return box;
    }
    QCheckBox *m_mailOn, *m_filesOn, *m_photo, *m_background;
    QSpinBox *m_mail, *m_files;
    std::array<QCheckBox*, 4> m_kinds {};
};

// Row i's combo has a blank item 0 followed by the choices, so combo index c + 1 stands for choice
// c. The page remembers what it loaded so an untouched row can write back the exact stored code.
class ReasonPage : public TOptionsPage {
public:
    ReasonPage(const QStringList& choices, QWidget* parent)
        : TOptionsPage(parent)
        , m_choices(choices)
    {
        setObjectName(QStringLiteral("ReasonOptionsPage"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("自动分配专业时为预退档考生填写的退档原因:"), this));
        m_table = new QTableWidget(4, 2, this);
        m_table->setObjectName(QStringLiteral("ReasonTable"));
        m_table->setHorizontalHeaderLabels({ QStringLiteral("退档情况"), QStringLiteral("退档原因") });
        m_table->verticalHeader()->hide();
        m_table->horizontalHeader()->setStretchLastSection(true);
        m_table->setColumnWidth(0, 140);
        for (int i = 0; i < 4; ++i) {
            auto* caption = new QTableWidgetItem(QString::fromUtf8(kReasonCaptions[i]));
            caption->setFlags(Qt::ItemIsEnabled);
            m_table->setItem(i, 0, caption);
            auto* box = new QComboBox(m_table);
            box->addItem(QString());
            box->addItems(m_choices);
            m_table->setCellWidget(i, 1, box);
        }
        layout->addWidget(m_table, 1);
        m_remark = new QCheckBox(QStringLiteral("自动为预退档考生填写退档原因备注"), this);
        layout->addWidget(m_remark);
    }
    QString Title() const override { return QStringLiteral("自动分配专业"); }
    void LoadValues(const TOptionsValues& v) override
    {
        for (int i = 0; i < 4; ++i) {
            auto* box = static_cast<QComboBox*>(m_table->cellWidget(i, 1));
            // "code name" from the code table; empty when the stored code is not in it.
            const QString code = v.reasons[size_t(i)];
            // Each choice whose leading characters equal the stored code is a match, and the last
            // match wins because the loop never breaks. A blank code keeps index 0. With code "03"
            // and choices "01 甲", "03 乙", at becomes 2.
            int at = 0;
            for (int c = 0; c < m_choices.size(); ++c) {
                if (m_choices[c].left(code.size()) == code && !code.trimmed().isEmpty())
                    at = c + 1;
            }
            box->setCurrentIndex(at);
            m_loaded[size_t(i)] = { code, at };
        }
        m_remark->setChecked(v.TXTDYYBZ);
    }
    void StoreValues(TOptionsValues& v) const override
    {
        for (int i = 0; i < 4; ++i) {
            const auto* box = static_cast<const QComboBox*>(m_table->cellWidget(i, 1));
            // Unchanged, the stored code stays (even one the code table no longer holds).
            if (box->currentIndex() == m_loaded[size_t(i)].second)
                v.reasons[size_t(i)] = m_loaded[size_t(i)].first;
            else
                v.reasons[size_t(i)] = box->currentIndex() > 0 ? box->currentText().left(2) : QStringLiteral("  ");
        }
        v.TXTDYYBZ = m_remark->isChecked();
    }

private:
    QStringList m_choices;
    QTableWidget* m_table = nullptr;
    QCheckBox* m_remark = nullptr;
    // For each of the four rows, the code read and the combo index it was shown at.
    std::array<std::pair<QString, int>, 4> m_loaded;
};

class DisplayPage : public TOptionsPage {
public:
    explicit DisplayPage(QWidget* parent)
        : TOptionsPage(parent)
    {
        setObjectName(QStringLiteral("DisplayOptionsPage"));
        auto* layout = new QVBoxLayout(this);
        m_codes = new QCheckBox(QStringLiteral("显示各种代号"), this);
        m_unpack = new QCheckBox(QStringLiteral("自动解压缩 ZIP 或 RAR 格式的报名表、体检表和附加表"), this);
        layout->addWidget(m_codes);
        layout->addWidget(m_unpack);
        layout->addStretch(1);
    }
    QString Title() const override { return QStringLiteral("投档单显示"); }
    void LoadValues(const TOptionsValues& v) override
    {
        m_codes->setChecked(v.TDDXSDM);
        m_unpack->setChecked(v.JYKSYSWJ);
    }
    void StoreValues(TOptionsValues& v) const override
    {
        v.TDDXSDM = m_codes->isChecked();
        v.JYKSYSWJ = m_unpack->isChecked();
    }

private:
    QCheckBox *m_codes, *m_unpack;
};

} // namespace

TOptionsPage* CreateDownloadOptionsPage(QWidget* parent)
{
    return new DownloadPage(parent);
}
TOptionsPage* CreateReasonOptionsPage(const QStringList& reasonChoices, QWidget* parent)
{
    return new ReasonPage(reasonChoices, parent);
}
TOptionsPage* CreateDisplayOptionsPage(QWidget* parent)
{
    return new DisplayPage(parent);
}

TOptionsForm::TOptionsForm(OptionsFormEnvironment env, QWidget* parent)
    : QDialog(parent)
    , m_env(std::move(env))
{
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(kOptionsCaption);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetChineseButtonTexts(buttons);
    layout->addWidget(buttons);
    // The dialog is accepted only when Save succeeds; a failed save keeps it open with the edits.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    AddPage(CreateDownloadOptionsPage(this));
    // The reason choices are read before the reason page is built, because the page fills its
    // combos in its constructor. Without a main data module the list stays empty.
    QStringList choices;
    try {
        if (m_env.main)
            choices = ReturnReasonChoices(*m_env.main);
    } catch (const std::exception&) {
        // the reason page then offers no codes; reading the options reports the failure
    }
    AddPage(CreateReasonOptionsPage(choices, this));
    AddPage(CreateDisplayOptionsPage(this));
    ResizeWithinScreen(this, QSize(480, 400));
}

void TOptionsForm::AddPage(TOptionsPage* page)
{
    m_pages.push_back(page);
    m_tabs->addTab(page, page->Title());
}

// m_read is kept as the base for PageValues and as the previous values passed to SaveOptions. A
// read failure shows a warning, and Execute then returns false without showing the dialog.
bool TOptionsForm::ReadValues()
{
    ModalMessagePrompter own(this);
    MessagePrompter* prompter = m_env.prompter ? m_env.prompter : &own;
    try {
        m_read = ReadOptions(*m_env.main);
    } catch (const std::exception& e) {
        prompter->showMessage(kOptionsCaption, errorText(e), MessageIcon::Warning);
        return false;
    }
    for (TOptionsPage* page : m_pages)
        page->LoadValues(m_read);
    return true;
}

TOptionsValues TOptionsForm::PageValues() const
{
    // Starting from m_read keeps every field that no page stores. The pages store in the order
    // they were added.
    TOptionsValues v = m_read;
    for (const TOptionsPage* page : m_pages)
        page->StoreValues(v);
    return v;
}

bool TOptionsForm::Save()
{
    ModalMessagePrompter own(this);
    MessagePrompter* prompter = m_env.prompter ? m_env.prompter : &own;
    TOptionsChanges changes;
    try {
        // The values read, the edited values and the flags all go to SaveOptions. afterSave
        // receives the changes only when that call did not throw.
        changes = SaveOptions(*m_env.main, m_read, PageValues(), m_env.flags);
    } catch (const std::exception& e) {
        prompter->showMessage(kOptionsCaption, errorText(e), MessageIcon::Warning);
        return false;
    }
    if (m_env.afterSave)
        m_env.afterSave(changes);
    return true;
}

bool TOptionsForm::Execute()
{
    if (!ReadValues())
        return false;
    // The background download pauses while the dialog is open.
    const bool before = m_env.flags ? m_env.flags->AutoDownloadImages.load() : false;
    // The value before the dialog opened is kept so a cancelled dialog can restore it.
    if (m_env.flags)
        m_env.flags->AutoDownloadImages = false;
    const bool saved = exec() == QDialog::Accepted;
    if (m_env.flags) {
        // After "确定" the saved option is in force (SaveOptions set it); else the previous one.
        if (!saved)
            m_env.flags->AutoDownloadImages = before;
        // The worker is woken whenever automatic image download ends up on, whether it was just
        // saved or restored after cancelling.
        if (m_env.flags->AutoDownloadImages && m_env.wakeWorker)
            m_env.wakeWorker();
    }
    return saved;
}

} // namespace zelmar
