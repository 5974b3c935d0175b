// The journal of a fleet job: one JSON object a line, appended and flushed to disk before
// every change of a node's state, so that a job ended by a crash, a kill or Ctrl-C can be
// picked up where it stopped. The first line says what the job is (file, target, options);
// each later line says what became of one node.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarnlink {

struct FleetJobHeader {
    std::string job;      // the job's id, also the journal's name
    std::string file;     // the firmware file, absolute
    std::string sha256;   // of the file as the job started
    int target = 0;       // 0 application, 1 boot
    bool all = false;     // every node found, or the nodes named:
    std::vector<std::string> nodes;
    int canary = 1;
    int parallel = 4;
    int maxFailures = 1;
    bool force = false;
};

// States of a node in the journal.
constexpr const char *JournalPlanned = "planned";
constexpr const char *JournalStarted = "started";
constexpr const char *JournalDone = "done";
constexpr const char *JournalFailed = "failed";
constexpr const char *JournalSkipped = "skipped";

struct FleetJournalEntry {
    std::string node;    // MAC, aa:bb:cc:dd:ee:ff
    std::string state;
    std::string address; // dotted
    std::string reason;  // why it failed or was skipped
};

// A journal read back: the header and the last state of each node.
struct FleetJournalContents {
    FleetJobHeader header;
    std::map<std::string, FleetJournalEntry> last; // by node
    std::string error; // "line N: ..." when a line does not parse; nothing else is then used
};

// $XDG_STATE_HOME/tarnlink/jobs (default ~/.local/state/tarnlink/jobs).
std::string FleetJournalDirectory();
// A new job id: the time and a few random letters ("20261213-140501-k3f9").
std::string NewFleetJobId();

class FleetJournal {
public:
    // Creates the journal `directory`/<job>.jsonl (made for the user alone, never through
    // a symbolic link) with its header line. Returns "" or what failed.
    std::string Create(const std::string &directory, const FleetJobHeader &header);
    // The same at a path of the caller's choice.
    std::string CreateAt(const std::string &path, const FleetJobHeader &header);
    // Opens an existing journal to go on writing it (a resumed job).
    std::string Reopen(const std::string &path);
    // Appends one line and flushes it to disk before returning.
    std::string Append(const FleetJournalEntry &entry);
    const std::string &Path() const { return path_; }

private:
    std::string WriteLine(const std::string &line);
    std::string path_;
};

FleetJournalContents ReadFleetJournal(const std::string &path);
// The path of job `job` (an id, or a path to a journal).
std::string FleetJournalPath(const std::string &job);

} // namespace tarnlink
