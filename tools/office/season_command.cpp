// zelmarc-office audit  DIR [--track P/K/J] [--university YXDM] [--share PERCENT]
// zelmarc-office roster DIR [--track P/K/J] [--university YXDM] [--force]
// zelmarc-office status DIR [--track P/K/J] [--university YXDM] [--examinees]
// zelmarc-office status DIR --contact [--university YXDM]
// zelmarc-office strays DIR [--count N]
//
// The office's answer to the results universities send: the audit of what is waiting, the
// roster of admitted students, and the office's own records of both. `strays` makes every
// later audit-opinion package and roster carry N rows naming examinees nobody holds (0 stops
// it; without --count the present number is printed). `status --contact` prints the contact
// information the universities submitted instead of the season's records.
#include "common/database.h"
#include "province/province_results.h"

#include <QDateTime>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <stdexcept>

using namespace zelmar;
using namespace zelmar::office;

namespace {

// Parses the arguments of the audit, roster, status and strays commands into one SeasonArgs, loads
// the province model read-only, and turns the folder, track and university into a SeasonScope
// checked against that model. It then hands the work to the province's result functions and prints
// one line per outcome. The model is loaded once and serves both to check the scope and to
// describe each audit or roster. `status --contact` reads the contact_info table directly, while
// plain `status` walks the office records. Bad arguments print the usage and give exit code 2;
// anything thrown later prints the error and gives 1.
struct SeasonArgs {
    QString folder;
    QStringList track;
    QString university;
    // Audit share in percent, default 10; parse only takes it for the audit command and keeps it
    // within 0..100.
    double share = 10;
    bool force = false;
    bool examinees = false;
    bool contact = false;
    // -1 means --count was not given, so `strays` only prints the present number; 0 is a real
    // count that stops the stray rows.
    int strays = -1;
};

int usage(const char* command)
{
    // The command text is printed in parentheses after the usage; runSeasonCommand passes "bad
    // arguments for <command>".
    std::fprintf(stderr,
        "usage: zelmarc-office audit  DIR [--track P/K/J] [--university YXDM] [--share PERCENT]\n"
        "       zelmarc-office roster DIR [--track P/K/J] [--university YXDM] [--force]\n"
        "       zelmarc-office status DIR [--track P/K/J] [--university YXDM] [--examinees]\n"
        "       zelmarc-office status DIR --contact [--university YXDM]\n"
        "       zelmarc-office strays DIR [--count N]\n"
        "(%s)\n",
        command);
    // Exit code 2 for bad arguments, apart from 1 for a failure while running.
    return 2;
}

// False on an argument the command does not take.
bool parse(const QStringList& args, const QString& command, SeasonArgs* out)
{
    // Each option is taken only by its own command. For example, `status DIR --force` fails the
    // roster check, is not taken as a folder because it starts with "--", and reaches the final
    // else.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == QLatin1String("--track") && hasValue) {
            // "P/K/J" must split into exactly three parts (pcdm, kldm, jhxz); "1/2" gives two and
            // is refused.
            out->track = args[++i].split(QLatin1Char('/'));
            ok = out->track.size() == 3;
        } else if (arg == QLatin1String("--university") && hasValue) {
            out->university = args[++i];
        } else if (arg == QLatin1String("--share") && hasValue && command == QLatin1String("audit")) {
            out->share = args[++i].toDouble(&ok);
            ok = ok && out->share >= 0 && out->share <= 100;
        } else if (arg == QLatin1String("--force") && command == QLatin1String("roster")) {
            out->force = true;
        } else if (arg == QLatin1String("--examinees") && command == QLatin1String("status")) {
            out->examinees = true;
        } else if (arg == QLatin1String("--contact") && command == QLatin1String("status")) {
            out->contact = true;
        } else if (arg == QLatin1String("--count") && hasValue && command == QLatin1String("strays")) {
            out->strays = args[++i].toInt(&ok);
            // The count is capped by kMaxStrayRows from the results module.
            ok = ok && out->strays >= 0 && out->strays <= kMaxStrayRows;
        } else if (out->folder.isEmpty() && !arg.startsWith(QLatin1String("--"))) {
            out->folder = arg;
        } else {
            ok = false;
        }
        // The first bad argument ends the parse; later arguments are not looked at.
        if (!ok)
            return false;
    }
    // A run without a folder is refused even when every option parsed.
    return !out->folder.isEmpty();
}

ProvinceModel loadModel(const QString& folder)
{
    // The model is a snapshot taken before any command writes the province.
    Database db(provinceDatabasePath(folder), Database::Mode::ReadOnly);
    return loadProvinceModel(db);
}

// An empty university or track leaves that part of the scope at SeasonScope's default; the status
// loop below treats a track below 0 as no track chosen.
SeasonScope scopeOf(const ProvinceModel& model, const SeasonArgs& args)
{
    SeasonScope scope;
    if (!args.university.isEmpty()) {
        // An unknown code throws invalid_argument, which reaches the catch at the end and gives
        // exit code 1.
        if (model.universityIndex(args.university) < 0)
            throw std::invalid_argument(qPrintable(QStringLiteral("no university %1").arg(args.university)));
        scope.yxdm = args.university;
    }
    if (!args.track.isEmpty()) {
        // The three parts go to trackIndex in the order pcdm, kldm, jhxz.
        scope.track = model.trackIndex(args.track[0], args.track[1], args.track[2]);
        if (scope.track < 0)
            throw std::invalid_argument(qPrintable(QStringLiteral("no track %1").arg(args.track.join('/'))));
    }
    return scope;
}

void print(const QString& line)
{
    std::printf("%s\n", qUtf8Printable(line));
}

} // namespace

int runSeasonCommand(const QString& command, const QStringList& args)
{
    SeasonArgs parsed;
    if (!parse(args, command, &parsed))
        return usage(qUtf8Printable(QStringLiteral("bad arguments for %1").arg(command)));
    try {
        const ProvinceModel model = loadModel(parsed.folder);
        const SeasonScope scope = scopeOf(model, parsed);
        // One timestamp for the whole run, so every audit or roster of this run records the same
        // time.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (command == QLatin1String("strays")) {
            // Writes only when --count was given, then reads the number back, so the line shows
            // what the province now stores.
            if (parsed.strays >= 0)
                setStrayResultRows(parsed.folder, parsed.strays);
            print(QStringLiteral("%1 stray rows in every audit-opinion package and roster")
                      .arg(strayResultRows(parsed.folder)));
            return 0;
        }
        if (command == QLatin1String("audit")) {
            const std::vector<AuditOutcome> audits = auditResults(parsed.folder, scope, parsed.share, now);
            for (const AuditOutcome& o : audits)
                print(describeAudit(model, o));
            if (audits.empty())
                print(QStringLiteral("no results wait for the audit"));
            return 0;
        }
        if (command == QLatin1String("roster")) {
            const std::vector<RosterOutcome> rosters = publishRosters(parsed.folder, scope, parsed.force, now);
            for (const RosterOutcome& o : rosters)
                print(describeRoster(model, o));
            if (rosters.empty())
                print(parsed.force ? QStringLiteral("no track can get a roster (none delivered, or audit pending)")
                                   : QStringLiteral("no track is ready for its roster (--force publishes anyway)"));
            return 0;
        }
        // --contact is checked before the office records, so --track and --examinees have no
        // effect with it.
        if (parsed.contact) {
            // One line per university: code, telephone, the text, e-mail and when it came.
            Database db(provinceDatabasePath(parsed.folder), Database::Mode::ReadOnly);
            Statement st(db,
                QStringLiteral("SELECT yxdm, telephone, contact, email, stored_at FROM contact_info "
                               "WHERE ?1 = '' OR yxdm = ?1 ORDER BY yxdm"));
            st.bindText(1, parsed.university);
            int n = 0;
            while (st.step()) {
                print(QStringLiteral("%1\t%2\t%3\t%4\t%5")
                          .arg(st.text(0), st.text(1), st.text(2), st.text(3), st.text(4)));
                ++n;
            }
            if (n == 0)
                print(QStringLiteral("no contact information received"));
            return 0;
        }
        for (const OfficeTrackRecord& r : officeRecords(parsed.folder, scope)) {
            // With no track chosen, tracks with nothing delivered are skipped. With --track, the
            // chosen track is printed even when it is empty.
            if (r.delivered.isEmpty() && scope.track < 0)
                continue;
            print(QStringLiteral("%1 track %2/%3/%4: %5 (%6), %7 delivered, %8 result packages (%9 audited), "
                                 "%10 objections, %11 returned, %12 admitted")
                      .arg(r.yxdm, r.track.pcdm, r.track.kldm, r.track.jhxz)
                      .arg(r.state)
                      .arg(officeStateName(r.state))
                      .arg(r.delivered.size())
                      .arg(r.rounds)
                      .arg(r.auditedRounds)
                      .arg(r.objections)
                      .arg(r.returned.size())
                      .arg(r.admitted.size()));
            for (auto it = r.admittedPerMajor.begin(); it != r.admittedPerMajor.end(); ++it)
                print(QStringLiteral("  %1: %2 admitted").arg(it->first).arg(it->second));
            // --examinees adds one line per admitted, returned and accepted examinee under the
            // track's totals.
            if (parsed.examinees) {
                for (auto it = r.admitted.begin(); it != r.admitted.end(); ++it)
                    print(QStringLiteral("  %1 admitted %2/%3").arg(it->first, it->second.tddw, it->second.zydh));
                for (const QString& ksh : r.returned)
                    print(QStringLiteral("  %1 returned").arg(ksh));
                for (auto it = r.accepted.begin(); it != r.accepted.end(); ++it)
                    print(QStringLiteral("  %1 accepted %2").arg(it->first, it->second));
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelmarc-office %s: %s\n", qUtf8Printable(command), e.what());
        // Every failure after parsing, thrown by this code or by the province functions, ends here
        // with exit code 1.
        return 1;
    }
}
