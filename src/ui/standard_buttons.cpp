/*
 * Gives Qt's standard buttons fixed Chinese labels from one table of button and text pairs. The
 * table is applied either to a QDialogButtonBox or to a QMessageBox. Buttons the box does not hold
 * are skipped. Standard buttons absent from the table keep Qt's own text.
 */
#include "ui/standard_buttons.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

namespace zelmar {

namespace {

struct ButtonText {
    QDialogButtonBox::StandardButton button;
    // UTF-16 literal, read with QString::fromUtf16.
    const char16_t* text;
};

constexpr ButtonText kTexts[] = {
    { QDialogButtonBox::Ok, u"确定" },
    { QDialogButtonBox::Cancel, u"取消" },
    { QDialogButtonBox::Yes, u"是" },
    { QDialogButtonBox::No, u"否" },
    { QDialogButtonBox::YesToAll, u"全部是" },
    { QDialogButtonBox::NoToAll, u"全部否" },
    { QDialogButtonBox::Help, u"帮助" },
    { QDialogButtonBox::Close, u"关闭" },
    { QDialogButtonBox::Save, u"保存" },
    { QDialogButtonBox::Discard, u"放弃" },
    { QDialogButtonBox::Apply, u"应用" },
    { QDialogButtonBox::Retry, u"重试" },
    { QDialogButtonBox::Ignore, u"忽略" },
    { QDialogButtonBox::Abort, u"中止" },
    { QDialogButtonBox::Open, u"打开" },
    { QDialogButtonBox::Reset, u"重置" },
};

} // namespace

void SetChineseButtonTexts(QDialogButtonBox* box)
{
    // A null box is ignored.
    if (!box)
        return;
    for (const ButtonText& t : kTexts) {
        if (QPushButton* b = box->button(t.button))
            b->setText(QString::fromUtf16(t.text));
    }
}

void SetChineseButtonTexts(QMessageBox& box)
{
    for (const ButtonText& t : kTexts) {
        // The button-box value is cast to the message-box enum by its integer. Qt gives both enums
        // the same values for the same buttons.
        if (QAbstractButton* b = box.button(QMessageBox::StandardButton(int(t.button))))
            b->setText(QString::fromUtf16(t.text));
    }
}

} // namespace zelmar
