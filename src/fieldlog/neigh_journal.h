// The journal file of temporary neighbour (ARP) entries, $XDG_STATE_HOME/tarnlink/
// neigh.journal (default ~/.local/state/tarnlink): its directory is made with mode 0700,
// the file with 0600, neither is ever reached through a symbolic link, and both must
// belong to this user. Every reader and writer holds an exclusive lock on the file, so
// that two runs of Tarnlink (the window and a command) never interleave. What a line says
// is in fieldlog/wire/neigh_journal_text.h.
#pragma once

#include "fieldlog/wire/neigh_journal_text.h"

#include <string>

namespace tarnlink {

// The state directory of Tarnlink: $XDG_STATE_HOME/tarnlink when that is an absolute
// path, else $HOME/.local/state/tarnlink (the home directory from the user database when
// HOME is not set); empty when there is no home.
std::string StateDirectory();
// The journal in it; empty when there is no state directory.
std::string NeighJournalPath();

// This process as the journal names it.
ProcessIdentity OwnProcessIdentity();
// Whether the process still runs (the same process id with the same start time, in this
// boot).
bool ProcessStillRuns(const ProcessIdentity &process);

// The current time in the journal's form.
std::string JournalTimeNow();

class NeighJournalFile {
public:
    enum class Mode {
        Create,       // make the directory and the file when they are missing
        ExistingOnly, // a missing file is no error: there is nothing in it (ok(), empty)
    };
    // Opens and locks the journal (waiting for another run's lock).
    NeighJournalFile(const std::string &path, Mode mode);
    ~NeighJournalFile();
    NeighJournalFile(const NeighJournalFile &) = delete;
    NeighJournalFile &operator=(const NeighJournalFile &) = delete;

    bool ok() const { return error_.empty(); }
    bool exists() const { return fd_ >= 0; }
    // Why it could not be opened, read or written.
    const std::string &error() const { return error_; }

    // The whole journal (empty when it does not exist).
    std::string Read();
    // Appends one line and waits until it is on the disk. A line cut short by a crash
    // before it is closed with a line end first, so that the new line stands alone.
    bool Append(const std::string &line);
    // Empties the journal (when nothing in it is open any more).
    bool Clear();

private:
    bool Fail(const std::string &what);
    std::string path_;
    int fd_ = -1;
    std::string error_;
};

} // namespace tarnlink
