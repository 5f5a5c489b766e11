// Replays every kept fuzzer input of the import readers; runs in every build.
#include "fuzz_import.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

void replay(const char* folder, QString (*check)(const QByteArray&))
{
    const QDir corpus(QStringLiteral(ZELMAR_IMPORT_CORPUS_DIR "/") + QString::fromLatin1(folder));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no kept inputs in " << corpus.path().toStdString();
    for (const QString& name : files) {
        QFile f(corpus.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(check(f.readAll()).toStdString(), "") << folder << "/" << name.toStdString();
    }
}

} // namespace

TEST(ImportRegression, KeptDbaseInputsAreReadOrRefused)
{
    replay("dbf", checkDbfInput);
}

TEST(ImportRegression, KeptWorkbookInputsAreReadOrRefused)
{
    replay("xlsx", checkXlsxInput);
}

TEST(ImportRegression, KeptXlsInputsAreWalked)
{
    replay("xls", checkXlsWalk);
}
