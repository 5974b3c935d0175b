// What each message of the dialog means for a command run from the command line: the one
// table that turns message box texts into exit codes.
#pragma once

#include "cli/cli_options.h"

#include <QString>

namespace tarnlink::cli {

enum class Outcome {
    Info,       // a notice on the way; decides nothing
    Expected,   // the reply the command asks for
    OtherReply, // the node answered, with another reply
    NoAnswer,   // the node did not answer, or the connection failed
    Usage,      // the dialog refused a value it was given
    Local,      // a failure on this PC
};

// The meaning of a message shown while `command` runs.
Outcome ClassifyMessage(Command command, const QString &text);

int ExitCodeOf(Outcome outcome);

// Decides a command's exit code from its messages in order: the first message that tells
// of a failure decides, else an expected reply means success. Returns -1 when no message
// decided anything (the command then judges by what it finds in the dialog).
class OutcomeTally {
public:
    explicit OutcomeTally(Command command) : command_(command) {}
    // Records a message; returns its meaning.
    Outcome Add(const QString &text);
    int ExitCode() const;
    bool Failed() const { return failure_ >= 0; }
    void Reset();

private:
    Command command_;
    int failure_ = -1;
    bool expected_ = false;
};

} // namespace tarnlink::cli
