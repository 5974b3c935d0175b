// Process start-up: the socket layer, then the one dialog, run modally; the program ends
// when the dialog does.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "cli/cli.h"
#include "platform/message_box.h"
#include "platform/socket_layer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

using namespace tarnlink;

int main(int argc, char **argv)
{
    // A command (tarnlink locate ..., --help, --version) runs without a window and before
    // anything needs a display.
    if (cli::IsCommandLine(argc, argv))
        return cli::RunCommandLine(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnlink"));
    QApplication::setApplicationVersion(QStringLiteral(TARNLINK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Locate, configure, upgrade and encrypt networked nodes."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption layoutOption(QStringLiteral("layout"),
                                    QStringLiteral("Dialog layout: main, engineering, production-test or production-config."),
                                    QStringLiteral("name"), QStringLiteral("main"));
    parser.addOption(layoutOption);
    parser.process(app);

    DialogLayout layout = DialogLayout::Main;
    const QString name = parser.value(layoutOption);
    if (name == QLatin1String("engineering"))
        layout = DialogLayout::Engineering;
    else if (name == QLatin1String("production-test"))
        layout = DialogLayout::ProductionTest;
    else if (name == QLatin1String("production-config"))
        layout = DialogLayout::ProductionConfig;
    else if (name != QLatin1String("main")) {
        std::fprintf(stderr, "tarnlink: unknown layout '%s'\n", qPrintable(name));
        return 2;
    }

    if (StartSocketLayer(0x0101) != 0) {
        ShowMessage(nullptr, LoadString(Str::SocketsInitFailed));
        return 1;
    }
    CTarnlinkDlg dlg(layout);
    dlg.exec();
    return 0;
}
