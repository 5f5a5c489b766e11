// ZelmarCA: the workstation client. The start-up (role, single-instance guard, login, first
// initialisation or normal start) runs before the message loop; the program ends at once when
// it does not lead to a working session.
//
//   ZelmarCA [--office PINYIN=HOST:PORT]
//
// --office points the province PINYIN of the province list at an office server before the
// login dialog opens (as "修改服务器地址..." would), for a stand-in office on this machine.

#include "common/file_names.h"
#include "common/workspace.h"
#include "sync/login/province_list.h"
#include "sync/relvox/relvox_client.h"
#include "ui/main_window_shell.h"
#include "ui/start_running.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>

namespace {

// "PINYIN=HOST:PORT" into the province list of the data folder. False (with a note on
// standard error) when the text or the province is not right.
bool pointProvinceAtOffice(int role, const QString& spec)
{
    const qsizetype eq = spec.indexOf(QLatin1Char('=')), colon = spec.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const QString pinyin = spec.left(eq), host = spec.mid(eq + 1, colon - eq - 1);
    const int port = colon > eq ? spec.mid(colon + 1).toInt(&portOk) : 0;
    if (eq <= 0 || colon <= eq || host.isEmpty() || !portOk || port <= 0 || port > 65535) {
        std::fprintf(stderr, "ZelmarCA: --office takes PINYIN=HOST:PORT, not %s\n", qUtf8Printable(spec));
        return false;
    }
    zelmar::Workspace& ws = zelmar::Workspace::instance();
    if (!ws.initDataDir(role))
        return false;
    const QString file = zelmar::resolvePath(ws.dataDir(), zelmar::fileNames::kProvinceList);
    try {
        const zelmar::ProvinceList list = zelmar::ProvinceList::Load(file);
        const int index = list.indexOfPinyin(pinyin);
        if (index < 0) {
            std::fprintf(stderr, "ZelmarCA: province %s is not in %s\n", qUtf8Printable(pinyin), qUtf8Printable(file));
            return false;
        }
        const zelmar::ProvinceRow& row = list.rows().at(size_t(index));
        zelmar::ProvinceList::SaveServer(file, row.SSDM, host, QString::number(port), row.ZYDZ, row.ZYDKH);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZelmarCA: %s\n", e.what());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZelmarCA"));
    app.setQuitOnLastWindowClosed(true);

    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--office") && i + 1 < args.size()) {
            if (!pointProvinceAtOffice(zelmar::detectRole(), args.at(++i)))
                return 2;
        } else {
            std::fprintf(stderr, "usage: ZelmarCA [--office PINYIN=HOST:PORT]\n");
            return 2;
        }
    }

    const QString caption = QStringLiteral("院校子系统");
    zelmar::MainWindowShell window(caption);
    zelmar::StartupWindow startupWindow;
    startupWindow.widget = &window;
    startupWindow.setCaptionSuffix
        = [&window, caption](const QString& suffix) { window.setWindowTitle(caption + suffix); };
    startupWindow.showMaximized = [&window] { window.showMaximized(); };

    // The query chain's first download and timers are wired here once the network module
    // provides them (StartupHooks::InitialDownloadAfterLogin, SetQueryTimer, DefaultPcDm).
    zelmar::StartupHooks hooks;

    zelmar::StartupOptions options;
    options.link = std::make_unique<zelmar::relvox::RelvoxClient>();
    zelmar::TStartRunningDM start(std::move(options), startupWindow, hooks);
    if (!start.Start())
        return start.ExitCode();
    return app.exec();
}
