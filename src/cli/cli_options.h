// The command line of `tarnlink COMMAND ...`: what each command takes, read into one
// request. Pure: no sockets, no dialog. Everything a script can get wrong is found here,
// before any node is talked to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnlink::cli {

// Exit codes of every command.
enum ExitCode : int {
    ExitSuccess = 0,    // the node's reply was the expected one
    ExitOtherReply = 1, // the node answered with another reply text
    ExitNoAnswer = 2,   // the node did not answer, or the connection failed
    ExitUsage = 3,      // the command line is wrong
    ExitLocal = 4,      // a local failure: file, settings, cipher library, socket layer
    ExitTestFailed = 5, // a production test gave the verdict FAIL
};

enum class Command {
    None,
    Help,
    Version,
    Locate,
    Status,
    Configure,
    Warmstart,
    Coldstart,
    ResetIp,
    Encrypt,
    Upgrade,
    Inspect,
    ProductionConfig,
    ProductionTest,
    FleetUpgrade,
    FleetConfigure,
    KeyCheck,
    SupportBundle,
};

enum class OutputFormat { Text, Json, Csv };
enum class ProgressFormat { Plain, Json };
// How the questions of a production test are answered.
enum class Answer { Yes, No, Ask };

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using MacBytes = std::array<std::uint8_t, 6>;

// A node named on the command line, by its MAC address or its IP address.
struct NodeRef {
    bool byMac = false;
    MacBytes mac{};
    Ipv4Bytes ip{};
    std::string text; // as given, for messages
};

// Whether the command changes a node (and so asks before it acts at a terminal).
bool ChangesANode(Command command);

struct Request {
    Command command = Command::None;
    bool help = false;      // --help given to the command (or `help COMMAND`)
    Command helpOn = Command::None;

    OutputFormat format = OutputFormat::Text;
    // How long to listen for nodes (locate), or to wait for the node to answer (commands
    // that address a node). Unset: the command's default.
    std::optional<double> seconds;

    std::optional<NodeRef> node; // --node
    Ipv4Bytes statusIp{};        // status IP

    // configure: each field only when given; the others keep the node's values.
    std::optional<Ipv4Bytes> ip, mask, gateway, primary, secondary;
    bool primaryPc = false;
    bool secondaryPc = false;
    std::optional<std::uint32_t> port;
    std::optional<std::uint32_t> remoteConnection;
    std::optional<std::string> name;
    std::optional<bool> dhcp;

    // encrypt
    int keyBits = -1; // 0 remove, 128, 192, 256
    std::string keyFile;

    // upgrade, inspect
    std::string file;
    bool boot = false;
    ProgressFormat progress = ProgressFormat::Plain;

    // production-config: the last three bytes of the MAC address as six hexadecimal digits
    // in capitals, as they are typed into the MAC entry.
    std::string macSuffix;

    // production-test: the rows to run, 0-based, and the tests named; both empty for all.
    std::vector<int> testRows;
    std::vector<std::string> testNames; // as the test sets name them
    Answer answer = Answer::Ask;
    int retries = 0; // Retry Test after a failing verdict, at most this often per test
    std::string partNumber; // chosen in the part-number list for the record; empty: none

    // fleet upgrade: the nodes (every one found, or those named), how the job runs, and its
    // journal (a new one, or the journal of a job resumed).
    bool all = false;
    std::vector<MacBytes> nodes; // --node, repeatable, and --nodes FILE
    std::string nodesFile;
    bool dryRun = false;
    bool list = false;      // production-test: list the test sets and do nothing else
    bool details = false;   // locate: each node's details under its list line
    bool watch = false;     // locate: keep listening and show the table as it changes
    bool force = false;
    bool yes = false;
    int canary = 1;
    int parallel = 4;
    int maxFailures = 1;
    std::string journal; // --journal FILE
    std::string resume;  // --resume JOB
    // fleet configure: the commissioning plan of a site.
    std::string plan;

    // Every command: the session log's level (empty: the settings key LogLevel) and
    // whether its lines also go to standard error.
    std::string logLevel;
    bool verbose = false;
    // support-bundle: the file to write (--force: also over an existing one).
    std::string output;
};

struct ParseResult {
    Request request;
    std::string error; // empty: the request is valid
};

// Reads the arguments after the program name.
ParseResult ParseArguments(const std::vector<std::string> &args);

// Whether the arguments are meant for the command line rather than the window: a command
// name first, `help`, --help or --version. Anything else that is not an option is taken for
// a mistyped command, so that it gets a message instead of a window.
bool IsCommandLine(const std::vector<std::string> &args);

// Name of a command as typed; "" for None, Help and Version.
const char *CommandName(Command command);

// "a.b.c.d", each part a decimal number of one to three digits, 0..255.
std::optional<Ipv4Bytes> ParseIpv4(const std::string &text);
// Six pairs of hexadecimal digits separated all by ':' or all by '-'.
std::optional<MacBytes> ParseMac(const std::string &text);
// Text with its letters A to Z in lower case, and without blanks at either end.
std::string LowerAscii(std::string text);
std::string TrimBlanks(const std::string &text);

// The last three bytes of a MAC address: six hexadecimal digits, the pairs optionally
// separated all by '-' or all by ':'. Returns the digits in capitals, or nothing.
std::optional<std::string> ParseMacSuffix(const std::string &text);
// Whether the mask's one bits are contiguous from the top.
bool IsContiguousMask(const Ipv4Bytes &mask);

} // namespace tarnlink::cli
