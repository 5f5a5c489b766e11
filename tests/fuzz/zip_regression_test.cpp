// Replays every kept fuzzer input for UnzipArchive; runs in every build.
#include "fuzz_zip.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(ZipRegression, KeptInputsUnpackSafely)
{
    const QDir corpus(QStringLiteral(ZELMAR_ZIP_CORPUS_DIR));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no kept inputs in " << corpus.path().toStdString();
    for (const QString& name : files) {
        QFile f(corpus.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(checkZipInput(f.readAll()).toStdString(), "") << name.toStdString();
    }
}
