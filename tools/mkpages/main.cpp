// zelmar_mkpages OUTDIR FILE...: writes each UTF-8 page of the program folder (the detail
// page templates) into OUTDIR as UTF-16LE with a byte-order mark, the form the program reads.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fputs("usage: zelmar_mkpages OUTDIR FILE...\n", stderr);
        return 2;
    }
    const QDir out(args.first());
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "zelmar_mkpages: cannot create %s\n", qPrintable(args.first()));
        return 2;
    }
    for (const QString& source : args.mid(1)) {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "zelmar_mkpages: cannot read %s\n", qPrintable(source));
            return 2;
        }
        QByteArray bytes = in.readAll();
        // A UTF-8 byte-order mark is dropped before decoding; otherwise it would decode to U+FEFF
        // and be written again just after the new FF FE mark.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        const QString text = QString::fromUtf8(bytes);
        QByteArray utf16("\xFF\xFE", 2);
        // Each UTF-16 code unit is written low byte first, which gives little-endian order: 'é'
        // (U+00E9) becomes E9 00. Characters above U+FFFF are already two surrogate units in the
        // QString, so each half is written in turn.
        for (const QChar c : text) {
            utf16.append(char(c.unicode() & 0xFF));
            utf16.append(char(c.unicode() >> 8));
        }
        // The output keeps the source's file name without its folder. QSaveFile replaces the
        // target only on commit, so a failed write leaves an earlier page of that name as it was.
        // A failure stops the run with status 2, but pages already written for earlier arguments
        // stay.
        QSaveFile f(out.filePath(QFileInfo(source).fileName()));
        if (!f.open(QIODevice::WriteOnly) || f.write(utf16) != utf16.size() || !f.commit()) {
            std::fprintf(stderr, "zelmar_mkpages: cannot write %s\n", qPrintable(f.fileName()));
            return 2;
        }
    }
    return 0;
}
