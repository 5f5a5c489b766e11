// zelmarc-office deliver DIR --track P/K/J [--count N | --all] [--university YXDM] [--auto SECONDS]
// zelmarc-office deliver DIR --track P/K/J --return-limit C
// zelmarc-office deliver DIR --batch P
#include "province/province_season.h"

#include <QStringList>
#include <QThread>

#include <cstdio>
#include <exception>

using namespace zelmar::office;

namespace {

void usage()
{
    std::fputs("usage: zelmarc-office deliver DIR --track P/K/J [--count N (default 100) | --all]\n"
               "                                [--university YXDM] [--auto SECONDS]\n"
               "       zelmarc-office deliver DIR --track P/K/J --return-limit C\n"
               "       zelmarc-office deliver DIR --batch P\n",
        stderr);
}

// Lists only universities that received at least one file, so entries with zero are left out of
// the listing.
void report(const std::vector<DeliveryCount>& counts)
{
    for (const DeliveryCount& c : counts) {
        if (c.delivered > 0)
            std::printf("  %s: %d files, numbers up to %lld\n", qUtf8Printable(c.yxdm), c.delivered, c.lastNumber);
    }
}

// Sums every entry, including the zero ones that report skips, so the header line shows the whole
// round's total.
int total(const std::vector<DeliveryCount>& counts)
{
    int sum = 0;
    for (const DeliveryCount& c : counts)
        sum += c.delivered;
    return sum;
}

} // namespace

// Options may come in any order. For repeated options the last one wins, so "--count 5 --all" ends
// with count -1. The first argument without "--" is the folder, and any second bare argument is
// rejected. Parsing errors give status 2, while errors from the operations give status 1.
int runDeliver(const QStringList& args)
{
    QString folder, batch, returnLimit, university;
    QStringList track;
    int count = 100;
    int autoSeconds = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // An option that needs a value but comes last falls through to the final else, so it
        // counts as a usage error instead of reading past the list.
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == QLatin1String("--track") && hasValue) {
            // The track must split into exactly three parts: "P/K" or "P/K/J/X" is rejected.
            track = args[++i].split(QLatin1Char('/'));
            ok = track.size() == 3;
        } else if (arg == QLatin1String("--count") && hasValue) {
            count = args[++i].toInt(&ok);
            ok = ok && count >= 0;
        } else if (arg == QLatin1String("--all")) {
            // -1 is the count handed to deliverFiles when --all is given.
            count = -1;
        } else if (arg == QLatin1String("--university") && hasValue) {
            university = args[++i];
        } else if (arg == QLatin1String("--auto") && hasValue) {
            autoSeconds = args[++i].toInt(&ok);
            // Zero and negative values are rejected, so the default 0 means a single delivery
            // round.
            ok = ok && autoSeconds > 0;
        } else if (arg == QLatin1String("--batch") && hasValue) {
            batch = args[++i];
        } else if (arg == QLatin1String("--return-limit") && hasValue) {
            returnLimit = args[++i];
        } else if (folder.isEmpty() && !arg.startsWith(QLatin1String("--"))) {
            folder = arg;
        } else {
            ok = false;
        }
        if (!ok)
            return usage(), 2;
    }
    // There must be a folder, plus at least a track or a batch.
    if (folder.isEmpty() || (track.isEmpty() && batch.isEmpty()))
        return usage(), 2;

    try {
        // The batch is set before any track action, so with both --batch and --track the batch
        // change comes first in the same run.
        if (!batch.isEmpty()) {
            setCurrentBatch(folder, batch);
            std::printf("the office works on batch %s\n", qUtf8Printable(batch));
        }
        // When only a batch is given, setting it is the whole job.
        if (track.isEmpty())
            return 0;
        // --return-limit takes precedence over delivery: --count, --all, --university and --auto
        // are parsed but not used on this path.
        if (!returnLimit.isEmpty()) {
            setReturnLimit(folder, track[0], track[1], track[2], returnLimit);
            std::printf("returns of track %s accepted from preference %s on\n", qUtf8Printable(track.join('/')),
                qUtf8Printable(returnLimit));
            return 0;
        }
        // Each round delivers files and then asks how many remain under the same university
        // filter. Without --auto it stops after one round; with --auto it repeats every
        // autoSeconds seconds until nothing is left. An exception in a later round exits with
        // status 1 after the earlier rounds have already been printed.
        for (;;) {
            const std::vector<DeliveryCount> counts
                = deliverFiles(folder, track[0], track[1], track[2], count, university);
            const qint64 left = pendingFiles(folder, track[0], track[1], track[2], university);
            std::printf(
                "track %s: %d files delivered, %lld left\n", qUtf8Printable(track.join('/')), total(counts), left);
            report(counts);
            // Flushing before the sleep makes each round's output visible right away when stdout
            // is a pipe or a file.
            std::fflush(stdout);
            if (autoSeconds <= 0 || left == 0)
                return 0;
            QThread::sleep(static_cast<unsigned long>(autoSeconds));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zelmarc-office deliver: %s\n", error.what());
        return 1;
    }
}
