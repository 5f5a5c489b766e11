// zelmarc request: the plan change and special delivery requests of the university, as the
// windows "修改招生计划" and "批件投档" keep them.
//
//   request plan|special show [--history N]
//       the pending page (the plan change page is made from the plan when none is pending),
//       or the request the office numbered N; the numbers sent so far follow
//   request plan set UNIT/CODE --change N [--name NAME] [--years N] [--normal-school]
//       the change of a major of the pending page; a major the page lacks is added as new
//       (then --name is needed). UNIT is P/K/J/TDDW, or TDDW alone when only one unit has it
//   request plan cancel UNIT/CODE            "取消专业": only a new major
//   request special add KSH --name NAME --unit UNIT [--score N] [--preference C] [--note TEXT]
//       adds the examinee to the pending page, or changes him when he is on it
//   request special delete KSH               "删除考生"
//   request plan|special discard             "放弃"
//   request plan|special print [--history N] --pdf OUT
//       "打印": the pending page (or request N) as the printed report, into a PDF file
//   request plan|special send [--office HOST:PORT] [PASSWORD] [--ca FILE]
//       sends the pending page as "提交招办" does; the command's login is the identity check.
//       Exit 0 accepted, 1 refused by the office (wholly, or in part with the rows' errors
//       shown), 2 a failure.

#include "cli.h"
#include "common/column_types.h"
#include "common/database.h"
#include "common/file_names.h"
#include "office_address.h"
#include "reports/request_reports.h"
#include "session/session_state.h"
#include "sync/plan_change_request.h"
#include "sync/relvox/relvox_client.h"
#include "sync/request_sending.h"
#include "sync/special_delivery_request.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"
#include "user_context.h"

#include <QDir>

#include <chrono>
#include <cstdio>

using namespace zelmar;
using zelmarc::fail;
using zelmarc::out;

namespace {

// Serves both as the usage text printed on a malformed command and as the help text registered for
// "request". The send and discard verbs share one line, but only send reads --office, PASSWORD and
// --ca.
const char* const kUsage
    = "  request plan|special show [--history N]\n"
      "  request plan set UNIT/CODE --change N [--name NAME] [--years N] [--normal-school]\n"
      "  request plan cancel UNIT/CODE\n"
      "  request special add KSH --name NAME --unit UNIT [--score N] [--preference C] [--note TEXT]\n"
      "  request special delete KSH\n"
      "  request plan|special print [--history N] --pdf OUT\n"
      "  request plan|special send|discard [--office HOST:PORT] [PASSWORD] [--ca FILE]\n"
      "      UNIT is P/K/J/TDDW (or TDDW when only one unit has that code)\n";

// Every option of the subcommands, taken before the words.
struct RequestOptions {
    // Each option is empty when it was not given on the command line. Every option is read before
    // the context and the words, so a misplaced option cannot be taken as a positional word.
    std::optional<QString> history, change, name, years, unit, score, preference, note, office, ca, password, pdf;
    bool normalSchool = false;
};

// Only "\r\n" pairs become a space, e.g. "a\r\nb" gives "a b"; a lone '\n' or '\r' stays in the
// text.
QString oneLine(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}

// Messages of the sending on standard output, the animation on standard error.
class ConsoleUi : public BusyIndicator, public MessagePrompter {
public:
    // Prints one stderr line per call, so stdout carries only the messages and the results of the
    // command.
    void ShowAnim(const QString& title, const QString& text) override
    {
        std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    }
    // Nothing to stop, because ShowAnim printed its line once and draws no animation.
    void StopAnim() override { }
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        out(caption + QStringLiteral(": ") + oneLine(text));
    }
    // Prints the question and always answers no, so every confirmation asked during a send is
    // declined without waiting for input.
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        out(caption + QStringLiteral(": ") + oneLine(text));
        return false;
    }
};

// The unit named P/K/J/TDDW, or TDDW alone when it is unique; -1 with `error` set otherwise.
int unitNamed(const std::vector<DeliveryUnit>& units, const QString& name, QString* error)
{
    // A four-part name is matched with findUnit against each unit alone, where index 0 means a
    // match. A one-part name compares the trimmed TDDW. Any other part count matches nothing and
    // gives the "no delivery unit" error.
    const QStringList parts = name.split(QLatin1Char('/'));
    int found = -1, count = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const DeliveryUnit& u = units[i];
        const bool match = parts.size() == 4 ? findUnit({ u }, parts[0], parts[1], parts[2], parts[3]) == 0
                                             : parts.size() == 1 && u.tddw.trimmed() == parts[0].trimmed();
        if (match) {
            found = int(i);
            ++count;
        }
    }
    // `found` holds the last match, but it is returned only when exactly one unit matched. For
    // example, "001" held by units on two tracks gives count 2 and the ambiguity error.
    if (count == 1)
        return found;
    *error = count == 0 ? QStringLiteral("no delivery unit %1 of the university").arg(name)
                        : QStringLiteral("several delivery units are called %1; write P/K/J/TDDW").arg(name);
    return -1;
}

void printPlanRows(const std::vector<PlanChangeRow>& rows)
{
    // Rows marked '*' are those for which standsOut() holds. A row without an original count
    // (yzxs) is shown as "新专业".
    out(QStringLiteral("  单位/专业\t专业名称\t学制\t师范\t原计划数\t增加数"));
    for (const PlanChangeRow& r : rows) {
        // The first arg() fills %1 to %9 from nine strings, and %10 and %11 come from the two
        // chained calls that follow.
        out(QStringLiteral("%1 %2/%3/%4/%5/%6\t%7\t%8\t%9\t%10\t%11")
                .arg(r.standsOut() ? QStringLiteral("*") : QStringLiteral(" "), r.pcdm, r.kldm, r.jhxz,
                    r.tddw.trimmed(), r.zydh.trimmed(), r.zymc, r.xznx,
                    r.sfsf == QLatin1String("1") ? QStringLiteral("是") : QStringLiteral("否"))
                .arg(r.yzxs ? QString::number(*r.yzxs) : QStringLiteral("新专业"))
                .arg(r.xgzxs));
    }
}

void printSpecialRows(const std::vector<SpecialDeliveryRow>& rows, bool pending)
{
    // The error column appears only for the pending page, where each row's errorCode is turned
    // into text by specialDeliveryErrorText.
    out(QStringLiteral("  考生号\t姓名\t高考成绩\t投档单位\t投档志愿\t备注")
        + (pending ? QStringLiteral("\t错误") : QString()));
    for (const SpecialDeliveryRow& r : rows) {
        // A missing score (cj) prints as an empty field.
        QString line = QStringLiteral("  %1\t%2\t%3\t%4/%5/%6/%7\t%8\t%9")
                           .arg(r.ksh, r.xm, r.cj ? jetNumberText(*r.cj) : QString(), r.pcdm, r.kldm, r.jhxz,
                               r.tddw.trimmed(), r.tdzy, r.bz);
        if (pending)
            line += QLatin1Char('\t') + specialDeliveryErrorText(r.errorCode);
        out(line);
    }
}

void printHistory(const std::vector<SentRequest>& history)
{
    if (history.empty()) {
        out(QStringLiteral("历史记录: 无"));
        return;
    }
    for (const SentRequest& s : history)
        out(QStringLiteral("历史记录: %1\t%2").arg(s.number).arg(sentTimeText(s.sentAt)));
}

// With --history N, this shows sent request N and takes its time from the first row's tjsj; a
// request with no rows is reported as unknown. Without it, this shows the pending page followed by
// the list of numbers sent so far.
int show(Database& univ, bool plan, const std::optional<QString>& history)
{
    if (history) {
        bool ok = false;
        const qint64 number = history->toLongLong(&ok);
        // Rejects non-numeric and negative numbers.
        if (!ok || number < 0)
            return fail(QStringLiteral("--history wants a request number"));
        if (plan) {
            const std::vector<PlanChangeRow> rows = PlanChangeRequestRows(univ, number);
            if (rows.empty())
                return fail(QStringLiteral("no plan change %1").arg(number));
            out(QStringLiteral("计划修改请求 %1，提交时间 %2").arg(number).arg(sentTimeText(rows.front().tjsj)));
            printPlanRows(rows);
        } else {
            const std::vector<SpecialDeliveryRow> rows = SpecialDeliveryRequestRows(univ, number);
            if (rows.empty())
                return fail(QStringLiteral("no special delivery %1").arg(number));
            out(QStringLiteral("批件投档请求 %1，提交时间 %2").arg(number).arg(sentTimeText(rows.front().tjsj)));
            printSpecialRows(rows, false);
        }
        return zelmarc::kExitOk;
    }
    out(QStringLiteral("当前页面"));
    if (plan)
        printPlanRows(PlanChangePendingPage(univ));
    else
        printSpecialRows(SpecialDeliveryPendingPage(univ), true);
    printHistory(plan ? PlanChangeHistory(univ) : SpecialDeliveryHistory(univ));
    return zelmarc::kExitOk;
}

// Edits one major of the pending plan change page. The mode depends on whether the page already
// holds that major and whether it is a new one.
int setPlan(Database& univ, const QString& major, const RequestOptions& o)
{
    const std::optional<QString>& change = o.change;
    const std::optional<QString>& name = o.name;
    const std::optional<QString>& years = o.years;
    const bool normalSchool = o.normalSchool;
    if (!change)
        return fail(QStringLiteral("--change N is required"));
    // The major is split at the last slash, so "1/5/1/001/03" gives unit "1/5/1/001" and code
    // "03". A slash at position 0, or no slash at all, fails with the format hint.
    const qsizetype slash = major.lastIndexOf(QLatin1Char('/'));
    const std::vector<DeliveryUnit> units = UniversityUnits(univ);
    QString error;
    const int unit = slash > 0 ? unitNamed(units, major.left(slash), &error) : -1;
    if (unit < 0)
        return fail(slash > 0 ? error : QStringLiteral("UNIT/CODE names a major, e.g. 1/5/1/001/03"));
    // The code goes through padCode before it is compared with the page rows' zydh.
    const QString zydh = padCode(major.mid(slash + 1).trimmed(), 2);
    const std::vector<PlanChangeRow> page = PlanChangePendingPage(univ);
    const DeliveryUnit& u = units[size_t(unit)];
    const PlanChangeRow* held = nullptr;
    for (const PlanChangeRow& r : page)
        held = u.sameUnit(r.pcdm, r.kldm, r.jhxz, r.tddw) && r.zydh == zydh ? &r : held;
    // Absent from the page gives NewMajor; present and new gives EditNewMajor; present from the
    // plan gives ChangeCount.
    const PlanChangeEditMode mode = !held ? PlanChangeEditMode::NewMajor
        : held->isNewMajor()              ? PlanChangeEditMode::EditNewMajor
                                          : PlanChangeEditMode::ChangeCount;
    // A major taken from the plan may only have its count changed, so giving name, years or the
    // normal-school flag for it is refused.
    if (mode == PlanChangeEditMode::ChangeCount && (name || years || normalSchool))
        return fail(QStringLiteral("only the change of a major of the plan can be set"));
    PlanChangeEntry entry;
    entry.unit = unit;
    entry.zydh = major.mid(slash + 1);
    // Options that are not given keep the held row's values, so an edit changes only what was
    // given.
    entry.zymc = name.value_or(held ? held->zymc : QString());
    entry.xznx = years.value_or(held ? held->xznx : QString());
    // The normal-school mark is kept from the held row only when --name is absent. Renaming
    // without --normal-school clears it.
    entry.normalSchool = normalSchool || (held && !name && held->sfsf == QLatin1String("1"));
    entry.change = *change;
    // The check decides acceptance and builds the row to store. Its message is shown on one line
    // when the row is refused.
    const PlanChangeCheck check = CheckPlanChangeEntry(mode, held ? *held : PlanChangeRow(), entry, units);
    if (!check.accepted)
        return fail(oneLine(check.message));
    // The held row is passed along, or null for a new major, together with the checked row.
    StorePlanChangeRow(univ, check.row, held);
    out(QStringLiteral("%1 %2/%3 %4")
            .arg(planChangeEditorTexts(mode).caption, u.text(), zydh.trimmed())
            .arg(check.row.xgzxs));
    return zelmarc::kExitOk;
}

// Adds an examinee to the pending special delivery page, or edits him if he is already on it.
// Fields not given are taken from the held row. Whether the name and the other fields suffice is
// left to CheckSpecialDeliveryEntry.
int addSpecial(Database& univ, const QString& ksh, const RequestOptions& o)
{
    const std::optional<QString>& name = o.name;
    const std::optional<QString>& unitName = o.unit;
    const std::optional<QString>& score = o.score;
    const std::optional<QString>& preference = o.preference;
    const std::optional<QString>& note = o.note;
    if (!unitName)
        return fail(QStringLiteral("--unit UNIT is required"));
    const std::vector<DeliveryUnit> units = UniversityUnits(univ);
    QString error;
    const int unit = unitNamed(units, *unitName, &error);
    if (unit < 0)
        return fail(error);
    const SpecialDeliveryRow* held = nullptr;
    const std::vector<SpecialDeliveryRow> page = SpecialDeliveryPendingPage(univ);
    for (const SpecialDeliveryRow& r : page)
        held = r.ksh.compare(ksh.trimmed(), Qt::CaseInsensitive) == 0 ? &r : held;
    SpecialDeliveryEntry entry { unit, ksh, name.value_or(held ? held->xm : QString()),
        score.value_or(held && held->cj ? jetNumberText(*held->cj) : QString()),
        preference.value_or(held ? held->tdzy : QString()), note.value_or(held ? held->bz : QString()) };
    const SpecialDeliveryCheck check = CheckSpecialDeliveryEntry(held ? *held : SpecialDeliveryRow(), entry, units);
    if (!check.accepted)
        return fail(oneLine(check.message));
    StoreSpecialDeliveryRow(univ, check.row, held);
    out(QStringLiteral("%1: %2 %3 -> %4")
            .arg(specialDeliveryEditorTexts(!held).caption, check.row.ksh, check.row.xm, units[size_t(unit)].text()));
    return zelmarc::kExitOk;
}

// A number of -1 asks prepareRequestReport for the pending page; --history N asks for sent request
// N. No track is opened: only the common parameters and the code tables are read.
int printRequest(zelmarc::UserContext& ctx, bool plan, const RequestOptions& o)
{
    if (!o.pdf)
        return fail(QStringLiteral("--pdf OUT is required"));
    qint64 number = -1;
    if (o.history) {
        bool ok = false;
        number = o.history->toLongLong(&ok);
        if (!ok || number < 0)
            return fail(QStringLiteral("--history wants a request number"));
    }
    SessionPaths paths = ctx.paths;
    // The province name is set on a copy of the paths so the titles can name it.
    paths.provinceName = zelmarc::provinceNameOf(ctx);
    TMainDM dm(paths);
    dm.ReadCommonParams();
    // A true result from ReadDMTable means the tables could not be read.
    if (dm.ReadDMTable())
        return fail(QStringLiteral("the code tables could not be read"));
    const PreparedReport prepared = prepareRequestReport(ReportLayouts::load(reportLayoutPath()), dm, plan, number);
    const ReportOutcome outcome = writeReportPdf(*o.pdf, prepared.report, prepared.input);
    out(QStringLiteral("%1: %2 page(s), %3 row(s)").arg(*o.pdf).arg(outcome.pages).arg(outcome.rows));
    return zelmarc::kExitOk;
}

// Logs in to the office on a background task thread and waits for it by pumping the dispatcher.
// Then it sends the pending page, waits for the outcome, and disconnects. The outcome is mapped to
// the exit code.
int sendRequest(zelmarc::UserContext& ctx, Database& univ, bool plan, const zelmarc::OfficeAddress& address,
    const std::optional<QString>& ca)
{
    ConsoleUi ui;
    const QString downloadDir = resolvePath(ctx.userDir, fileNames::kDownloadFolder);
    const QString uploadDir = resolvePath(ctx.userDir, fileNames::kUploadFolder);
    QDir().mkpath(downloadDir);
    QDir().mkpath(uploadDir);
    // Called only for its effect: it makes sure a plan change page exists before it is sent.
    if (plan)
        PlanChangePendingPage(univ); // the page a window would show before "提交招办"
    relvox::RelvoxClient client(ca.value_or(relvox::defaultOfficeCaFile()));
    ManualDispatcher dispatcher;
    TAdminBgTaskThread thread(dispatcher, BgTaskEnvironment { &client, &networkFlags(), &ui, &ui, ctx.paths.commonDb });
    BgTaskSession session;
    session.userDir = ctx.userDir;
    session.downloadDir = downloadDir;
    session.provincePinyin = ctx.province;
    session.dataInitialised = true;
    thread.setSession(session);
    thread.Start();
    // Idle means no network task is running and the background thread has nothing queued.
    const auto idle = [&] { return networkFlags().NetTaskIdle && thread.state() == BgTaskState::Idle; };

    // -1 means no answer yet. The callback stores the first output value, and 0 means the login
    // succeeded. A timeout after two minutes, or any other status, shows the network error and
    // returns kExitNegative.
    int status = -1;
    thread.ExecBgTask(&TAdminBgTaskThread::DoConnectToHost,
        QVariantList { address.host, address.port, ctx.user, address.password },
        [&](const QVariantList&, const QVariantList& o) { status = o.value(0).toInt(); });
    if (!dispatcher.pumpUntil([&] { return status != -1; }, std::chrono::minutes(2)) || status != 0) {
        thread.ShowNetworkErrorMsg(1, status);
        return zelmarc::kExitNegative;
    }
    std::optional<RequestSendOutcome> outcome;
    RequestSendEnvironment env;
    env.univ = &univ;
    env.thread = &thread;
    env.busy = &ui;
    env.prompter = &ui;
    // Returns true without asking.
    env.checkPassWord = [] { return true; }; // the password was just used to log in
    env.uploadDir = uploadDir;
    env.downloadDir = downloadDir;
    env.provinceName = zelmarc::provinceNameOf(ctx);
    env.windowCaption = plan ? kPlanChangeCaption : kSpecialDeliveryCaption;
    env.finished = [&](RequestSendOutcome o) { outcome = o; };
    if (plan)
        SendPlanChangeRequest(env);
    else
        SendSpecialDeliveryRequest(env);
    // The wait result is ignored here: if ten minutes pass without an outcome, `outcome` stays
    // empty and the command fails below.
    dispatcher.pumpUntil([&] { return outcome.has_value() && idle(); }, std::chrono::minutes(10));
    // Disconnects whether or not the send finished, then allows up to 30 seconds for the thread to
    // become idle again.
    thread.ExecBgTask(&TAdminBgTaskThread::DoDisconnect, {}, [](const QVariantList&, const QVariantList&) {});
    dispatcher.pumpUntil(idle, std::chrono::seconds(30));
    if (!outcome)
        return fail(QStringLiteral("the request did not end"));
    switch (*outcome) {
    case RequestSendOutcome::Accepted:
        return zelmarc::kExitOk;
    case RequestSendOutcome::OfficeRefused:
    case RequestSendOutcome::PartlyRefused:
        // A partial refusal of a special delivery reprints the pending page, with the error column
        // for each row.
        if (!plan && *outcome == RequestSendOutcome::PartlyRefused)
            printSpecialRows(SpecialDeliveryPendingPage(univ), true);
        return zelmarc::kExitNegative;
    // Any other outcome counts as a failure, exit 2.
    default:
        return zelmarc::kExitError;
    }
}

int runRequestCommand(zelmarc::Args args, const QString&)
{
    RequestOptions o;
    // `values` and `names` are parallel arrays and must stay in the same order. The password is
    // read separately, and the flag is read on its own.
    std::optional<QString>* values[] = { &o.history, &o.change, &o.name, &o.years, &o.unit, &o.score, &o.preference,
        &o.note, &o.office, &o.ca, &o.pdf };
    const char* const names[]
        = { "history", "change", "name", "years", "unit", "score", "preference", "note", "office", "ca", "pdf" };
    for (size_t i = 0; i < std::size(names); ++i)
        *values[i] = args.option(QString::fromLatin1(names[i]));
    o.normalSchool = args.flag(QStringLiteral("normal-school"));
    o.password = args.password(false);
    zelmarc::UserContext context;
    QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QStringList words = args.positional(&error);
    if (!error.isEmpty() || !args.missingValueError().isEmpty())
        return fail(error.isEmpty() ? args.missingValueError() : error);
    // words[0] chooses the request type and words[1] the verb. Each verb checks its own word count
    // below. Unknown combinations fall through to the usage text at the end.
    if (words.size() < 2 || (words[0] != QLatin1String("plan") && words[0] != QLatin1String("special")))
        return fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
    const bool plan = words[0] == QLatin1String("plan");
    const QString verb = words[1];
    try {
        // The university database is opened for every verb, even though print and the usage
        // fallback do not touch it.
        Database univ(context.paths.univDb);
        if (verb == QLatin1String("show") && words.size() == 2)
            return show(univ, plan, o.history);
        if (verb == QLatin1String("set") && plan && words.size() == 3)
            return setPlan(univ, words[2], o);
        if (verb == QLatin1String("add") && !plan && words.size() == 3)
            return addSpecial(univ, words[2], o);
        // Parses UNIT/CODE as setPlan does. Only the first matching row on the page is tried, and
        // CancelNewMajor refuses majors taken from the plan.
        if (verb == QLatin1String("cancel") && plan && words.size() == 3) {
            const std::vector<PlanChangeRow> page = PlanChangePendingPage(univ);
            const qsizetype slash = words[2].lastIndexOf(QLatin1Char('/'));
            const std::vector<DeliveryUnit> units = UniversityUnits(univ);
            const int unit = slash > 0 ? unitNamed(units, words[2].left(slash), &error) : -1;
            if (unit < 0)
                return fail(error.isEmpty() ? QStringLiteral("UNIT/CODE names a major") : error);
            const QString zydh = padCode(words[2].mid(slash + 1).trimmed(), 2);
            for (const PlanChangeRow& r : page) {
                if (units[size_t(unit)].sameUnit(r.pcdm, r.kldm, r.jhxz, r.tddw) && r.zydh == zydh)
                    return CancelNewMajor(univ, r) ? zelmarc::kExitOk
                                                   : fail(QStringLiteral("only a new major can be cancelled"));
            }
            return fail(QStringLiteral("no major %1 on the pending page").arg(words[2]));
        }
        // Deletes by examinee number; false means the number is not on the pending page.
        if (verb == QLatin1String("delete") && !plan && words.size() == 3)
            return DeleteSpecialDeliveryRow(univ, words[2])
                ? zelmarc::kExitOk
                : fail(QStringLiteral("%1 is not on the pending page").arg(words[2]));
        if (verb == QLatin1String("discard") && words.size() == 2) {
            if (plan)
                DiscardPlanChange(univ);
            else
                DiscardSpecialDelivery(univ);
            out(plan ? QStringLiteral("计划修改请求已取消。") : QStringLiteral("批件投档请求已取消。"));
            return zelmarc::kExitOk;
        }
        if (verb == QLatin1String("print") && words.size() == 2)
            return printRequest(context, plan, o);
        if (verb == QLatin1String("send") && words.size() == 2) {
            zelmarc::OfficeAddress address;
            // Resolves the host, port and password from --office and PASSWORD; a non-empty result
            // is the error.
            error = zelmarc::officeAddress(context, o.office, o.password, &address);
            if (!error.isEmpty())
                return fail(error);
            return sendRequest(context, univ, plan, address, o.ca);
        }
    } catch (const std::exception& e) {
        // Any exception from the database or the helpers ends the command with its text on one
        // line.
        return fail(oneLine(errorText(e)));
    }
    return fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
}

const zelmarc::CommandRegistration kRequest("request", kUsage, runRequestCommand);

} // namespace
