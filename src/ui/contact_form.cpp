/*
 * Keeps at most one non-modal contact dialog open through a guarded pointer. TryUpdateContactInfo
 * either raises the dialog already shown or reads the stored contact information and builds a
 * five-entry value dialog from it. The dialog's OK handler trims the typed values and hands them
 * to SubmitContactInfo, together with the environment captured when the dialog opened and a
 * callback that closes the dialog.
 */
#include "ui/contact_form.h"

#include "common/message_prompter.h"
#include "sync/contact_info.h"
#include "ui/value_dialog.h"

#include <QPointer>

namespace zelmar {

namespace {

// Becomes null by itself when the dialog, deleted on close, is destroyed, so OpenContactForm and
// the raise check never see a dangling window.
QPointer<TKVInputValuesForm> s_open;

} // namespace

QWidget* OpenContactForm()
{
    return s_open.data();
}

void TryUpdateContactInfo(const ContactFormEnvironment& env)
{
    if (s_open) {
        s_open->showNormal();
        s_open->raise();
        s_open->activateWindow();
        return;
    }
    ModalMessagePrompter own(env.parent);
    MessagePrompter* prompter = env.prompter ? env.prompter : &own;
    ContactInfo info;
    try {
        info = ReadContactInfo(*env.univ);
    } catch (const std::exception& e) {
        prompter->showMessage(
            kContactCaption, QStringLiteral("联系信息初始化失败:\r\n") + errorText(e), MessageIcon::Warning);
        return;
    }
    std::vector<TKVInputValueRec> entries {
        TKVInputValueRec::text(QStringLiteral("联系电话 1 :"), info.tel1, 30),
        TKVInputValueRec::text(QStringLiteral("联系电话 2 :"), info.tel2, 30),
        TKVInputValueRec::text(QStringLiteral("联系电话 3 :"), info.tel3, 30),
        TKVInputValueRec::text(QStringLiteral("电子邮件地址:"), info.email, 64),
        TKVInputValueRec::text(QStringLiteral("通信地址:"), info.addr, 255),
    };
    // The address is the fifth entry (index 4), the same position the OK handler reads it from, so
    // the entry order and the handler's indexes must change together.
    entries[4].ValueType = ivtMemo;
    entries[4].Height = 60;
    auto* form
        = CreateInputValuesForm(kContactCaption, kContactPrompt, entries, QPixmap(), kContactHelpContext, env.parent);
    form->setObjectName(QStringLiteral("ContactInfoForm"));
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setModal(false);
    // A copy, because env is a reference that need not outlive this call, while the handler runs
    // whenever OK is pressed later.
    const ContactFormEnvironment kept = env;
    form->OnOk = [form, kept] {
        const QVariantList values = form->GetValues();
        ContactInfo typed;
        typed.tel1 = values.value(0).toString().trimmed();
        typed.tel2 = values.value(1).toString().trimmed();
        typed.tel3 = values.value(2).toString().trimmed();
        typed.email = values.value(3).toString().trimmed();
        typed.addr = values.value(4).toString().trimmed();
        ContactSubmitEnvironment submit;
        submit.univ = kept.univ;
        submit.thread = kept.thread;
        submit.busy = kept.busy;
        submit.prompter = kept.prompter;
        submit.closeDialog = [form] { form->close(); };
        // The completion reports later: the prompter must outlive this call.
        static ModalMessagePrompter fallback;
        if (!submit.prompter)
            submit.prompter = &fallback;
        (void)SubmitContactInfo(submit, typed);
    };
    s_open = form;
    form->show();
}

} // namespace zelmar
