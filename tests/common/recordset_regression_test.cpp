// Replays every input the recordset fuzzer kept (crashes and hangs it found, now fixed):
// each must decode or be refused cleanly, and re-encode equal when it decodes.

#include <QDir>
#include <QFile>

#include <cstdint>
#include <gtest/gtest.h>

void checkRecordsetInput(const uint8_t* data, size_t size);

TEST(RecordsetRegression, KeptFuzzInputsDecodeOrAreRefused)
{
    const QDir dir(QStringLiteral(ZELMAR_RECORDSET_CORPUS_DIR));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        checkRecordsetInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
    SUCCEED() << names.size() << " inputs replayed";
}
