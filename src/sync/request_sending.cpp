/*
 * Sends a plan-change or special-delivery request along one shared path. `send` checks the online
 * and idle flags, runs the identity check, stores the pending edit and builds the package, then
 * hands the package to a background task whose completion applies the office's answer. A
 * RequestKind holds what differs between the two requests: its texts, its builder, the task's
 * member pointer and the function that applies an accepted answer. Each call of `send` ends in
 * exactly one call of `finished`, and once it has set NetTaskIdle to false, every path sets it
 * back to true.
 */
#include "sync/request_sending.h"

#include "common/database.h"
#include "common/message_prompter.h"
#include "sync/plan_change_request.h"
#include "sync/special_delivery_request.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <QDebug>
#include <QFile>

#include <memory>

namespace zelmar {

namespace {

using TaskProc = void (TAdminBgTaskThread::*)(const QVariantList&, QVariantList&);

// What differs between the two requests.
struct RequestKind {
    QString caption;
    QString buildFailed;
    QString sending;
    QString submitted;
    // Returns the package path, which becomes the background task's only input.
    std::function<QString(Database&, const QString& uploadDir)> build;
    // Also compared in the completion to choose which network event is shown on a non-zero status.
    TaskProc task;
    // Applies a status-0 answer; returns the outcome after the user was told.
    std::function<RequestSendOutcome(const RequestSendEnvironment&, MessagePrompter&, const QVariantList& out)> apply;
};

// Both flags move together; the window's hook is optional.
void setIdle(const RequestSendEnvironment& env, bool idle)
{
    env.thread->flags().NetTaskIdle = idle;
    if (env.setUploadingIdle)
        env.setUploadingIdle(idle);
}

void finish(const RequestSendEnvironment& env, RequestSendOutcome outcome)
{
    if (env.finished)
        env.finished(outcome);
}

QString submittedText(const QString& head, const RequestSendEnvironment& env)
{
    return head + env.provinceName + QStringLiteral("招办，请等待招办受理。");
}

bool send(const RequestSendEnvironment& env, const RequestKind& kind)
{
    MessagePrompter& prompter = env.prompter ? *env.prompter : silentPrompter();
    NetworkFlags& flags = env.thread->flags();
    // Busy or offline: nothing is touched, so another request in flight keeps its flags.
    if (!flags.Online || !flags.NetTaskIdle) {
        finish(env, RequestSendOutcome::NotSent);
        return false;
    }
    // NetTaskIdle is set to false before the identity check, so a second send made while the check
    // runs finds the thread busy.
    flags.NetTaskIdle = false;
    // A missing check counts as refused; only NetTaskIdle is reset, because the window's flag has
    // not been changed yet.
    if (!env.checkPassWord || !env.checkPassWord()) {
        flags.NetTaskIdle = true;
        finish(env, RequestSendOutcome::NotSent);
        return false;
    }
    if (env.setUploadingIdle)
        env.setUploadingIdle(false);
    QString package;
    try {
        // Runs before the build, so an edit still open in the window reaches the database that the
        // builder reads.
        if (env.storePendingEdit)
            env.storePendingEdit();
        package = kind.build(*env.univ, env.uploadDir);
    } catch (const std::exception& e) {
        // Builder errors become LocalFailure, and both flags return to true.
        prompter.showMessage(kind.caption, kind.buildFailed + errorText(e), MessageIcon::Error);
        setIdle(env, true);
        finish(env, RequestSendOutcome::LocalFailure);
        return false;
    }
    if (env.busy)
        env.busy->ShowAnim(env.windowCaption, kind.sending);
    // `env` and `kind` are references that end with this call, so the completion keeps its own
    // copies.
    auto shared = std::make_shared<RequestSendEnvironment>(env);
    auto sharedKind = std::make_shared<RequestKind>(kind);
    const bool started = env.thread->ExecBgTask(
        kind.task, QVariantList { package }, [shared, sharedKind](const QVariantList&, const QVariantList& out) {
            const RequestSendEnvironment& e = *shared;
            MessagePrompter& shown = e.prompter ? *e.prompter : silentPrompter();
            if (e.busy)
                e.busy->StopAnim();
            setIdle(e, true);
            // An empty answer counts as status -1, which is a failure.
            const int status = out.isEmpty() ? -1 : out.at(0).toInt();
            if (status != 0) {
                e.thread->ShowNetworkErrorMsg(sharedKind->task == &TAdminBgTaskThread::DoUpLoadModifyPlan
                        ? kPlanChangeEvent
                        : kSpecialDeliveryEvent,
                    status);
                finish(e, RequestSendOutcome::OfficeRefused);
                return;
            }
            finish(e, sharedKind->apply(e, shown, out));
        });
    // The task did not start: undo the animation and the flags that were set for it.
    if (!started) {
        if (env.busy)
            env.busy->StopAnim();
        setIdle(env, true);
        finish(env, RequestSendOutcome::NotSent);
        return false;
    }
    return true;
}

RequestSendOutcome applyPlanChange(
    const RequestSendEnvironment& env, MessagePrompter& prompter, const QVariantList& out)
{
    // Out[1] must be the request number; when it is not, the RequestError takes the same path as a
    // database error, and 0 is logged as the number.
    bool ok = false;
    const qint64 number = out.value(1).toLongLong(&ok);
    try {
        if (!ok)
            throw RequestError(QStringLiteral("招办没有返回计划修改编号。"));
        ApplyAcceptedPlanChange(*env.univ, number);
    } catch (const std::exception& e) {
        qWarning().noquote() << "plan change" << number << "not recorded:" << errorText(e);
        prompter.showMessage(kPlanChangeCaption, QStringLiteral("更新数据库出错。"), MessageIcon::Information);
        return RequestSendOutcome::LocalFailure;
    }
    prompter.showMessage(
        kPlanChangeCaption, submittedText(QStringLiteral("修改后的计划已提交"), env), MessageIcon::Information);
    return RequestSendOutcome::Accepted;
}

RequestSendOutcome applySpecialDelivery(
    const RequestSendEnvironment& env, MessagePrompter& prompter, const QVariantList& out)
{
    // Out[1] is the path of the office's reply file; the guard deletes it on every return,
    // including a throw.
    const QString replyFile = out.value(1).toString();
    struct ReplyGuard {
        QString path;
        ~ReplyGuard()
        {
            if (!path.isEmpty())
                QFile::remove(path);
        }
    } guard { replyFile };
    try {
        const SpecialDeliveryReply reply = ReadSpecialDeliveryReply(replyFile, env.downloadDir);
        // The office refused some rows: their error codes are stored, and any examinee in the
        // reply that is not on the page is listed for the user.
        if (reply.refused) {
            const QStringList unknown = ApplySpecialDeliveryErrors(*env.univ, reply);
            QString text = QStringLiteral("经招办服务器检测，批件投档请求中部分信息有错，请修改。");
            if (!unknown.isEmpty())
                text += QStringLiteral("\r\n招办答复中的下列考生不在当前页面：") + unknown.join(QStringLiteral("，"));
            prompter.showMessage(kSpecialDeliveryCaption, text, MessageIcon::Warning);
            return RequestSendOutcome::PartlyRefused;
        }
        ApplyAcceptedSpecialDelivery(*env.univ, reply.number);
    } catch (const RequestError& e) {
        prompter.showMessage(kSpecialDeliveryCaption, e.message(), MessageIcon::Warning);
        return RequestSendOutcome::LocalFailure;
    } catch (const std::exception& e) {
        qWarning().noquote() << "special delivery not recorded:" << errorText(e);
        prompter.showMessage(kSpecialDeliveryCaption, QStringLiteral("更新数据库出错。"), MessageIcon::Information);
        return RequestSendOutcome::LocalFailure;
    }
    prompter.showMessage(
        kSpecialDeliveryCaption, submittedText(QStringLiteral("批件投档请求已提交"), env), MessageIcon::Information);
    return RequestSendOutcome::Accepted;
}

} // namespace

bool SendPlanChangeRequest(const RequestSendEnvironment& env)
{
    RequestKind kind;
    kind.caption = kPlanChangeCaption;
    kind.buildFailed = QStringLiteral("生成修改招生计划请求文件时出错。错误: ");
    kind.sending = QStringLiteral("正在向招办发送修改招生计划请求...");
    // The report table is built before the package is written from it.
    kind.build = [](Database& univ, const QString& uploadDir) {
        BuildPlanChangeReport(univ);
        return WritePlanChangePackage(univ, uploadDir);
    };
    kind.task = &TAdminBgTaskThread::DoUpLoadModifyPlan;
    kind.apply = applyPlanChange;
    return send(env, kind);
}

bool SendSpecialDeliveryRequest(const RequestSendEnvironment& env)
{
    RequestKind kind;
    kind.caption = kSpecialDeliveryCaption;
    kind.buildFailed = QStringLiteral("生成批件投档请求文件时出错。错误: ");
    kind.sending = QStringLiteral("正在向招办发送批件投档请求...");
    // Same order as the plan change: report first, then the package.
    kind.build = [](Database& univ, const QString& uploadDir) {
        BuildSpecialDeliveryReport(univ);
        return WriteSpecialDeliveryPackage(univ, uploadDir);
    };
    kind.task = &TAdminBgTaskThread::DoUpNameRecruit;
    kind.apply = applySpecialDelivery;
    return send(env, kind);
}

} // namespace zelmar
