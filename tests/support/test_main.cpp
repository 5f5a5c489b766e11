// The main of every core test program: points the tests at the program folder (template files)
// and the shared folder (interoperability corpus) unless the environment already says where
// they are, and keeps Qt off any display.
#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ZELMAR_PROGRAM_DIR"))
        qputenv("ZELMAR_PROGRAM_DIR", QByteArray(ZELMAR_TEST_PROGRAM_DIR));
    if (qEnvironmentVariableIsEmpty("ZELMAR_SHARED_DIR"))
        qputenv("ZELMAR_SHARED_DIR", QByteArray(ZELMAR_TEST_SHARED_DIR));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
