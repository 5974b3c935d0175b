/*
 * Builds the command line's help texts: the general usage with its list of commands, and for each
 * command its usage, options and examples. Two shared pieces, the exit-code table and the
 * --node/--time option text, are spliced into several texts, so a change to either shows in all of
 * them. CommandHelp fills a string for most commands, then appends a confirmation note where it
 * applies and the exit-code table. The two fleet commands return their text at once, with their
 * own exit codes, and any other value gets the general help.
 */
#include "cli/cli_help.h"

namespace tarnlink::cli {

namespace {

// Appended to the general help and to every help text that reaches the tail of CommandHelp. The
// text of a raw literal starts right after R"( and keeps every space as written, so this table's
// indentation is what users see.
constexpr const char *ExitCodes = R"(Exit codes:
  0  success: the node's reply was the expected one
  1  the node answered with another reply text (printed)
  2  the node did not answer, or the connection failed
  3  usage error: unknown option, missing or malformed value; nothing was sent
  4  local failure: file, settings, cipher library, socket layer
  5  a production test gave the verdict FAIL (or UserFAIL, *** Error ***, or none)
)";

// Option text for the commands that find one node by --node. It is inserted between two raw
// literals, so its lines keep the same two-space indent and 20-column option alignment as the
// surrounding text. It also ends with a newline, so the next literal starts on a fresh line.
constexpr const char *NodeLookup = R"(  --node MAC|IP     the node, by its MAC address (02:54:4c:00:00:01 or with dashes) or
                    its IP address; it is located by broadcast first, as in the window
  --time SECONDS    how long to wait for the node to answer the broadcast (default 5)
)";

} // namespace

// std::string is needed on the left of + because two character pointers cannot be added. The
// literal ends in a blank line, which separates the command list from the exit-code table.
std::string GlobalHelp()
{
    return std::string(R"(Usage: tarnlink [--layout NAME]
       tarnlink COMMAND [OPTIONS]
       tarnlink --check

Locate, configure, upgrade and encrypt networked door-access nodes, and test them on the
production line. Without a command the window opens; --layout NAME chooses its layout:
main (the default), engineering, production-test or production-config.

  tarnlink --check    check this PC's network for what stands in the way of finding and
                      reaching nodes, print the findings and end (1 when a problem was found)

A command drives the same dialog as the window, without showing it, and prints every
message the window would show as a line of output.

Commands:
  locate       list every node that answers the broadcast
  status       ask one node for its details at a typed address
  configure    give a node its IP configuration, host addresses, port, name, DHCP
  warmstart    warm start a node
  coldstart    cold start a node
  reset-ip     reset a node's IP configuration
  encrypt      set or remove a node's traffic key
  upgrade      upgrade a node's application or boot program from a firmware file
  inspect      show what a firmware file holds (opens no socket)
  production-config
               give a new node the last three bytes of its MAC address
  production-test
               run the production tests of the node's test set and record the unit
  fleet upgrade
               upgrade many nodes from one firmware file, in waves, resumable
  fleet configure
               configure the nodes of a site from its commissioning plan
  key-check    print the check value of a key file, to compare keys without reading them
  support-bundle
               write a tar.gz of logs, settings and tables for the support desk
  mac-pool status
               how much of the MAC pool is used, reserved and free
  units        a unit's runs, verdicts and MAC address from the production database
  production-report
               units tested, first-pass yield and the tests that fail most

  tarnlink COMMAND --help    options and examples of one command
  tarnlink --version         the program's version

Every command and the window append to the session log
$XDG_STATE_HOME/tarnlink/tarnlink.log (normally ~/.local/state/tarnlink). Every command takes
  --log-level error|info|debug
                    how much it logs (default: the setting LogLevel, else info; debug
                    adds the header of every request sent to a node)
  --verbose         print the log's lines on standard error too

)") + ExitCodes;
}

// Cases that assign text break to the tail below, which adds the confirmation note and the exit
// codes. The fleet cases return their text directly and skip that tail.
std::string CommandHelp(Command command)
{
    std::string text;
    switch (command) {
    case Command::Locate:
        // The four output options are shown as alternatives separated by |. Each is explained
        // below, and the examples show --watch, --csv with a file and --json piped into jq.
        text = R"(Usage: tarnlink locate [--time SECONDS] [--details | --json | --csv | --watch]

Broadcasts the identify request, listens, and prints every node that answered as a table,
sorted by address: IP and MAC address, hardware code, unit texts, application and boot
version, and the PC's interface that reaches it.

  --time SECONDS    how long to listen (default 5: two discovery ticks)
  --details         each node's list line and every detail: also distributor code,
                    network name, mask, gateway, host addresses, port, DHCP, remote
                    connection value, key size and the program it runs
  --json            one JSON object {"nodes": [...]} with every detail
  --csv             a header line and one line per node, with every detail
  --watch           keep listening and show the table again whenever it changes (in place
                    on a terminal) until Ctrl-C

Examples:
  tarnlink locate
  tarnlink locate --watch
  tarnlink locate --time 10 --csv > nodes.csv
  tarnlink locate --json | jq -r '.nodes[].ip'
)";
        break;
    case Command::Status:
        // Status takes its node either through --node or as a bare IP argument, so the usage shows
        // both forms. --json is its only output option.
        text = R"(Usage: tarnlink status --node MAC|IP [--time SECONDS] [--json]
       tarnlink status IP [--json]

Asks the node directly for its details ("Get Status" with direct IP addressing), also when
it does not answer broadcasts, and prints them as locate does. A node named by its MAC
address is located by broadcast first (--time seconds, default 5) for its address.

  --node MAC|IP     the node: its MAC address (02:54:4c:00:00:01, colons or dashes) or
                    its IPv4 address
  --time SECONDS    how long to wait for a node named by MAC to answer (default 5)
  --json            the node as one JSON object

Examples:
  tarnlink status --node 10.0.0.20
  tarnlink status --node 02:54:4c:00:00:01 --json
  tarnlink status 10.0.0.20
)";
        break;
    case Command::Configure:
        // Configure, Encrypt, Upgrade, ProductionConfig and ProductionTest place NodeLookup
        // between two raw literals. Each therefore starts with std::string(...) so that the +
        // chain is string concatenation.
        text = std::string(R"(Usage: tarnlink configure --node MAC|IP [OPTIONS]

Sends the node its network configuration in one request. Fields that are not given keep the
node's current values.

)") + NodeLookup + R"(  --ip A            new IP address (needed for a node without an address)
  --mask M          subnet mask
  --gateway G       gateway address
  --primary A       primary host address
  --primary-pc      this PC's address as the primary host
  --secondary A     secondary host address
  --secondary-pc    this PC's address as the secondary host
  --port N          port, 1 to 65535
  --name S          network name, at most 15 characters
  --remote-connection SECONDS
                    remote connection value: 0, or 120 to 65535
  --dhcp on|off     DHCP

Examples:
  tarnlink configure --node 02:54:4c:00:00:01 --ip 10.0.0.21 --mask 255.255.255.0
  tarnlink configure --node 10.0.0.21 --primary-pc --dhcp off --name "Front door"
)";
        break;
    case Command::Warmstart:
    case Command::Coldstart:
    // Warm start, cold start and reset IP share one text built at run time. Only the name from
    // CommandName and the one-sentence description differ, so Coldstart gives its name's usage
    // line followed by "Cold starts the node." and two examples with that name.
    case Command::ResetIp: {
        const std::string name = CommandName(command);
        // Any command reaching this case other than Warmstart and Coldstart gets the reset
        // description.
        const char *what = command == Command::Warmstart   ? "Warm starts the node."
                           : command == Command::Coldstart ? "Cold starts the node."
                                                           : "Resets the node's IP configuration.";
        text = "Usage: tarnlink " + name + " --node MAC|IP [--time SECONDS]\n\n" + what + "\n\n" + NodeLookup +
               "\nExamples:\n  tarnlink " + name + " --node 02:54:4c:00:00:01\n  tarnlink " + name +
               " --node 10.0.0.20\n";
        break;
    }
    case Command::Encrypt:
        // The text promises that the key is read only from a file or standard input and never from
        // the command line, and that none removes the key.
        text = std::string(R"(Usage: tarnlink encrypt --node MAC|IP --size none|128|192|256 [--key-file FILE]

Sets the node's traffic key of the given size, or removes it (none: give the current key).
The key is 32, 48 or 64 hexadecimal digits (dashes and blanks between them are ignored),
read from FILE or else from standard input, never from the command line, where other users
and the shell history would see it.

)") + NodeLookup + R"(  --size BITS       none, 128, 192 or 256
  --key-file FILE   read the key from FILE

Examples:
  tarnlink encrypt --node 10.0.0.20 --size 128 --key-file site.key
  tarnlink encrypt --node 10.0.0.20 --size none < site.key
)";
        break;
    case Command::Upgrade:
        // Spliced like Configure: the raw literal stops before NodeLookup and resumes with the
        // command's own --file, --boot and --progress options.
        text = std::string(R"(Usage: tarnlink upgrade --node MAC|IP --file FILE [--boot] [--progress plain|json]

Upgrades the node's application (or with --boot its boot program) from an Intel HEX (.hex)
or S-record (.mot) file made for its hardware code: the node is switched into the running
mode needed, erased, programmed, verified and finished. Progress goes to standard error, a
line per phase and a few lines a second while programming. Interrupting the command
(Ctrl-C) stops the upgrade as the window's Stop button does.

)") + NodeLookup + R"(  --file FILE       the firmware file
  --boot            upgrade the boot program instead of the application
  --progress json   progress as one JSON object per line

Examples:
  tarnlink upgrade --node 10.0.0.20 --file firmware/app-3001.mot
  tarnlink upgrade --node 02:54:4c:00:00:01 --file boot.hex --boot --progress json
)";
        break;
    case Command::Inspect:
        text = R"(Usage: tarnlink inspect FILE [--json]

Shows what a firmware file holds: format, layout, kind, hardware code, the boot and
application ranges, the identity texts, the header checksum, the number of lines that are
not blank in each range and a SHA-256 of each range (its lines as the node's flash holds
them after an upgrade). Opens no socket.

  --json            one JSON object

Examples:
  tarnlink inspect app-3001.mot
  tarnlink inspect boot.hex --json
)";
        break;
    case Command::ProductionConfig:
        // The MAC suffix may be written as six digits or in pairs separated by - or :, as the two
        // examples show.
        text = std::string(R"(Usage: tarnlink production-config --node MAC|IP --mac-suffix XXXXXX [--time SECONDS]

Gives a new node its MAC address in the production configuration layout: the six
hexadecimal digits are typed into the MAC entry and sent with the first three bytes the
layout shows (the settings key MacPrefix, else the node's own). The node is located anew by
the next broadcasts.

)") + NodeLookup + R"(  --mac-suffix XXXXXX
                    the last three bytes of the MAC address: six hexadecimal digits,
                    optionally in pairs separated by - or :

Examples:
  tarnlink production-config --node 10.0.0.40 --mac-suffix 0A1B2C
  tarnlink production-config --node 02:54:4c:00:00:01 --mac-suffix 0a-1b-2c
)";
        break;
    case Command::ProductionTest:
        // Besides the shared table appended at the end, this text describes the codes 0, 5 and 2
        // for a test run, and 4 for Ctrl-C.
        text = std::string(R"(Usage: tarnlink production-test --node MAC|IP [--tests all|LIST] [--answer yes|no|ask]
                                [--retry N] [--part-number P] [--time SECONDS]
       tarnlink production-test --list

Runs the production tests of the node's test set (chosen by its hardware code) in the
production test layout, once the node answers on its production connection. Instructions,
questions and their answers go to standard output as lines, and each test as it finishes as
a line "NAME: VERDICT" (PASS, FAIL, UserFAIL, *** Error ***; "?" for a test that ended
without a verdict, which counts as failed). At the end a table of the run (each test, the
node's reply and the verdict, with the retries it took) and the verdict of the run, PASS or
FAIL, as the last line. Every run is appended to the production record
(production-records.csv in the directory of the settings key ProductionRecordDirectory,
else in production-records beside the settings file), as the window writes it. Ctrl-C
stops the tests as Stop Tests does (exit code 4).

)") + NodeLookup + R"(  --tests all|LIST  the tests to run (default all): a comma-separated list of row numbers
                    (1 to 19, top to bottom as the layout shows them) and test names
                    (case does not matter); they run in the order of the rows
  --answer yes|no|ask
                    how the questions are answered (default ask): ask reads y or n from
                    standard input, and at a terminal also waits for Enter after each
                    instruction; from a file or pipe anything but y or yes, and the end
                    of the input, answer No (the test is then UserFAIL)
  --retry N         run a test again after a failing verdict, at most N times (default 0;
                    "Allow retry after a FAIL" and "Retry Test" in the window)
  --list            list every test set: its rows as --tests takes them, each test's
                    command, the reply that passes it and whether the operator is
                    instructed or asked; talks to no node
  --part-number P   the unit's part number as the part-number list of the layout names it
                    (for example 4100-2231-2; case does not matter): it goes into the
                    production record; without it that column stays empty

Exit code 0 when every test run passed, 5 when any did not, 2 when the node did not answer
on its production connection or the tests were abandoned after a time-out (5 when a test
had failed before).

Examples:
  tarnlink production-test --node 10.0.0.40
  tarnlink production-test --node 10.0.0.40 --tests "1,4,Ram test" --answer yes
  tarnlink production-test --node 02:54:4c:00:00:01 --retry 2 --part-number 4100-2231-2 < answers.txt
)";
        break;
    case Command::KeyCheck:
        // Like inspect, key-check talks to no node and takes no --node, so NodeLookup is not
        // spliced in.
        text = R"(Usage: tarnlink key-check [--key-file FILE] [--json]

Prints the check value of a traffic key: the first three bytes of the AES encryption of a
block of zeros under the key, in hexadecimal, with the key size. Two people can compare
keys by their check values without reading the keys aloud. The key is read as encrypt
reads it (32, 48 or 64 hexadecimal digits; dashes and blanks between them are ignored)
from FILE or else from standard input. After encrypt has set a key, it prints the same
value. Opens no socket.

  --key-file FILE   read the key from FILE
  --json            {"kcv": "1A2B3C", "keyBits": 128}

Examples:
  tarnlink key-check --key-file site.key
  tarnlink key-check --json < site.key
)";
        break;
    case Command::SupportBundle:
        // The text promises that the bundle is written with mode 0600 and holds no key or
        // password, and that an existing FILE is refused unless --force is given.
        text = R"(Usage: tarnlink support-bundle -o FILE [--force] [--time SECONDS]

Listens for the nodes as locate does, then writes FILE, a tar.gz readable by you alone
(mode 0600), for the support desk: the session logs, the settings file with passwords,
keys and connection strings withheld, the version and build, the network check, the
interface and neighbour tables (ip -j addr, ip -j neigh), the journals of fleet jobs and of
temporary ARP entries, and the nodes located as CSV. It prints what it wrote. It holds no
key and no password.

  -o, --output FILE the file to write
  --force           replace FILE when it exists (else the command refuses)
  --time SECONDS    how long to listen for the nodes (default 5)

Examples:
  tarnlink support-bundle -o site-support.tar.gz
)";
        break;
    case Command::FleetUpgrade:
        // Returned directly, so neither the confirmation note nor the shared exit-code table is
        // appended; the text lists its own exit codes. Its --time default of 3 matches
        // DefaultFleetListenSeconds, and its --progress json fields match the object the fleet
        // upgrade's onChange callback writes.
        return R"(Usage: tarnlink fleet upgrade --file FILE (--all | --node MAC... | --nodes FILE) [--boot]
                             [--dry-run] [--force] [--canary N] [--parallel N] [--max-failures N]
                             [--journal FILE] [--progress plain|json] [--json] [--time SECONDS]
       tarnlink fleet upgrade --resume JOB [--progress plain|json] [--json]

Upgrades many nodes from one firmware file. The nodes are found by broadcast on every
network; a node whose hardware code the file does not fit, that runs the file's version
already (unless --force), or that has no address, is left alone with its reason. The
canary nodes go first, one after another; when they have passed, the others go with at most
--parallel at once. After --max-failures failed nodes no further node starts; the running
ones finish and the job ends with exit code 1. Each node's upgrade is the window's.

Every change of a node is written to the job's journal (by default
$XDG_STATE_HOME/tarnlink/jobs/JOB.jsonl) before it happens; --resume JOB picks a job up
after a crash or an interrupt: the nodes done are left alone, a node in the middle of its
upgrade starts it again, the others are planned again. Ctrl-C once: no further node
starts, the running ones finish; twice: the running ones are stopped as Stop does.

  --file FILE          the firmware file
  --all                every node found
  --node MAC           a node by its MAC address (repeatable)
  --nodes FILE         the nodes' MAC addresses, one a line (# begins a comment)
  --boot               upgrade the boot programs instead of the applications
  --dry-run            print the plan and send nothing but the identify broadcast
  --force              upgrade also a node that runs the file's version already
  --canary N           nodes to upgrade one after another first (default 1)
  --parallel N         nodes at once after them (default 4, at most 64)
  --max-failures N     failed nodes after which no further node starts (default 1)
  --journal FILE       the journal to write (default: by the job's id, as above)
  --resume JOB         go on with a job, by its id or its journal file
  --progress json      progress as one JSON object a line (job, node, phase, line, lines,
                       percent, result, reason)
  --json               the table at the end as one JSON document
  --time SECONDS       how long to listen for the nodes (default 3)

Exit codes: 0 every node chosen was upgraded or left alone with its reason; 1 a node
failed, or the job was stopped; 3 usage error; 4 local failure (file, journal).

Examples:
  tarnlink fleet upgrade --file app-3001.mot --all --dry-run
  tarnlink fleet upgrade --file app-3001.mot --all --canary 2 --parallel 8 --max-failures 3
  tarnlink fleet upgrade --resume 20261213-140501-k3f9
)";
    case Command::FleetConfigure:
        // Returned directly, like fleet upgrade. The column names in the header match the field
        // words the fleet configure command prints in its list of changes, and --time 3 is
        // DefaultFleetListenSeconds.
        return R"(Usage: tarnlink fleet configure --plan site.csv [--dry-run] [--json] [--time SECONDS]

Commissions a site from its plan: a CSV file with the header
  mac,ip,mask,gateway,host,secondary_host,name,dhcp
and a row per node (an empty cell keeps the node's value; dhcp is on or off). Each node
listed is configured (a node without an address too, through a temporary ARP entry), then
the command waits until it answers at its new address, and prints a row per node. Nothing
is sent when a row names a MAC that is not found, when the plan gives one address twice,
or when another node already answers at an address of the plan.

  --plan FILE          the commissioning plan
  --dry-run            show what would change, send nothing but the identify broadcast
  --json               the result as one JSON document
  --time SECONDS       how long to listen for the nodes (default 3)
)";
    // Any command without a text of its own gets the general help instead.
    default:
        return GlobalHelp();
    }
    // The note about the terminal question and --yes is added only for the commands ChangesANode
    // reports as changing a node, other than the fleet ones.
    if (ChangesANode(command) && command != Command::FleetUpgrade && command != Command::FleetConfigure)
        text += "\nAt a terminal the command says what it will do to the node and asks first; --yes\n"
                "answers for it. Without a terminal (a script, a pipe) it does not ask.\n";
    // A blank line separates the command's text from the shared exit-code table.
    return text + "\n" + ExitCodes;
}

} // namespace tarnlink::cli
