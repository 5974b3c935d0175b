// The node's side of the binary protocol, free of sockets: checking a request, carrying it out
// on the node's state, building the reply and spoiling it as the node's faults say.
#pragma once

#include "nodesim/node_crypto.h"
#include "nodesim/sim_node.h"
#include "transport/wire/message_header.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnlink::nodesim {

// Reply codes a node sends, besides those of the encryption request (node_crypto.h).
constexpr std::uint32_t ReplyIncorrectHardwareCode = 7;
constexpr std::uint32_t ReplyIdentification = 18;
constexpr std::uint32_t ReplyConfigurationAccepted = 19;
constexpr std::uint32_t ReplyProdConfigAccepted = 20;
constexpr std::uint32_t ReplyMemoryInformation = 21;
constexpr std::uint32_t ReplyBgaMemoryOk = 43;
constexpr std::uint32_t ReplyWarmstartScheduled = 46;
constexpr std::uint32_t ReplyColdstartScheduled = 47;
constexpr std::uint32_t ReplyIpResetScheduled = 48;
constexpr std::uint32_t ReplyFlashBankAlternated = 53;

// IP configuration request body.
constexpr std::size_t ConfigNodeIpOffset = 32;
constexpr std::size_t ConfigMaskOffset = 36;
constexpr std::size_t ConfigPrimaryHostOffset = 40;
constexpr std::size_t ConfigGatewayOffset = 44;
constexpr std::size_t ConfigPortOffset = 48;          // 2, big-endian
constexpr std::size_t ConfigNetworkNameOffset = 50;
constexpr std::size_t ConfigNetworkNameLength = 16;
constexpr std::size_t ConfigRemoteConnectionOffset = 66;
constexpr std::size_t ConfigOptionWordOffset = 70;
constexpr std::size_t ConfigSecondaryHostWordOffset = 74;
constexpr std::size_t ConfigSecondaryHostOffset = 78;

// Production configuration request body: the node's new MAC address.
constexpr std::size_t ProdConfigMacOffset = 32;

// Engineering requests and replies: the address asked for, and in the reply the memory shown.
constexpr std::size_t EngineeringAddressOffset = 32;
constexpr std::size_t EngineeringMemoryOffset = 36;
constexpr std::size_t EngineeringMemoryLength = 1024;

// Flash line commands, the only flash-family requests of 1080 bytes.
constexpr std::uint32_t CmdProgramBootLine = 3;
constexpr std::uint32_t CmdProgramApplicationLine = 9;

// Length a request with this command must have; 0 for a command no family lists.
std::size_t RequestLengthOf(std::uint32_t command);

// The verdict on a TCP request.
struct RequestCheck {
    std::optional<std::uint32_t> command; // none when fewer than 28 bytes arrived
    // Family the reply is sent in (that of the command, else that of a known marker); null
    // when the request cannot be answered at all.
    const MessageFamily *family = nullptr;
    std::uint32_t code = 0; // 0 when accepted, else the refusal code (4, 5, 6, 7 or 14)
};

// Checks length (byte count and length field), marker, checksum and hardware code, in that
// order, as a node does before it acts on a request.
RequestCheck CheckRequest(const SimNode &node, const std::uint8_t *bytes, std::size_t count);

// The node's identify reply: header of the identify family with the node's hardware code,
// the reply code at 28 and the node's description from offset 32 on; 416 or 672 bytes.
std::vector<std::uint8_t> BuildIdentifyReply(const SimNode &node, std::uint32_t tick,
                                             std::uint32_t replyCode = ReplyIdentification);

// A sealed reply of `family` answering `command`, with the reply code at 28 and a zero body.
std::vector<std::uint8_t> BuildReply(const MessageFamily &family, std::uint32_t command,
                                     std::uint32_t hardwareCode, std::uint32_t replyCode, std::uint32_t tick);

// Spoils a sealed reply as the fault says (length, marker, checksum, doubling). NoReply,
// CloseConnection, delays and reply codes are handled by the callers.
void SpoilReply(const Fault &fault, std::vector<std::uint8_t> &reply);

// What the node does about one request.
struct Response {
    std::optional<std::uint32_t> command;
    std::optional<std::uint32_t> replyCode; // code of the reply made, none when nothing is sent
    std::vector<std::uint8_t> bytes;         // what goes on the wire; empty for no reply
    std::uint32_t delayMs = 0;
    bool closeConnection = false;            // close instead of replying
    std::uint32_t restartSeconds = 0;        // go silent for this long once the reply is out
    std::uint32_t restartMs = 0;             // the same in milliseconds (a switch of program)
    bool closeAfterReply = false;            // end the connection once the reply is out
    bool addressChanged = false;             // the node's IP address changed: rebind its sockets
    std::string fault;                       // the fault applied, as DescribeFault writes it
};

// A request received over TCP. Records it in the node's request log.
Response HandleTcpRequest(SimNode &node, const std::uint8_t *bytes, std::size_t count, std::uint32_t tick);

// A datagram received on the identify port. A node answers only a well-formed identify
// request; anything else is logged and goes unanswered.
Response HandleIdentifyDatagram(SimNode &node, const std::uint8_t *bytes, std::size_t count, std::uint32_t tick);

// Records a request that the node heard but ignored (while it restarts, for instance).
void RecordIgnoredRequest(SimNode &node, bool tcp, const std::uint8_t *bytes, std::size_t count,
                          const std::string &note);

// Applies a checked 336-byte configuration request to the node. Returns true when the node's
// IP address changed.
bool ApplyIpConfiguration(SimNode &node, const std::uint8_t *request);

// Clears the node's IP configuration as a reset of it does. Returns true when the IP address
// changed.
bool ResetIpConfiguration(SimNode &node);

// Carries out a checked encryption request (commands 19 and 20) and returns the reply code.
std::uint32_t ApplyEncryptionRequest(SimNode &node, const std::uint8_t *request, std::size_t count);

// Name of a fault kind as the control channel writes it.
const char *FaultName(FaultKind kind);

// A fault in the words the control channel takes: "length 415 delay 200 code 8 times 2".
std::string DescribeFault(const Fault &fault);

} // namespace tarnlink::nodesim
