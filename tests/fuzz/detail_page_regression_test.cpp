// Replays every kept fuzzer input of the detail page's parser and renderer; runs in every build.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

QString checkDetailPageInput(const QByteArray& input);

TEST(DetailPageRegression, KeptInputsRenderSafely)
{
    const QDir corpus(QStringLiteral(ZELMAR_DETAIL_CORPUS_DIR));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no kept inputs in " << corpus.path().toStdString();
    for (const QString& name : files) {
        QFile f(corpus.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(checkDetailPageInput(f.readAll()).toStdString(), "") << name.toStdString();
    }
}
