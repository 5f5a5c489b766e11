// Replays every kept input of the protocol fuzzer (crashes found and fixed, and the seeds) in
// every build, through the same harness the fuzzer runs.
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(ProtocolRegression, KeptFuzzInputsRunCleanly)
{
    const QDir dir(QStringLiteral(ZELMAR_PROTOCOL_CORPUS));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty()) << "no kept inputs in " << ZELMAR_PROTOCOL_CORPUS;
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        SCOPED_TRACE(name.toStdString());
        LLVMFuzzerTestOneInput(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    }
}
