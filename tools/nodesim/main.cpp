// tarnlink-nodesim: plays any number of nodes on the addresses of the network namespace it
// runs in. See --help and README.md beside this file.
#include "nodesim/node_config.h"
#include "nodesim/socket_loop.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnlink;
using namespace tarnlink::nodesim;

namespace {

// Upper bound for --nodes, which ParseUnsigned enforces; zero is refused separately.
constexpr std::size_t MaxGeneratedNodes = 65536;

// --help prints this text first, then NodeKeyHelp and FaultHelp.
const char *Usage()
{
    return R"(Usage: tarnlink-nodesim [OPTIONS]

Simulated nodes for Tarnlink. Every node answers identify requests on UDP port 49107,
the requests of the program on TCP port 49107 of its own IP address and the production
text frames on TCP port 3001 of that address. Run it only
inside a network namespace made for the purpose (ip netns exec ...): it answers
broadcasts.

Nodes:
  --KEY VALUE             a key of a single node given on the command line (keys below);
                          that node comes first
  --node-file FILE        nodes from FILE: [node] sections of KEY=VALUE lines, or (in a
                          file without sections) one node per line as KEY=VALUE words;
                          repeatable (--config FILE is the same)
  --nodes N               N generated nodes with consecutive addresses from --base-ip,
  --base-ip A.B.C.D       distinct MAC addresses and varied codes, texts and options

Other options:
  --sim-port P            UDP and TCP port instead of 49107 (--port is the node key)
  --identify-spread MS    spread the replies to one broadcast over MS milliseconds
                          (default 0: every node answers at once, as real nodes do)
  --assembly-ms MS        wait this long for the rest of a short TCP request (default 300)
  --quiet-udp             no rx lines for identify datagrams
  --quiet-tcp             no rx lines for TCP requests on the node port (the request
                          log keeps them); for a benchmark whose reader should not pay
                          for a line per request
  --quit-on-eof           end when standard input closes (default: keep running)
  --help                  this text

Standard output: "ready" once every socket has been bound (bind failures are reported
on standard error and retried every 500 ms), then one line per request heard:
  rx NODE-IP node=I proto=udp|tcp cmd=N|none len=N code=N|none from=IP:PORT [note="..."]
(code is the reply code sent, none when nothing was sent; note tells why, or which fault
was applied), "silent NODE-IP node=I seconds=S" when a node goes quiet (warm or cold
start, or the control channel), "silent NODE-IP node=I ms=M" when it restarts in another
program (mode switch, finished upgrade) and "awake NODE-IP node=I" when it answers again.
Port 3001: "prodconnect NODE-IP node=I from=IP:PORT greeting="TEXT"|none" for each
connection, "rx NODE-IP node=I proto=prod cmd="TEXT" len=N code=XX|none from=IP:PORT
[note="..."]" for each frame, "prodrestart NODE-IP node=I ms=N" and "produp NODE-IP
node=I tcp=listening|closed" around the restart after the watchdog test.

Control channel (standard input, one command a line; each answered with "ok" or
"error TEXT" as the last line). NODE is an index (0 = first node), an IP address,
a MAC address or "all":
  set NODE KEY VALUE      change a key (a new ip, listen or refuse rebinds at once)
  misbehave NODE TARGET FAULT...
                          set or clear a fault (see below)
  silent NODE SECONDS     the node stops answering for SECONDS (0: answers again)
  dump [NODE]             one line per node: "node I KEY=VALUE ... state=up|silent|refusing
                          udp=bound|unbound tcp=listening|closed requests=N
                          traffic-key=HEX|none received-key=HEX flash-run=app|boot|none
                          app-erased=K/N boot-erased=K/N app-lines=N boot-lines=N
                          verified=app|boot|none app-digest=0xHEX boot-digest=0xHEX":
                          the key set, the 32 key bytes of the last encryption request
                          accepted, and the flash upgrade state with a digest of each
                          range's flash
  flash NODE ADDRESS COUNT
                          COUNT (1-65536) bytes of the node's flash from ADDRESS (0x for
                          hexadecimal): "flash node=I address=0xADDRESS hex=BYTES"
  poke NODE ADDRESS HEX   write the bytes HEX (pairs of digits) into the node's flash at
                          ADDRESS, changing nothing else (to spoil a programmed range)
  requests NODE           the node's latest 64 requests: "request node=I proto=..
                          cmd=.. len=.. code=.. [note=..] hex=BYTES"
  event NODE EVENT [SEL]  queue a monitor event for the next "Mt" (Dc, Df, Nn, Ns, Pc,
                          Po, Pf, Pr, ...) with its door or input (one character)
  prodlog NODE            the node's latest 64 production frames: "prodframe node=I
                          cmd="TEXT" reply=XX|none [note=..] hex=BYTES"
  quit                    end

Behaviour: requests are checked for length (byte count and length field), marker,
checksum and hardware code, and refused with codes 4, 5, 6 and 7. Status (4) answers
the identify reply, configuration (5) is applied and answered 19, production
configuration (6) sets the MAC address and answers 20, engineering requests (7, 15)
get 1060-byte replies (21 with the node's flash at the address asked for; 43, or 44 with
bga fail), warm and cold start (16, 17) answer 46 and 47 and then
stay silent for restart-seconds, reset IP (18) answers 48 and clears the addresses,
flash bank (21) answers 53, encryption (19, 20) sets or removes the key and answers 49
(52 when the request cannot be deciphered). The flash upgrade is played in full: mode
switches (10, 11: 22, 23 and a restart in the other program), erasing block by block
(8, 2: 33, then 34), lines (9, 3: 3), verifying (14: 38, 40) and finishing (12: 17, the
new program's check words and texts, a restart); every refusal is answered with its
code. README.md beside the source tells the details.
Identify datagrams that are not well-formed identify requests go unanswered.
Production frames are answered only when their checksum balances with the node's
distributor code (see README.md for each command's reply).

)";
}

// Reads the whole file as bytes into content. Returns an error text, or an empty string on
// success; content is left as it was when the file cannot be opened.
std::string ReadFile(const char *path, std::string &content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string("cannot read ") + path + ": " + std::strerror(errno);
    std::ostringstream text;
    text << file.rdbuf();
    content = text.str();
    return "";
}

// Prints the message with the program prefix on standard error and returns 2, the exit status main
// gives for every usage or input error.
int Fail(const std::string &message)
{
    std::fprintf(stderr, "tarnlink-nodesim: %s\n", message.c_str());
    return 2;
}

} // namespace

// Parses the options in one pass, then builds the node list in a fixed order: the command-line
// node, the node files in the order given, then the generated nodes. It hands the list to
// RunSimulator, whose result becomes the exit status.
int main(int argc, char **argv)
{
    LoopOptions options;
    // Created only when a node key appears on the command line; every later --KEY VALUE is applied
    // to this same node.
    std::optional<SimNode> single;
    std::vector<std::string> nodeFiles;
    std::optional<std::uint64_t> generated;
    std::optional<Ipv4Address> baseIp;

    // For --nodes, --base-ip and the numeric options the last value wins, while --node-file and
    // --config collect every file given.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Help is checked before the other options, but arguments earlier in the list have already
        // been checked, so a bad one before --help still fails.
        if (option == "--help" || option == "-h") {
            std::fputs(Usage(), stdout);
            std::fputs(NodeKeyHelp(), stdout);
            std::fputs("\n", stdout);
            std::fputs(FaultHelp(), stdout);
            return 0;
        }
        if (option == "--quiet-udp") {
            options.quietUdp = true;
            continue;
        }
        if (option == "--quiet-tcp") {
            options.quietTcp = true;
            continue;
        }
        if (option == "--quit-on-eof") {
            options.quitOnEof = true;
            continue;
        }
        // Anything not starting with "--", and a bare "--", is refused; from here on every option
        // takes exactly one value from the next argument.
        if (option.rfind("--", 0) != 0 || option.size() == 2)
            return Fail("unexpected argument " + option + " (see --help)");
        if (i + 1 >= argc)
            return Fail(option + " needs a value");
        const std::string value = argv[++i];
        const std::string key = option.substr(2);
        // --config is a second name for --node-file; the files are read only after all options are
        // parsed.
        if (key == "node-file" || key == "config") {
            nodeFiles.push_back(value);
        } else if (key == "nodes") {
            // Zero passes ParseUnsigned but would mean no nodes, so it is refused explicitly.
            generated = ParseUnsigned(value, MaxGeneratedNodes);
            if (!generated || *generated == 0)
                return Fail("--nodes needs a count from 1 to " + std::to_string(MaxGeneratedNodes));
        } else if (key == "base-ip") {
            baseIp = ParseIpv4(value);
            if (!baseIp)
                return Fail("--base-ip needs an address a.b.c.d");
        } else if (key == "sim-port" || key == "identify-spread" || key == "assembly-ms") {
            // sim-port allows 1 to 65535; identify-spread and assembly-ms allow 0 to 60000
            // milliseconds.
            const auto number = ParseUnsigned(value, key == "sim-port" ? 65535 : 60000);
            if (!number || (key == "sim-port" && *number == 0))
                return Fail(option + ": bad number " + value);
            if (key == "sim-port")
                options.port = static_cast<std::uint16_t>(*number);
            else if (key == "identify-spread") {
                options.identifySpreadMs = static_cast<std::uint32_t>(*number);
            } else
                options.assemblyMs = static_cast<std::uint32_t>(*number);
        } else {
            // Any other key is a node key, including --port and --misbehave; SetNodeKey reports
            // unknown keys, so a misspelt option fails with its message.
            if (!single)
                single = DefaultNode(0);
            if (std::string error = SetNodeKey(*single, key, value); !error.empty())
                return Fail(option + ": " + error);
        }
    }
    // Generated addresses count up from --base-ip, so each of the two options is refused without
    // the other.
    if (generated.has_value() != baseIp.has_value())
        return Fail("--nodes and --base-ip go together");

    std::vector<SimNode> nodes;
    // The command-line node goes first, so it gets index 0, the index DefaultNode(0) was built
    // with.
    if (single)
        nodes.push_back(std::move(*single));
    for (const std::string &path : nodeFiles) {
        std::string content;
        if (std::string error = ReadFile(path.c_str(), content); !error.empty())
            return Fail(error);
        // LoadNodeFile numbers its nodes from the current list size, so each file's nodes follow
        // those already loaded.
        if (std::string error = LoadNodeFile(content, nodes); !error.empty())
            return Fail(path + ": " + error);
    }
    if (generated) {
        const std::uint32_t base = (std::uint32_t{(*baseIp)[0]} << 24) | (std::uint32_t{(*baseIp)[1]} << 16) |
                                   (std::uint32_t{(*baseIp)[2]} << 8) | (*baseIp)[3];
        if (std::uint64_t{base} + *generated - 1 > 0xFFFFFFFEu)
            return Fail("--nodes runs past the end of the address space");
        // Generated nodes get indices that continue after the nodes already in the list.
        const std::size_t first = nodes.size();
        for (std::uint64_t n = 0; n < *generated; ++n) {
            const std::uint32_t ip = base + static_cast<std::uint32_t>(n);
            // The packed value is split back into octets in the order it was built.
            nodes.push_back(VariedNode(first + n, {static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
                                                   static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)}));
        }
    }
    // Reached when no node keys, no --nodes and no node file with any node in it were given.
    if (nodes.empty())
        return Fail("no nodes: give node keys, --node-file or --nodes with --base-ip (see --help)");

    return RunSimulator(std::move(nodes), options);
}
