#pragma once

// Runs a window test on an offscreen screen of a chosen size: "--screen WxH" on the command
// line (the default is the size `screen` holds) sets the platform's one screen before the
// application starts, and `screen` tells the test which size it runs on.

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

namespace zelmar::testing {

template<class Test> int runOnOffscreenScreen(int argc, char* argv[], QSize& screen)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--screen" && i + 1 < argc) {
            const QList<QByteArray> wh = QByteArray(argv[++i]).split('x');
            if (wh.size() == 2)
                screen = QSize(wh[0].toInt(), wh[1].toInt());
            continue;
        }
        args.push_back(argv[i]);
    }
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(QStringLiteral("{ \"screens\": [ { \"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": %1, "
                              "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }")
                   .arg(screen.width())
                   .arg(screen.height())
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    int count = int(args.size());
    QApplication app(count, args.data());
    Test test;
    return QTest::qExec(&test, count, args.data());
}

} // namespace zelmar::testing
