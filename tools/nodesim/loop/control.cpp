// The control channel on standard input: one command a line, from tests and the demo.
#include "nodesim/loop/simulator.h"

#include "nodesim/node_config.h"
#include "nodesim/node_flash.h"
#include "nodesim/node_production.h"
#include "nodesim/node_protocol.h"
#include "transport/wire/message_header.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>

namespace tarnlink::nodesim::loop {

// Reads at most 4096 bytes of standard input per call and runs each complete line in order. Any
// trailing partial line stays in controlInput_ until a later call brings its newline, so a command
// split across reads still runs once.
void Simulator::ReadControl(std::uint64_t now)
{
    char buffer[4096];
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
    }
    // A count of zero is end of input. A negative count that is not EAGAIN or EINTR is a read
    // error and is handled the same way, so the channel is closed for good.
    if (count <= 0) {
        controlOpen_ = false;
        if (options_.quitOnEof)
            quit_ = true;
        return;
    }
    controlInput_.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    while ((end = controlInput_.find('\n')) != std::string::npos) {
        std::string line = controlInput_.substr(0, end);
        controlInput_.erase(0, end + 1);
        // Dropping one trailing carriage return lets lines ending in CRLF parse like lines ending
        // in LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        HandleControl(line, now);
    }
    // A partial line over 65536 bytes is thrown away whole, which keeps the buffer bounded.
    // Whatever follows it up to the next newline is then parsed as a line of its own.
    if (controlInput_.size() > 65536) {
        controlInput_.clear();
        Emit("error control line too long");
    }
}

// Answers each command with one "error ..." line, or with any output lines followed by "ok". Blank
// lines and lines whose first non-blank character is '#' get no answer at all.
void Simulator::HandleControl(const std::string &line, std::uint64_t now)
{
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
        return;
    ControlLine command;
    if (std::string error = ParseControlLine(line, command); !error.empty()) {
        Emit("error " + error);
        return;
    }
    if (command.verb == "quit") {
        Emit("ok");
        quit_ = true;
        return;
    }
    std::vector<std::size_t> selected;
    // Only dump defaults to every node when no selector is given. Other verbs pass an empty
    // selector to SelectNodes unchanged.
    if (command.verb == "dump" && command.selector.empty())
        command.selector = "all";
    if (std::string error = SelectNodes(nodes_, command.selector, selected); !error.empty()) {
        Emit("error " + error);
        return;
    }

    // Each change is made on a copy. The first failing node emits its error and returns before
    // nodes_ is touched, and no "ok" follows. Only after every copy succeeds are the nodes
    // replaced, retryAtMs cleared and Reconcile run for each.
    if (command.verb == "set" || command.verb == "misbehave") {
        // All selected nodes change, or none does.
        std::vector<SimNode> changed;
        for (const std::size_t index : selected) {
            SimNode node = nodes_[index];
            const std::string error = command.verb == "set" ? SetNodeKey(node, command.key, command.value)
                                                            : ApplyMisbehave(node, command.args);
            if (!error.empty()) {
                Emit("error " + error);
                return;
            }
            changed.push_back(std::move(node));
        }
        for (std::size_t i = 0; i < selected.size(); ++i) {
            nodes_[selected[i]] = std::move(changed[i]);
            runtime_[selected[i]].retryAtMs = 0;
            Reconcile(selected[i], now);
        }
    } else if (command.verb == "silent") {
        // The parsed value is dereferenced without a check, so the argument must already parse
        // within 86400. For example, "silent 30" silences each selected node for 30000 ms.
        const auto seconds = static_cast<std::uint32_t>(*ParseUnsigned(command.args[0], 86400));
        for (const std::size_t index : selected)
            Silence(index, std::uint64_t{seconds} * 1000, false, 0, now);
    } else if (command.verb == "event") {
        // All selected nodes get the event, or none does.
        std::vector<SimNode> changed;
        for (const std::size_t index : selected) {
            SimNode node = nodes_[index];
            // The second argument is optional and is passed as an empty text when absent. Unlike
            // set, no Reconcile follows.
            const std::string error =
                QueueMonitorEvent(node, command.args[0], command.args.size() > 1 ? command.args[1] : "");
            if (!error.empty()) {
                Emit("error " + error);
                return;
            }
            changed.push_back(std::move(node));
        }
        for (std::size_t i = 0; i < selected.size(); ++i)
            nodes_[selected[i]] = std::move(changed[i]);
    } else if (command.verb == "prodlog") {
        for (const std::size_t index : selected) {
            for (const ProductionLogEntry &entry : nodes_[index].production.log)
                Emit(DescribeProductionLogEntry(index, entry));
        }
    } else if (command.verb == "dump") {
        for (const std::size_t index : selected) {
            const NodeRuntime &rt = runtime_[index];
            // Silent takes precedence, so a node that is both silent and refusing reports
            // state=silent.
            const char *state = Silent(index, now) ? "silent" : nodes_[index].refuse ? "refusing" : "up";
            Emit("node " + std::to_string(index) + " " + DescribeNode(nodes_[index]) + " state=" + state +
                 " udp=" + (rt.udpFd >= 0 ? "bound" : "unbound") + " tcp=" +
                 (rt.listenFd >= 0 ? "listening" : "closed") + " prod=" + (rt.prodFd >= 0 ? "listening" : "closed") +
                 " requests=" + std::to_string(nodes_[index].requestCount) +
                 " traffic-key=" + TrafficKeyText(nodes_[index]) +
                 " received-key=" + Hex({nodes_[index].receivedKey.begin(), nodes_[index].receivedKey.end()}) + " " +
                 DescribeFlashState(nodes_[index]) + " " +
                 DescribeProductionState(nodes_[index]));
        }
    } else if (command.verb == "flash") {
        const auto address = static_cast<std::uint32_t>(*ParseUnsigned(command.args[0], 0xFFFFFFFF));
        const auto count = static_cast<std::size_t>(*ParseUnsigned(command.args[1], 65536));
        for (const std::size_t index : selected) {
            char at[16];
            // "0x" plus eight hex digits plus the terminator needs 11 bytes, well within 16.
            std::snprintf(at, sizeof at, "0x%08X", address);
            Emit("flash node=" + std::to_string(index) + " address=" + at + " hex=" +
                 FlashHex(nodes_[index], address, count));
        }
    } else if (command.verb == "poke") {
        const auto address = static_cast<std::uint32_t>(*ParseUnsigned(command.args[0], 0xFFFFFFFF));
        // The bytes are tried on a scratch node first, so that all selected nodes change or none.
        SimNode scratch;
        // The default-constructed scratch node shows whether the address and bytes are accepted.
        // The per-node results below are therefore not checked.
        if (std::string error = PokeFlash(scratch, address, command.args[1]); !error.empty()) {
            Emit("error " + error);
            return;
        }
        for (const std::size_t index : selected)
            PokeFlash(nodes_[index], address, command.args[1]);
    } else if (command.verb == "requests") {
        for (const std::size_t index : selected) {
            for (const RequestLogEntry &entry : nodes_[index].requests) {
                // Writes one line per logged request, in log order. The note appears only when it
                // is non-empty, and the raw bytes always come last as hex.
                std::string text = "request node=" + std::to_string(index) + " proto=" + (entry.tcp ? "tcp" : "udp") +
                                   " cmd=" + Optional(entry.command) + " len=" + std::to_string(entry.length) +
                                   " code=" + Optional(entry.replyCode);
                if (!entry.note.empty())
                    text += " note=" + QuoteText(entry.note);
                Emit(text + " hex=" + Hex(entry.bytes));
            }
        }
    }
    // Every command that gets this far ends with "ok", even one whose selector matched no nodes.
    // quit sends its own "ok" earlier.
    Emit("ok");
}

} // namespace tarnlink::nodesim::loop
