// zelmarc-office requests DIR [--university YXDM]
// zelmarc-office requests DIR --apply N [--university YXDM]
//
// The plan changes and special deliveries the universities sent: each plan change with its
// number, when it came, whether it was applied and its lines (unit/major, name, change); each
// special delivery with its number (or "refused" with the error of each row) and its examinees,
// those delivered since counted. `--apply N` applies plan change N of the university (default:
// the first of the link) to the province's plan, so that the university's next library update
// brings it back.
#include "common/database.h"
#include "province/province_model.h"
#include "province/province_requests.h"

#include <QDateTime>
#include <QStringList>

#include <cstdio>
#include <exception>

using namespace zelmar;
using namespace zelmar::office;

namespace {

int usage()
{
    std::fputs("usage: zelmarc-office requests DIR [--university YXDM]\n"
               "       zelmarc-office requests DIR --apply N [--university YXDM]\n",
        stderr);
    return 2;
}

void line(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
}

QString when(qint64 ms)
{
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

void printPlanChanges(const std::vector<PlanChangeRecord>& records)
{
    for (const PlanChangeRecord& r : records) {
        line(
            QStringLiteral("plan change %1 %2  received %3  %4")
                .arg(r.yxdm)
                .arg(r.number)
                .arg(when(r.receivedMs))
                .arg(r.appliedMs > 0 ? QStringLiteral("applied ") + when(r.appliedMs) : QStringLiteral("not applied")));
        for (const PlanChangeRecord::Line& l : r.lines)
            line(QStringLiteral("  %1/%2/%3/%4/%5 %6 %7%8")
                     .arg(l.pcdm, l.kldm, l.jhxz, l.tddw, l.zydh, l.zymc)
                     .arg(l.change > 0 ? QStringLiteral("+") : QString())
                     .arg(l.change));
    }
}

void printSpecialDeliveries(const std::vector<SpecialDeliveryRecord>& records)
{
    for (const SpecialDeliveryRecord& r : records) {
        const QString head = r.number > 0 ? QString::number(r.number) : QStringLiteral("refused");
        line(QStringLiteral("special delivery %1 %2  received %3  %4 examinees, %5 delivered")
                 .arg(r.yxdm, head, when(r.receivedMs))
                 .arg(r.rows.size())
                 .arg(r.delivered));
        for (size_t i = 0; i < r.rows.size(); ++i) {
            const SpecialDeliveryAsk& a = r.rows[i];
            QString text = QStringLiteral("  %1 %2 -> %3/%4/%5/%6").arg(a.ksh, a.xm, a.pcdm, a.kldm, a.jhxz, a.tddw);
            if (!r.errors[i].isEmpty())
                text += QStringLiteral("  error %1").arg(r.errors[i]);
            line(text);
        }
    }
}

} // namespace

int runRequests(const QStringList& args)
{
    QString folder, university;
    qint64 apply = -1;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == QLatin1String("--university") && hasValue) {
            university = args[++i];
        } else if (arg == QLatin1String("--apply") && hasValue) {
            apply = args[++i].toLongLong(&ok);
            ok = ok && apply > 0;
        } else if (folder.isEmpty() && !arg.startsWith(QLatin1String("--"))) {
            folder = arg;
        } else {
            ok = false;
        }
        if (!ok)
            return usage();
    }
    if (folder.isEmpty())
        return usage();
    try {
        if (apply > 0) {
            if (university.isEmpty()) {
                Database db(provinceDatabasePath(folder), Database::Mode::Shared);
                university = loadProvinceModel(db).universities.front().yxdm;
            }
            applyPlanChange(folder, university, apply);
            line(QStringLiteral("plan change %1 of %2 applied; the next library update brings it back")
                     .arg(apply)
                     .arg(university));
            return 0;
        }
        const std::vector<PlanChangeRecord> plans = planChangeRecords(folder, university);
        const std::vector<SpecialDeliveryRecord> specials = specialDeliveryRecords(folder, university);
        printPlanChanges(plans);
        printSpecialDeliveries(specials);
        if (plans.empty() && specials.empty())
            line(QStringLiteral("no requests"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelmarc-office: %s\n", e.what());
        return 2;
    }
}
