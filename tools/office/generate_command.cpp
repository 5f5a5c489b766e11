// zelmarc-office generate DIR [--seed N] [--examinees N] [--universities N] [--province CODE]
//                             [--no-rank-scores]
#include "province/province_season.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <exception>

using namespace zelmar::office;

namespace {

// Prints the option summary to stderr; every caller pairs it with exit status 2 through the comma
// operator, so a usage error always ends the command with 2.
void usage()
{
    std::fputs("usage: zelmarc-office generate DIR [--seed N] [--examinees N (per track, 1-100000, default 3000)]\n"
               "                                 [--universities N (1-99, default 3)] [--province CODE (default 11)]\n"
               "                                 [--no-rank-scores]\n",
        stderr);
}

} // namespace

// Parses the arguments in one pass. The first argument not starting with "--" becomes the folder.
// A second positional argument, an unknown option or a bad value ends with usage and 2. A throwing
// generation ends with 1, and success ends with 0.
int runGenerate(const QStringList& args)
{
    QString folder;
    GenerateOptions options;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Consumes the option's value by advancing i, then accepts only a whole number within
        // [low, high]. For example "--universities 100" fails because the bound is 99. A missing
        // value fails without advancing.
        const auto number = [&](qint64 low, qint64 high, qint64* out) {
            if (i + 1 >= args.size())
                return false;
            bool ok = false;
            const qint64 value = args[++i].toLongLong(&ok);
            if (!ok || value < low || value > high)
                return false;
            *out = value;
            return true;
        };
        qint64 value = 0;
        if (arg == QLatin1String("--seed")) {
            if (i + 1 >= args.size())
                return usage(), 2;
            bool ok = false;
            // The seed takes any value toULongLong accepts, with no range check; only a value it
            // cannot parse is refused.
            options.seed = args[++i].toULongLong(&ok);
            if (!ok)
                return usage(), 2;
        } else if (arg == QLatin1String("--examinees")) {
            if (!number(1, 100000, &value))
                return usage(), 2;
            options.examineesPerTrack = int(value);
        } else if (arg == QLatin1String("--universities")) {
            if (!number(1, 99, &value))
                return usage(), 2;
            options.universities = int(value);
        } else if (arg == QLatin1String("--province")) {
            if (i + 1 >= args.size())
                return usage(), 2;
            // The province code is passed on as typed; it is not checked here.
            options.provinceCode = args[++i];
        } else if (arg == QLatin1String("--no-rank-scores")) {
            options.rankScores = false;
        } else if (folder.isEmpty() && !arg.startsWith(QLatin1String("--"))) {
            folder = arg;
        } else {
            return usage(), 2;
        }
    }
    if (folder.isEmpty())
        return usage(), 2;

    try {
        QElapsedTimer timer;
        timer.start();
        // The timer covers only generateProvince, not argument parsing.
        const GenerateSummary summary = generateProvince(folder, options);
        std::printf("province generated in %s (%.1f s)\n", qUtf8Printable(folder), double(timer.elapsed()) / 1000.0);
        std::printf("  %d tracks, %lld examinees, %lld of them to be delivered to the %d universities\n",
            summary.tracks, summary.examinees, summary.deliverable, options.universities);
        std::printf("  demo account: user %s, password %s (university %s %s)\n",
            qUtf8Printable(summary.demoAccount.userName), qUtf8Printable(summary.demoAccount.password),
            qUtf8Printable(summary.demoAccount.yxdm), qUtf8Printable(summary.universityName));
        // The province keeps no password it could show later.
        for (size_t i = 1; i < summary.accounts.size(); ++i)
            std::printf("  account: user %s, password %s (university %s)\n",
                qUtf8Printable(summary.accounts[i].userName), qUtf8Printable(summary.accounts[i].password),
                qUtf8Printable(summary.accounts[i].yxdm));
        // Suggests the deliver command with one fixed example track for the folder just built.
        std::printf("  next: zelmarc-office deliver %s --track 1/5/1 --count 100\n", qUtf8Printable(folder));
        return 0;
    } catch (const std::exception& error) {
        // Failures thrown during generation exit with 1, which keeps them apart from usage errors
        // (2).
        std::fprintf(stderr, "zelmarc-office generate: %s\n", error.what());
        return 1;
    }
}
