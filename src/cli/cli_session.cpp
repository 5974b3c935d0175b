#include "cli/cli_session.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnlink::cli {

namespace {

// While programming, a line every half second is plenty for a person or a log.
constexpr qint64 ProgrammingLineIntervalMs = 500;
// An estimate of the time left is given once this many lines have gone.
constexpr std::size_t ProgressEstimateAfterLines = 8;
// How often a wait looks at its condition while the event loop runs.
constexpr int WaitSliceMs = 10;

// The write end of the interrupt pipe, for the signal handler.
volatile std::sig_atomic_t interruptWriteFd = -1;

void OnSignal(int)
{
    const char byte = 1;
    if (interruptWriteFd >= 0)
        (void)!::write(interruptWriteFd, &byte, 1);
}

// A message box text as one line: boxes may hold line breaks, a line of output may not.
QString OneLine(const QString &text)
{
    QString line = text.trimmed();
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

void WriteLine(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

const char *PhaseName(UpgradePhase phase)
{
    switch (phase) {
    case UpgradePhase::SwitchingMode: return "switching-mode";
    case UpgradePhase::WaitingForRestart: return "waiting-for-restart";
    case UpgradePhase::Erasing: return "erasing";
    case UpgradePhase::Programming: return "programming";
    case UpgradePhase::Verifying: return "verifying";
    case UpgradePhase::Idle: break;
    }
    return "idle";
}

void QuietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static const bool debug = qEnvironmentVariableIntValue("TARNLINK_DEBUG") != 0;
    if (!debug && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    WriteLine(stderr, message);
}

} // namespace

// ---- message boxes

CliMessageBoxes::CliMessageBoxes(Command command, bool jsonErrors) : tally(command), jsonErrors_(jsonErrors)
{
    previous_ = SetMessageBoxes(this);
}

CliMessageBoxes::~CliMessageBoxes()
{
    SetMessageBoxes(previous_);
}

MbResult CliMessageBoxes::Show(QWidget *, const QString &text, MbButtons buttons)
{
    const Outcome outcome = tally.Add(text);
    const QString line = OneLine(text);
    const bool question = buttons == MbButtons::YesNo;
    const MbResult result = !question ? MbResult::Ok : (answer ? answer(text) : MbResult::No);
    const bool good = (outcome == Outcome::Expected || outcome == Outcome::Info) && (!question || questionsOnStdout);
    // A box with nothing in it (a socket report the settings hide) has nothing to say.
    if (!line.isEmpty()) {
        std::FILE *stream = good ? stdout : stderr;
        if (jsonErrors_ && !good) {
            QJsonObject o;
            o.insert(QStringLiteral("message"), line);
            if (question)
                o.insert(QStringLiteral("answer"), result == MbResult::Yes ? QStringLiteral("yes") : QStringLiteral("no"));
            WriteLine(stream, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        } else {
            WriteLine(stream, question ? line + (result == MbResult::Yes ? QStringLiteral(" [yes]") : QStringLiteral(" [no]"))
                                       : line);
        }
    }
    if (observer)
        observer(text, outcome);
    return result;
}

// ---- session

Session::Session(const Request &r)
    : request(r), boxes(r.command, r.command == Command::Upgrade && r.progress == ProgressFormat::Json)
{
    clock_.start();
}

Session::~Session()
{
    // The dialog goes first: its destroy handling may still report something.
    dlg.reset();
    if (interruptFds_[0] >= 0) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        interruptWriteFd = -1;
        interruptNotifier_.reset();
        ::close(interruptFds_[0]);
        ::close(interruptFds_[1]);
    }
}

int Session::Open()
{
    // The production commands work in their own layouts, as an operator of the line does.
    DialogLayout layout = DialogLayout::Main;
    if (request.command == Command::ProductionConfig)
        layout = DialogLayout::ProductionConfig;
    else if (request.command == Command::ProductionTest)
        layout = DialogLayout::ProductionTest;
    dlg = std::make_unique<CTarnlinkDlg>(layout);
    // What the window only notes in its message history (temporary ARP entries found left
    // behind at the start, say) goes to standard error.
    dlg->hooks.notice = [](const QString &text) { WriteLine(stderr, QStringLiteral("tarnlink: ") + OneLine(text)); };
    // Initialisation runs on the first show; on the offscreen platform nothing appears.
    dlg->show();
    if (boxes.tally.Failed())
        return boxes.tally.ExitCode();
    // With socket reports switched off in the settings a find socket that could not be
    // opened says nothing; without it no node can be located.
    const bool asksDirectly = request.command == Command::Status && !(request.node && request.node->byMac);
    if (!asksDirectly && (!dlg->LANMyBro || !dlg->LANMyBro->IsOpen())) {
        WriteLine(stderr, QStringLiteral("tarnlink: the broadcast socket (UDP port 49107) could not be opened"));
        return ExitLocal;
    }
    return -1;
}

bool Session::WaitUntil(const std::function<bool()> &condition, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = seconds < 0 ? -1 : static_cast<qint64>(seconds * 1000.0);
    while (!condition()) {
        const qint64 elapsed = clock.elapsed();
        if (limit >= 0 && elapsed >= limit)
            return false;
        // Sleep in the event loop: sockets, timers and the dialog's own waits run meanwhile.
        QEventLoop loop;
        const qint64 slice = limit < 0 ? WaitSliceMs : std::min<qint64>(WaitSliceMs, limit - elapsed);
        QTimer::singleShot(static_cast<int>(std::max<qint64>(slice, 1)), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool Session::Press(int id)
{
    auto *button = dlg ? dlg->Ctl<QAbstractButton>(id) : nullptr;
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

void Session::Print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void Session::TypeHex(QWidget *edit, const std::string &digits)
{
    for (char c : digits) {
        const int lower = c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c;
        const int key = lower <= '9' ? Qt::Key_0 + (lower - '0') : Qt::Key_A + (lower - 'a');
        const QString character(QChar::fromLatin1(c));
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, character);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, character);
        QCoreApplication::sendEvent(edit, &press);
        QCoreApplication::sendEvent(edit, &release);
    }
}

void Session::FollowUpgradeProgress()
{
    dlg->hooks.upgradeProgress = [this](const QString &text) { ShowProgress(text); };
    CatchInterrupts([this] { OnInterrupt(); });
}

void Session::CatchInterrupts(std::function<void()> onInterrupt)
{
    onInterrupt_ = std::move(onInterrupt);
    if (interruptFds_[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, interruptFds_) != 0)
        return;
    interruptWriteFd = interruptFds_[1];
    interruptNotifier_ = std::make_unique<QSocketNotifier>(interruptFds_[0], QSocketNotifier::Read);
    QObject::connect(interruptNotifier_.get(), &QSocketNotifier::activated, [this] {
        char byte = 0;
        (void)!::read(interruptFds_[0], &byte, 1);
        if (onInterrupt_) {
            onInterrupt_();
            return;
        }
        // Nothing to stop cleanly any more: the interrupt ends the program as it would have.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::raise(SIGTERM);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void Session::OnInterrupt()
{
    if (!dlg || !dlg->upgrade.UpgradeInProgress) {
        // Nothing to stop cleanly: the interrupt ends the program as it would have.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::raise(SIGTERM);
        return;
    }
    // As an operator does: Stop, and Yes to the question that follows.
    const QString stopQuestion =
        QStringLiteral("Stop the upgrade now? The node keeps what has been written so far and may not start "
                       "until it has been upgraded completely.");
    boxes.answer = [stopQuestion](const QString &question) {
        return question == stopQuestion ? MbResult::Yes : MbResult::No;
    };
    Press(Id::UpgradeStop);
    boxes.answer = nullptr;
}

void Session::ShowProgress(const QString &text)
{
    if (text == lastProgress_)
        return;
    const UpgradePhase phase = dlg->upgrade.phase;
    const qint64 now = clock_.elapsed();
    if (phase == UpgradePhase::Programming && lastPhase_ == UpgradePhase::Programming &&
        now - lastProgressAt_ < ProgrammingLineIntervalMs && dlg->upgrade.linesSent < dlg->upgrade.linesTotal)
        return;
    if (upgradeStartedAt_ < 0)
        upgradeStartedAt_ = now;
    if (phase == UpgradePhase::Programming && programmingStartedAt_ < 0)
        programmingStartedAt_ = now;
    const bool programming = phase == UpgradePhase::Programming;
    lastProgress_ = text;
    lastPhase_ = phase;
    lastProgressAt_ = now;
    const std::size_t sent = dlg->upgrade.linesSent;
    const std::size_t total = dlg->upgrade.linesTotal;
    const int percent = total ? static_cast<int>(100 * sent / total) : 0;
    if (request.progress == ProgressFormat::Plain) {
        auto minutes = [](qint64 ms) {
            const qint64 s = (ms + 500) / 1000;
            return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
        };
        QString line = text;
        if (programming && total) {
            line += QStringLiteral(" %1 %, %2 elapsed").arg(percent).arg(minutes(now - upgradeStartedAt_));
            // The rate so far, once a few lines have gone: a guess of the rest.
            const qint64 programmingMs = now - programmingStartedAt_;
            if (sent >= ProgressEstimateAfterLines && sent < total && programmingMs > 0)
                line += QStringLiteral(", about %1 left")
                            .arg(minutes(static_cast<qint64>(static_cast<double>(programmingMs) *
                                                             static_cast<double>(total - sent) / static_cast<double>(sent))));
        }
        // On a terminal the programming line is rewritten in place; in a log every line stays.
        if (::isatty(STDERR_FILENO)) {
            const QByteArray bytes = ((progressLineOpen_ ? QStringLiteral("\r\x1b[K") : QString()) + line +
                                      (programming && sent < total ? QString() : QStringLiteral("\n")))
                                         .toLocal8Bit();
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
            std::fflush(stderr);
            progressLineOpen_ = programming && sent < total;
            return;
        }
        WriteLine(stderr, line);
        return;
    }
    QJsonObject o;
    o.insert(QStringLiteral("phase"), QString::fromLatin1(PhaseName(phase)));
    o.insert(QStringLiteral("text"), text);
    if (phase == UpgradePhase::Erasing)
        o.insert(QStringLiteral("block"), static_cast<qint64>(dlg->upgrade.EraseSequence));
    if (phase == UpgradePhase::Programming) {
        o.insert(QStringLiteral("line"), static_cast<qint64>(dlg->upgrade.LineShown()));
        o.insert(QStringLiteral("lines"), static_cast<qint64>(dlg->upgrade.linesTotal));
        o.insert(QStringLiteral("percent"), percent);
    }
    o.insert(QStringLiteral("elapsedMs"), now);
    WriteLine(stderr, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

int Fail(int code, const std::string &message)
{
    std::fprintf(stderr, "tarnlink: %s\n", message.c_str());
    return code;
}

int OutcomeOf(Session &s, const char *what)
{
    const int code = s.boxes.tally.ExitCode();
    return code >= 0 ? code : Fail(ExitLocal, std::string(what) + " ended without an outcome");
}

void InstallQuietMessageHandler()
{
    qInstallMessageHandler(QuietHandler);
}

} // namespace tarnlink::cli
