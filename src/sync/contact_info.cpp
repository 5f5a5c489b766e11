/*
 * Stores, reads and submits the university's contact details. kColumns, kCaptions and field share
 * one index order (tel1, tel2, tel3, email, addr), so index i means the same value in all three.
 * Reading and saving use the first row of t_contact_info by rowid. SubmitContactInfo checks the
 * shared network flags, saves locally, marks the network busy and hands the upload to the worker
 * thread. The worker's completion clears the busy flag and reports the result.
 */
#include "sync/contact_info.h"

#include "common/column_types.h"
#include "common/database.h"
#include "common/message_prompter.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

namespace zelmar {

namespace {

const char* const kColumns[] = { "tel1", "tel2", "tel3", "email", "addr" };
// The dialog's captions of the same values, for the messages the user reads.
const char16_t* const kCaptions[] = { u"联系电话 1", u"联系电话 2", u"联系电话 3", u"电子邮件地址", u"通信地址" };

QString* field(ContactInfo& info, int i)
{
    QString* fields[] = { &info.tel1, &info.tel2, &info.tel3, &info.email, &info.addr };
    // i must lie in 0 to 4; every caller loops over exactly that range.
    return fields[i];
}

} // namespace

ContactInfo ReadContactInfo(Database& univ)
{
    ContactInfo info;
    Statement st(
        univ, QStringLiteral("SELECT tel1, tel2, tel3, email, addr FROM t_contact_info ORDER BY rowid LIMIT 1"));
    // With no row, every field stays empty.
    if (st.step()) {
        for (int i = 0; i < 5; ++i)
            *field(info, i) = st.text(i);
    }
    return info;
}

void SaveContactInfo(Database& univ, const ContactInfo& infoIn)
{
    ContactInfo info = infoIn;
    for (const Database::Column& c : univ.columns(QStringLiteral("t_contact_info"))) {
        for (int i = 0; i < 5; ++i) {
            // Columns are matched ignoring case, and a table column outside the five is ignored.
            if (c.name.compare(QLatin1String(kColumns[i]), Qt::CaseInsensitive) != 0)
                continue;
            const int width = parseDeclaredType(c.declaredType).width;
            // Only a positive width is enforced, and every column is checked before the
            // transaction starts, so one over-long value writes nothing. Example: with width 20, a
            // 21-character email throws.
            if (width > 0 && field(info, i)->size() > width)
                throw ContactInfoError(
                    QStringLiteral("“%1”超过 %2 个字符。").arg(QString::fromUtf16(kCaptions[i])).arg(width));
        }
    }
    Transaction t(univ);
    // Only the first row by rowid is updated; any later rows are left untouched.
    const QVariant first = univ.scalar(QStringLiteral("SELECT rowid FROM t_contact_info ORDER BY rowid LIMIT 1"));
    const QVariantList values { info.tel1, info.tel2, info.tel3, info.email, info.addr };
    if (first.isValid()) {
        univ.exec(QStringLiteral("UPDATE t_contact_info SET tel1 = ?1, tel2 = ?2, tel3 = ?3, email = ?4, addr = ?5 "
                                 "WHERE rowid = ?6"),
            values + QVariantList { first });
    } else {
        univ.exec(
            QStringLiteral("INSERT INTO t_contact_info (tel1, tel2, tel3, email, addr) VALUES (?1, ?2, ?3, ?4, ?5)"),
            values);
    }
    t.commit();
}

QString ContactUploadText(const ContactInfo& info)
{
    QString rest;
    if (!info.tel2.isEmpty())
        rest += QStringLiteral("，电话2: ") + info.tel2;
    if (!info.tel3.isEmpty())
        rest += QStringLiteral("，电话3: ") + info.tel3;
    // The telephones are kept whole and the address gets the remaining room. Example: an
    // 11-character tel2 gives a 17-character rest, so room is 111.
    const qsizetype room = std::max<qsizetype>(0, kContactTextLimit - rest.size());
    // If rest alone passes 128, room is 0 and the final left cuts into the telephone text itself.
    return (info.addr.left(room) + rest).left(kContactTextLimit);
}

bool SubmitContactInfo(const ContactSubmitEnvironment& env, const ContactInfo& info)
{
    MessagePrompter& prompter = env.prompter ? *env.prompter : silentPrompter();
    NetworkFlags& flags = env.thread->flags();
    if (!flags.Online) {
        prompter.showMessage(kContactCaption, QStringLiteral("请先连接到网络。"), MessageIcon::Information);
        return false;
    }
    if (!flags.NetTaskIdle) {
        prompter.showMessage(
            kContactCaption, QStringLiteral("正在执行其他网络任务，请稍候再试。"), MessageIcon::Information);
        return false;
    }
    // The dialog is closed before saving, so a save error is shown without it.
    if (env.closeDialog)
        env.closeDialog();
    try {
        SaveContactInfo(*env.univ, info);
    } catch (const std::exception& e) {
        prompter.showMessage(
            kContactCaption, QStringLiteral("联系信息保存失败:\r\n") + errorText(e), MessageIcon::Warning);
        return false;
    }
    // The busy flag is set only after a successful save, so a failed save never leaves it set.
    flags.NetTaskIdle = false;
    if (env.busy)
        env.busy->ShowAnim(kContactCaption, QStringLiteral("正在向招办提交贵院校的联系信息..."));
    // The completion captures copies of these pointers and of the callback rather than env, which
    // is only a reference for this call.
    TAdminBgTaskThread* thread = env.thread;
    BusyIndicator* busy = env.busy;
    MessagePrompter* shown = &prompter;
    const std::function<void(bool)> finished = env.finished;
    const bool started = thread->ExecBgTask(&TAdminBgTaskThread::DoUploadContactInfo,
        QVariantList { info.tel1, ContactUploadText(info), info.email },
        [thread, busy, shown, finished](const QVariantList&, const QVariantList& out) {
            if (busy)
                busy->StopAnim();
            thread->flags().NetTaskIdle = true;
            // An empty result counts as status -1, a failure.
            const int status = out.isEmpty() ? -1 : out.at(0).toInt();
            if (status != 0)
                thread->ShowNetworkErrorMsg(kContactEvent, status);
            else
                shown->showMessage(kContactCaption, QStringLiteral("提交成功!"), MessageIcon::Information);
            if (finished)
                finished(status == 0);
        });
    // When the task is not started, the busy window and flag are undone here rather than left to a
    // completion.
    if (!started) {
        if (busy)
            busy->StopAnim();
        flags.NetTaskIdle = true;
        return false;
    }
    return true;
}

} // namespace zelmar
