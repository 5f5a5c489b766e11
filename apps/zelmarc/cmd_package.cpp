// package check: unpacks a ZIP package the way the workstation does and reports the result.
#include "cli.h"
#include "common/zip_archive.h"

#include <QTemporaryDir>

namespace {

int checkPackage(zelmarc::Args& args)
{
    // An absent --expect becomes an empty string and is passed on to UnzipArchive unchanged.
    const QString expected = args.option(QStringLiteral("expect")).value_or(QString());
    const std::optional<QString> maxText = args.option(QStringLiteral("max-size"));
    const std::optional<QString> to = args.option(QStringLiteral("to"));
    QString error;
    const QStringList rest = args.positional(&error);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    if (rest.size() != 1)
        return zelmarc::fail(QStringLiteral("package check takes one ZIP file"));
    // Without --max-size, 0 goes to UnzipArchive; a given value must parse as a whole number of at
    // least 0.
    qint64 maxSize = 0;
    if (maxText) {
        bool ok = false;
        maxSize = maxText->toLongLong(&ok);
        if (!ok || maxSize < 0)
            return zelmarc::fail(QStringLiteral("--max-size needs a byte count, not \"%1\"").arg(*maxText));
    }
    // --to with an empty value is refused rather than treated as a folder.
    if (to && to->isEmpty())
        return zelmarc::fail(QStringLiteral("--to needs a folder"));

    const QString archive = rest.first();
    int code = 0;
    if (to) {
        code = zelmar::UnzipArchive(archive, *to, expected, maxSize);
    } else {
        // A throw-away folder: the check must not leave files behind.
        QTemporaryDir scratch;
        // QTemporaryDir removes the folder and everything unpacked into it when scratch leaves
        // this block.
        if (!scratch.isValid())
            return zelmarc::fail(QStringLiteral("cannot create a temporary folder"));
        code = zelmar::UnzipArchive(archive, scratch.path(), expected, maxSize);
    }
    // The numeric result comes first, then its text; the exit code depends only on whether the
    // result is 0.
    zelmarc::out(QStringLiteral("%1 %2").arg(code).arg(zelmar::zipResultText(code)));
    if (!to) {
        // Members are listed only for a scratch check, and listArchive reads the archive on its
        // own. A failed unpack is still followed by the list whenever the archive can be listed.
        // Sizes are right-aligned in 12 characters, and folders end in "/".
        if (const auto members = zelmar::listArchive(archive)) {
            for (const zelmar::ZipMemberInfo& m : *members)
                zelmarc::out(QStringLiteral("%1\t%2%3")
                                 .arg(m.size, 12)
                                 .arg(m.name, m.isDirectory ? QStringLiteral("/") : QString()));
        }
    }
    return code == 0 ? zelmarc::kExitOk : zelmarc::kExitNegative;
}

} // namespace

int runPackageCommand(zelmarc::Args args, const QString& sub)
{
    // "check" is the only package subcommand.
    if (sub == QLatin1String("check"))
        return checkPackage(args);
    return zelmarc::fail(QStringLiteral("unknown package command \"%1\"").arg(sub));
}
