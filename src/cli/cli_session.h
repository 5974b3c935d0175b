// One command line run of the dialog: the dialog itself (offscreen, never shown), the
// message boxes turned into lines of output, waiting for events, pressing buttons and the
// upgrade's progress lines.
#pragma once

#include "app/tarnlink_dlg.h"
#include "cli/cli_options.h"
#include "cli/cli_outcome.h"
#include "platform/message_box.h"

#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace tarnlink::cli {

// Every message box becomes a line: the expected reply and notices on standard output,
// failures on standard error. Questions are answered by `answer` (No when unset: the
// dialog's questions ask whether to do something drastic).
class CliMessageBoxes : public IMessageBoxes {
public:
    CliMessageBoxes(Command command, bool jsonErrors);
    ~CliMessageBoxes() override;
    CliMessageBoxes(const CliMessageBoxes &) = delete;
    CliMessageBoxes &operator=(const CliMessageBoxes &) = delete;

    MbResult Show(QWidget *parent, const QString &text, MbButtons buttons) override;

    OutcomeTally tally;
    std::function<MbResult(const QString &question)> answer;
    // Told of every message after it has been printed, with its meaning.
    std::function<void(const QString &text, Outcome outcome)> observer;
    // Questions and their answers are part of a command's output (a production test's
    // record) rather than something that went wrong.
    bool questionsOnStdout = false;

private:
    bool jsonErrors_;
    IMessageBoxes *previous_ = nullptr;
};

class Session {
public:
    explicit Session(const Request &request);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Creates the dialog and runs its initialisation (which sends the first broadcast).
    // Returns the exit code of a failure, or -1.
    int Open();
    // Runs the event loop until `condition` holds or `seconds` have passed (never, for a
    // negative value); returns whether it holds.
    bool WaitUntil(const std::function<bool()> &condition, double seconds);
    // Clicks an enabled button as a user does; false when it is missing or disabled.
    bool Press(int id);
    // Types text into an edit key by key, as a user does: the edit's own mask takes each
    // character (hexadecimal digits only).
    void TypeHex(QWidget *edit, const std::string &digits);
    // Writes text to a stream and flushes it at once, so that a script sees each line as
    // it happens.
    void Print(std::FILE *stream, const QString &text);
    // Lets an interrupt (Ctrl-C, SIGTERM) run `onInterrupt` in the event loop instead of
    // ending the program; with none (any more), an interrupt ends the program.
    void CatchInterrupts(std::function<void()> onInterrupt);
    // Reports the upgrade's phases on standard error, and lets an interrupt (Ctrl-C,
    // SIGTERM) stop the upgrade as the Stop button does.
    void FollowUpgradeProgress();

    const Request &request;
    CliMessageBoxes boxes;
    std::unique_ptr<CTarnlinkDlg> dlg;

private:
    void ShowProgress(const QString &text);
    void OnInterrupt();

    QElapsedTimer clock_;
    QString lastProgress_;
    UpgradePhase lastPhase_ = UpgradePhase::Idle;
    qint64 lastProgressAt_ = -1;
    qint64 upgradeStartedAt_ = -1;     // the first progress of the upgrade
    qint64 programmingStartedAt_ = -1; // the first line on its way
    bool progressLineOpen_ = false;    // a terminal line being rewritten in place
    std::function<void()> onInterrupt_;
    std::unique_ptr<QSocketNotifier> interruptNotifier_;
    int interruptFds_[2] = {-1, -1};
};

// Prints "tarnlink: MESSAGE" on standard error; returns `code`.
int Fail(int code, const std::string &message);

// The command's outcome from its messages; a local failure when none of them decided.
int OutcomeOf(Session &s, const char *what);

// Qt's own warnings (about the offscreen platform and the like) are no output of a command;
// TARNLINK_DEBUG=1 lets them through.
void InstallQuietMessageHandler();

} // namespace tarnlink::cli
