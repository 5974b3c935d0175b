// Process start-up: the socket layer, then the one dialog, run modally; the program ends
// when the dialog does.
#include "app/settings.h"
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "cli/cli.h"
#include "fieldlog/session_events.h"
#include "fieldlog/session_log.h"
#include "platform/message_box.h"
#include "platform/network_check.h"
#include "platform/socket_layer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstring>
#include <iostream>

using namespace tarnlink;

namespace {

// "--check": the network check on standard output, with no window and so no display
// needed. Ends with 1 when it found a problem, else 0.
int NetworkCheckCommand(int argc, char **argv)
{
    // Every argument after the program name is checked, so "--check" is found wherever it stands;
    // the first match runs the check over the configured interfaces and turns any positive count
    // of problems into exit status 1.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--check") == 0)
            return RunNetworkCheck(std::cout, LoadSettings().DiscoveryInterfaces) > 0 ? 1 : 0;
    // -1 tells main that no "--check" was given and start-up continues; 0 and 1 are real exit
    // statuses.
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // A command (tarnlink locate ..., --help, --version) runs without a window and before
    // anything needs a display.
    if (cli::IsCommandLine(argc, argv))
        return cli::RunCommandLine(argc, argv);

    // This runs before QApplication exists, so the check needs no display; the parser below
    // declares "check" as well, so that --help lists it and the parser accepts it.
    if (const int checked = NetworkCheckCommand(argc, argv); checked >= 0)
        return checked;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnlink"));
    // TARNLINK_VERSION must be a string literal defined at build time; it is what --version
    // prints.
    QApplication::setApplicationVersion(QStringLiteral(TARNLINK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Locate, configure, upgrade and encrypt networked nodes."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The default "main" means that leaving out --layout selects the main layout.
    QCommandLineOption layoutOption(QStringLiteral("layout"),
                                    QStringLiteral("Dialog layout: main, engineering, production-test or production-config."),
                                    QStringLiteral("name"), QStringLiteral("main"));
    parser.addOption(layoutOption);
    parser.addOption(QCommandLineOption(QStringLiteral("check"),
                                        QStringLiteral("Check this PC's network for what stands in the way of finding and "
                                                       "reaching nodes, print the findings and end (1 when a problem was found).")));
    QCommandLineOption logLevelOption(QStringLiteral("log-level"),
                                      QStringLiteral("How much the session log holds: error, info or debug "
                                                     "(default: the setting LogLevel, else info)."),
                                      QStringLiteral("level"));
    parser.addOption(logLevelOption);
    // For --help, --version or an unknown option, process() prints its text and ends the program
    // here.
    parser.process(app);

    // Read here for the log level and the run record; the dialog loads its own copy again during
    // its initialisation.
    const Settings settings = LoadSettings();
    std::string levelProblem;
    // The option's text, empty when the option is absent, is weighed against the LogLevel setting,
    // and any complaint comes back in levelProblem.
    SessionLog::Configure(SessionLog::ChooseLevel(parser.value(logLevelOption).toStdString(), settings.LogLevel,
                                                  levelProblem),
                          false);
    // A problem is always printed, but only a bad --log-level ends the run with status 2; a bad
    // setting alone still lets the window open.
    if (!levelProblem.empty()) {
        std::fprintf(stderr, "tarnlink: %s\n", levelProblem.c_str());
        if (parser.isSet(logLevelOption))
            return 2;
    }

    // Names must match exactly and are case-sensitive; anything else ends the run with status 2,
    // before the socket layer starts.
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

    // A non-zero result means the socket layer did not start: the box has no parent, because the
    // dialog does not exist yet, and the run ends with 1.
    if (StartSocketLayer(0x0101) != 0) {
        ShowMessage(nullptr, LoadString(Str::SocketsInitFailed));
        return 1;
    }
    // The same text labels the run's start and end in the session log, for example "window, layout
    // engineering".
    const std::string what = "window, layout " + name.toStdString();
    LogRunStart(what, settings);
    CTarnlinkDlg dlg(layout);
    // exec() blocks until the dialog closes; its result is ignored, so this path always logs and
    // returns 0.
    dlg.exec();
    LogRunEnd(what, 0);
    return 0;
}
