/*
 * Implements a simulated node's side of the request/reply protocol. CheckRequest judges a TCP
 * request's length, marker, checksum and hardware code. HandleTcpRequest then takes any matching
 * fault with TakeFault, carries the request out through CarryOut (which changes the node record,
 * its keys or its flash state), builds the reply, and hands it to Answer, which applies the fault
 * and logs. Identify datagrams take a shorter path through HandleIdentifyDatagram. Each identify
 * reply stores its tick in a bounded queue, which ApplyEncryptionRequest later reads. Every
 * handled, refused or ignored request ends in Log, which keeps a bounded history and a running
 * count.
 */
#include "nodesim/node_protocol.h"

#include "discovery/wire/identify.h"
#include "nodesim/node_flash.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

namespace tarnlink::nodesim {

namespace {

// Only this many leading bytes of a request are kept in a log entry; the entry's length still
// records the full count.
constexpr std::size_t RequestLogBytes = 2048;
// Scope value with which an identify request asks every node to answer, whatever its identify
// filter.
constexpr std::uint32_t IdentifyScopeAll = 1;

// Family named by a marker, for a request whose command no family lists.
const MessageFamily *FamilyOfMarker(std::uint32_t marker)
{
    // Tries the families of these six commands in order and returns the first whose marker
    // matches, so a request with an unknown command but a known marker can still be refused in
    // that family.
    for (std::uint32_t command : {CmdIdentify, CmdIpConfig, CmdProdConfig, CmdWarmstart, CmdEngineeringView,
                                  CmdEncryptionSet}) {
        const MessageFamily *family = FamilyOfCommand(command);
        if (family->marker == marker)
            return family;
    }
    return nullptr;
}

// The flash upgrade dialogue; CarryOut hands exactly these commands to HandleFlashCommand.
bool IsFlashDialogueCommand(std::uint32_t command)
{
    switch (command) {
    case CmdEraseBoot: case CmdProgramBootLine: case CmdEraseApplication: case CmdProgramApplicationLine:
    case CmdEnterBootMode: case CmdEnterApplicationMode: case CmdFinishUpgrade: case CmdTerminateAndVerify:
        return true;
    default:
        return false;
    }
}

// Only for these commands is a "try again" reply noted through NoteLineRepeatAsked.
bool IsLineCommand(std::uint32_t command)
{
    return command == CmdProgramBootLine || command == CmdProgramApplicationLine;
}

// The reply code of a command carried out normally.
std::uint32_t SuccessCode(std::uint32_t command)
{
    // Any command without a case, including one of no family, maps to ReplyUnknownCommand, and
    // CarryOut's default branch returns that for it.
    switch (command) {
    case CmdEraseBoot:
    case CmdEraseApplication: return ReplyBlockErasedMoreToGo;
    case CmdProgramBootLine:
    case CmdProgramApplicationLine: return ReplyLineFlashedOk;
    case CmdEnterBootMode: return ReplyEnteringBootMode;
    case CmdEnterApplicationMode: return ReplyEnteringApplicationMode;
    case CmdFinishUpgrade: return ReplyMainApplicationLoaded;
    case CmdTerminateAndVerify: return ReplyApplicationVerified;
    case CmdIdentify: return ReplyIdentification;
    case CmdIpConfig: return ReplyConfigurationAccepted;
    case CmdProdConfig: return ReplyProdConfigAccepted;
    case CmdEngineeringView: return ReplyMemoryInformation;
    case CmdEngineeringMemory: return ReplyBgaMemoryOk;
    case CmdWarmstart: return ReplyWarmstartScheduled;
    case CmdColdstart: return ReplyColdstartScheduled;
    case CmdResetIp: return ReplyIpResetScheduled;
    case CmdFlashBank: return ReplyFlashBankAlternated;
    case CmdEncryptionSet:
    case CmdEncryptionAlt: return ReplyEncryptionEffected;
    default: return ReplyUnknownCommand;
    }
}

// Whether a node answering `code` has carried the command out. Erasing and verifying have two
// codes of success each (more blocks to go or the last; application or boot verified).
bool IsSuccessCode(std::uint32_t command, std::uint32_t code)
{
    // Example: an erase command answered with ReplyAllBlocksErased counts as success here, and
    // ReplyBlockErasedMoreToGo counts through SuccessCode below.
    if ((command == CmdEraseBoot || command == CmdEraseApplication) && code == ReplyAllBlocksErased)
        return true;
    if (command == CmdTerminateAndVerify && code == ReplyBootVerified)
        return true;
    return code == SuccessCode(command);
}

// Strict needs an exact match, Lenient also takes a requested code of 0, and Off takes any code;
// the trailing return covers a value outside the enum.
bool HardwareCodeAccepted(HardwareCodeCheck check, std::uint32_t requested, std::uint32_t own)
{
    switch (check) {
    case HardwareCodeCheck::Strict: return requested == own;
    case HardwareCodeCheck::Lenient: return requested == own || requested == 0;
    case HardwareCodeCheck::Off: return true;
    }
    return true;
}

// Unlike HardwareCodeAccepted, this ignores node.hardwareCodeCheck: without a filter, or for an
// all-scope request, the node answers; otherwise the requested code must be 0 or the node's own.
bool IdentifyAnswered(const SimNode &node, const std::uint8_t *request)
{
    if (!node.identifyFilter || LoadBE32(request + IdentifyScopeOffset) == IdentifyScopeAll)
        return true;
    const std::uint32_t requested = LoadBE32(request + HardwareCodeOffset);
    return requested == 0 || requested == node.record.HardwareCodeWire();
}

// Bytes are taken in wire order, the first byte becoming the first octet.
Ipv4Address AddressAt(const std::uint8_t *bytes)
{
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// The fault that applies to a reply for `target`, or null. Using it counts one reply.
Fault *TakeFault(SimNode &node, std::uint32_t target, std::uint32_t fallback)
{
    // The target key is tried before the fallback, so a fault set for one command wins over one
    // set for all TCP requests. The count is decremented only while positive; Active() alone
    // decides whether the fault applies. The returned pointer refers into node.faults.
    for (std::uint32_t key : {target, fallback}) {
        auto it = node.faults.find(key);
        if (it != node.faults.end() && it->second.Active()) {
            if (it->second.remaining > 0)
                --it->second.remaining;
            return &it->second;
        }
    }
    return nullptr;
}

// Ticks are stored as four little-endian bytes, and only the newest RecentIdentifyTickDepth are
// kept; ApplyEncryptionRequest reads them back with LoadLE32.
void RememberIdentifyTick(SimNode &node, std::uint32_t tick)
{
    std::array<std::uint8_t, 4> bytes{};
    StoreLE32(tick, bytes.data());
    node.recentIdentifyTicks.push_back(bytes);
    while (node.recentIdentifyTicks.size() > RecentIdentifyTickDepth)
        node.recentIdentifyTicks.pop_front();
}

// A fault description is appended to the note after a comma: note "bad-length" with fault
// "noreply" is logged as "bad-length,noreply". requestCount counts every call, including entries
// later trimmed from the log.
void Log(SimNode &node, bool tcp, const std::uint8_t *bytes, std::size_t count, const Response &response,
         std::string note)
{
    // A full log gives its oldest entry's storage to the newest: a node that takes line
    // after line does not allocate for each one.
    RequestLogEntry entry;
    if (node.requests.size() >= RequestLogDepth) {
        entry = std::move(node.requests.front());
        node.requests.pop_front();
    }
    entry.tcp = tcp;
    entry.command = response.command;
    entry.length = count;
    entry.replyCode = response.replyCode;
    if (!response.fault.empty())
        note = note.empty() ? response.fault : note + "," + response.fault;
    entry.note = std::move(note);
    // Example: a 4000-byte request is logged with length 4000 but only its first 2048 bytes.
    entry.bytes.assign(bytes, bytes + std::min(count, RequestLogBytes));
    node.requests.push_back(std::move(entry));
    while (node.requests.size() > RequestLogDepth)
        node.requests.pop_front();
    ++node.requestCount;
}

// Carries out an accepted request and returns the reply code.
std::uint32_t CarryOut(SimNode &node, std::uint32_t command, const std::uint8_t *bytes, std::size_t count,
                       Response &response)
{
    // Runs only for a request that passed CheckRequest, so the fixed body offsets read below lie
    // within its length. Encryption and the memory test return their own codes, which may be
    // refusals.
    switch (command) {
    case CmdIpConfig:
        response.addressChanged = ApplyIpConfiguration(node, bytes);
        return ReplyConfigurationAccepted;
    case CmdProdConfig: {
        MacAddress mac{};
        // The new MAC is read from the request body and written into the node record, which later
        // identify replies copy.
        std::memcpy(mac.data(), bytes + ProdConfigMacOffset, mac.size());
        node.record.SetMac(mac);
        return ReplyProdConfigAccepted;
    }
    case CmdWarmstart:
    case CmdColdstart:
        // A restart reports the node's pause to the caller and drops any upgrade in progress
        // through ForgetUpgrade.
        response.restartSeconds = node.restartSeconds;
        ForgetUpgrade(node);
        return SuccessCode(command);
    case CmdResetIp:
        response.addressChanged = ResetIpConfiguration(node);
        return ReplyIpResetScheduled;
    case CmdEncryptionSet:
    case CmdEncryptionAlt:
        return ApplyEncryptionRequest(node, bytes, count);
    case CmdEngineeringMemory:
        return MemoryTest(node);
    default:
        if (IsFlashDialogueCommand(command))
            return HandleFlashCommand(node, command, bytes, response);
        return SuccessCode(command);
    }
}

} // namespace

// The line commands are checked first; the other flash commands share FlashLength through their
// family's marker. Any other unlisted command gives 0, which no request holding a full header can
// match, so CheckRequest refuses it for length.
std::size_t RequestLengthOf(std::uint32_t command)
{
    if (command == CmdProgramBootLine || command == CmdProgramApplicationLine)
        return FlashLineLength;
    switch (command) {
    case CmdIdentify: return IdentifyRequestLength;
    case CmdIpConfig: return IpConfigLength;
    case CmdProdConfig: return ProdConfigLength;
    case CmdEngineeringView:
    case CmdEngineeringMemory: return EngineeringRequestLength;
    case CmdEncryptionSet:
    case CmdEncryptionAlt: return EncryptionLength;
    default: break;
    }
    const MessageFamily *family = FamilyOfCommand(command);
    return family != nullptr && family->marker == FlashMarker ? FlashLength : 0;
}

// A request shorter than the header leaves command and family empty, which means no reply at all.
// An unknown command takes its family from the marker and is refused with ReplyUnknownCommand.
// Otherwise the first failing check sets the code and hides later ones: a request of wrong length
// with a bad checksum is refused for length only.
RequestCheck CheckRequest(const SimNode &node, const std::uint8_t *bytes, std::size_t count)
{
    RequestCheck check;
    if (count < HeaderLength)
        return check;
    const std::uint32_t command = LoadBE32(bytes + CommandOffset);
    check.command = command;
    check.family = FamilyOfCommand(command);
    if (check.family == nullptr) {
        check.family = FamilyOfMarker(LoadBE32(bytes + MarkerOffset));
        check.code = ReplyUnknownCommand;
        return check;
    }
    // Both the received byte count and the length field in the header must equal the command's
    // fixed length.
    if (count != RequestLengthOf(command) || LoadBE32(bytes + LengthOffset) != count)
        check.code = ReplyIncorrectLength;
    else if (LoadBE32(bytes + MarkerOffset) != check.family->marker)
        check.code = ReplyIncorrectMarker;
    else if (!ChecksumMatches(bytes, count))
        check.code = ReplyChecksumFailure;
    else if (command == CmdIdentify ? !IdentifyAnswered(node, bytes)
                                    : !HardwareCodeAccepted(node.hardwareCodeCheck,
                                                            LoadBE32(bytes + HardwareCodeOffset),
                                                            node.record.HardwareCodeWire()))
        check.code = ReplyIncorrectHardwareCode;
    return check;
}

// The body is copied from the node record, from the MAC offset to the record's end; a long reply
// only makes the buffer longer and leaves the rest zero. claimIp changes the address in the reply,
// not in the record.
std::vector<std::uint8_t> BuildIdentifyReply(const SimNode &node, std::uint32_t tick, std::uint32_t replyCode)
{
    const std::size_t length = node.longReply ? IdentifyLongReplyLength : IdentifyReplyLength;
    std::vector<std::uint8_t> reply(length);
    BuildHeader(reply.data(), CmdIdentify, length, IdentifyMarker, tick, node.record.HardwareCodeWire());
    StoreBE32(replyCode, reply.data() + ReplyCodeOffset);
    std::memcpy(reply.data() + RecordMacOffset, node.record.Bytes().data() + RecordMacOffset,
                NodeRecordLength - RecordMacOffset);
    if (node.claimIp)
        std::memcpy(reply.data() + RecordIpOffset, node.claimIp->data(), node.claimIp->size());
    // The age bytes are the program's own; a node sends them as zero.
    reply[RecordAgeOffset] = 0;
    reply[RecordAgeOffset + 1] = 0;
    // Sealing comes last so the checksum covers the claimed address and the zeroed age bytes.
    SealMessage(reply.data(), length);
    return reply;
}

std::vector<std::uint8_t> BuildReply(const MessageFamily &family, std::uint32_t command,
                                     std::uint32_t hardwareCode, std::uint32_t replyCode, std::uint32_t tick)
{
    // The length comes from the family, so every command of a family replies with the same size;
    // the body stays zero.
    std::vector<std::uint8_t> reply(family.replyLength);
    BuildHeader(reply.data(), command, reply.size(), family.marker, tick, hardwareCode);
    StoreBE32(replyCode, reply.data() + ReplyCodeOffset);
    SealMessage(reply.data(), reply.size());
    return reply;
}

// A reply shorter than the header is left as it is.
void SpoilReply(const Fault &fault, std::vector<std::uint8_t> &reply)
{
    if (reply.size() < HeaderLength)
        return;
    switch (fault.kind) {
    case FaultKind::BadChecksum:
        // The sealed checksum is raised by one (wrapping at 2^32) and not resealed, so only the
        // checksum is wrong.
        StoreBE32(LoadBE32(reply.data() + ChecksumOffset) + 1, reply.data() + ChecksumOffset);
        break;
    case FaultKind::BadMarker:
        // The marker is inverted, then the message is resealed, so the checksum still matches and
        // only the marker is wrong.
        StoreBE32(~LoadBE32(reply.data() + MarkerOffset), reply.data() + MarkerOffset);
        SealMessage(reply.data(), reply.size());
        break;
    case FaultKind::WrongLength:
        // Truncates or zero-pads to fault.length but leaves the length field, then recomputes the
        // checksum over the bytes from the marker on into the first four bytes, so the checksum
        // matches while the length field disagrees. A result shorter than MarkerOffset gets no new
        // checksum.
        reply.resize(fault.length, 0);
        if (reply.size() >= MarkerOffset)
            StoreBE32(Checksum(reply.data() + MarkerOffset, reply.size() - MarkerOffset), reply.data());
        break;
    case FaultKind::WrongLengthField:
        StoreBE32(static_cast<std::uint32_t>(fault.length), reply.data() + LengthOffset);
        // Resealed so the lying length field is the only error.
        SealMessage(reply.data(), reply.size());
        break;
    case FaultKind::DoubleReply: {
        const std::size_t size = reply.size();
        // Two identical sealed copies go out back to back in one buffer.
        reply.resize(2 * size);
        std::copy_n(reply.begin(), size, reply.begin() + static_cast<long>(size));
        break;
    }
    case FaultKind::None:
    case FaultKind::NoReply:
    case FaultKind::CloseConnection:
        break;
    }
}

namespace {

// The reply as it goes out: the fault (if any) applied to it, the request logged. A fault
// that sends nothing (no reply; closing, which has nothing to close on UDP) empties it.
Response Answer(SimNode &node, bool tcp, const std::uint8_t *bytes, std::size_t count, Response response,
                const Fault *fault, std::uint32_t code, std::vector<std::uint8_t> reply)
{
    // The fault's delay is added to any delay already set on the response.
    if (fault != nullptr) {
        response.fault = DescribeFault(*fault);
        response.delayMs += fault->delayMs;
        if (fault->kind == FaultKind::NoReply || fault->kind == FaultKind::CloseConnection)
            reply.clear();
        else
            SpoilReply(*fault, reply);
    }
    // replyCode stays empty when nothing is sent, so a logged NoReply shows no code.
    if (!reply.empty())
        response.replyCode = code;
    response.bytes = std::move(reply);
    Log(node, tcp, bytes, count, response, "");
    return response;
}

} // namespace

// A request with no family is logged and answered with an empty response: "too-short" when not
// even a command could be read.
Response HandleTcpRequest(SimNode &node, const std::uint8_t *bytes, std::size_t count, std::uint32_t tick)
{
    Response response;
    const RequestCheck check = CheckRequest(node, bytes, count);
    response.command = check.command;
    if (check.family == nullptr) {
        Log(node, true, bytes, count, response, check.command ? "unknown-family" : "too-short");
        return response;
    }
    const std::uint32_t command = *check.command;
    // The fault is taken only once the request has a family, so an unanswerable request does not
    // use up a fault's count.
    Fault *fault = TakeFault(node, command, FaultTargetAllTcp);
    // Closing ends the request before anything is carried out or built.
    if (fault != nullptr && fault->kind == FaultKind::CloseConnection) {
        response.closeConnection = true;
        response.fault = DescribeFault(*fault);
        Log(node, true, bytes, count, response, "");
        return response;
    }

    // A reply code a fault forces (has one), and which.
    const bool hasForced = fault != nullptr && fault->replyCode.has_value();
    const std::uint32_t forced = hasForced ? fault->replyCode.value() : 0;
    std::uint32_t code = check.code;
    // The node acts only when the request passed its checks and any forced code is a success code
    // for the command; forcing a code that is not a success code, such as a refusal, leaves the
    // node unchanged.
    const bool carriedOut = code == 0 && !(hasForced && !IsSuccessCode(command, forced));
    if (carriedOut)
        code = CarryOut(node, command, bytes, count, response);
    // A forced code replaces even the code CarryOut returned, so a carried-out command can be
    // reported with a different code.
    if (hasForced)
        code = forced;
    // A line not flashed but answered with "try again" is noted for the node through
    // NoteLineRepeatAsked.
    if (!carriedOut && IsLineCommand(command) && code == ReplyLineTryAgain)
        NoteLineRepeatAsked(node, command);

    std::vector<std::uint8_t> reply;
    if (command == CmdIdentify) {
        reply = BuildIdentifyReply(node, tick, code);
        // Identify over TCP also records its tick, so a later encryption request keyed from this
        // reply can be deciphered.
        RememberIdentifyTick(node, tick);
    } else {
        reply = BuildReply(*check.family, command, node.record.HardwareCodeWire(), code, tick);
        // A full-length engineering reply gets the address asked for and the memory there. A
        // request too short to hold an address gets 0xFF throughout the memory area. Either way
        // the message is resealed, since its body changed after BuildReply sealed it.
        if (check.family->marker == EngineeringMarker && reply.size() == EngineeringReplyLength) {
            // A memory view answers with the address asked for and the flash there.
            if (count >= EngineeringAddressOffset + 4) {
                std::memcpy(reply.data() + EngineeringAddressOffset, bytes + EngineeringAddressOffset, 4);
                const std::vector<std::uint8_t> memory =
                    MemoryView(node, LoadBE32(bytes + EngineeringAddressOffset));
                std::copy(memory.begin(), memory.end(), reply.begin() + EngineeringMemoryOffset);
            } else {
                std::memset(reply.data() + EngineeringMemoryOffset, 0xFF, EngineeringMemoryLength);
            }
            SealMessage(reply.data(), reply.size());
        }
    }

    return Answer(node, true, bytes, count, std::move(response), fault, code, std::move(reply));
}

// Checks length, marker, checksum, command and identify filter in that order; the first failure is
// logged under its name and nothing is sent. The node's hardware-code check setting plays no part
// here.
Response HandleIdentifyDatagram(SimNode &node, const std::uint8_t *bytes, std::size_t count, std::uint32_t tick)
{
    Response response;
    if (count >= HeaderLength)
        response.command = LoadBE32(bytes + CommandOffset);
    const char *refusal = nullptr;
    if (count != IdentifyRequestLength || LoadBE32(bytes + LengthOffset) != count)
        refusal = "bad-length";
    else if (LoadBE32(bytes + MarkerOffset) != IdentifyMarker)
        refusal = "bad-marker";
    else if (!ChecksumMatches(bytes, count))
        refusal = "bad-checksum";
    else if (*response.command != CmdIdentify)
        refusal = "not-identify";
    else if (!IdentifyAnswered(node, bytes))
        refusal = "other-hardware-code";
    if (refusal != nullptr) {
        Log(node, false, bytes, count, response, refusal);
        return response;
    }

    // Only faults keyed FaultTargetIdentify apply, so the key is given as both target and
    // fallback. A forced code replaces ReplyIdentification, and no node state needs to be kept
    // from changing.
    Fault *fault = TakeFault(node, FaultTargetIdentify, FaultTargetIdentify);
    const std::uint32_t code = fault != nullptr && fault->replyCode ? *fault->replyCode : ReplyIdentification;
    std::vector<std::uint8_t> reply = BuildIdentifyReply(node, tick, code);
    RememberIdentifyTick(node, tick);
    return Answer(node, false, bytes, count, std::move(response), fault, code, std::move(reply));
}

// The response carries no reply code or bytes, so the log entry shows that nothing was sent.
void RecordIgnoredRequest(SimNode &node, bool tcp, const std::uint8_t *bytes, std::size_t count,
                          const std::string &note)
{
    Response response;
    if (count >= HeaderLength)
        response.command = LoadBE32(bytes + CommandOffset);
    Log(node, tcp, bytes, count, response, note);
}

// Address, mask, primary host and gateway are always overwritten, even with zeros. The network
// name ends at the first NUL within its 16 bytes; a field with no NUL is kept whole.
bool ApplyIpConfiguration(SimNode &node, const std::uint8_t *request)
{
    NodeRecord &r = node.record;
    const Ipv4Address oldIp = r.Ip();
    r.SetIp(AddressAt(request + ConfigNodeIpOffset));
    r.SetMask(AddressAt(request + ConfigMaskOffset));
    r.SetPrimaryHost(AddressAt(request + ConfigPrimaryHostOffset));
    r.SetGateway(AddressAt(request + ConfigGatewayOffset));
    // Port 0 is no port: the node keeps the one it has.
    if (const std::uint16_t port = LoadBE16(request + ConfigPortOffset); port != 0)
        r.SetPortWire(port);
    const auto *name = reinterpret_cast<const char *>(request + ConfigNetworkNameOffset);
    const auto *nul = static_cast<const char *>(std::memchr(name, 0, ConfigNetworkNameLength));
    r.SetNetworkName(std::string_view(name, nul != nullptr ? static_cast<std::size_t>(nul - name)
                                                           : ConfigNetworkNameLength));
    // The tagged words change the node only when they carry their tag; an untagged word
    // (zero in a request that does not set it) leaves the node's value as it was.
    const std::uint32_t remote = LoadBE32(request + ConfigRemoteConnectionOffset);
    if (TaggedValue(remote, RemoteConnectionTag))
        r.SetRemoteConnectionWord(remote);
    const std::uint32_t options = LoadBE32(request + ConfigOptionWordOffset);
    if (TaggedValue(options, OptionFlagsTag))
        r.SetOptionWord(options);
    const std::uint32_t secondary = LoadBE32(request + ConfigSecondaryHostWordOffset);
    if (TaggedValue(secondary, SecondaryHostTag)) {
        r.SetSecondaryHostWord(secondary);
        r.SetSecondaryHostAddress(AddressAt(request + ConfigSecondaryHostOffset));
    }
    // Only the IP address is compared: a change of mask or gateway alone does not ask the caller
    // to rebind.
    return r.Ip() != oldIp;
}

// Clears the addresses and the secondary host; port, network name, remote connection and option
// words stay. Returns false when the address was already zero.
bool ResetIpConfiguration(SimNode &node)
{
    NodeRecord &r = node.record;
    const Ipv4Address oldIp = r.Ip();
    r.SetIp({});
    r.SetMask({});
    r.SetGateway({});
    r.SetPrimaryHost({});
    r.SetSecondaryHostWord(0);
    r.SetSecondaryHostAddress({});
    return r.Ip() != oldIp;
}

std::uint32_t ApplyEncryptionRequest(SimNode &node, const std::uint8_t *request, std::size_t count)
{
    // The program keys the request with data of the identify reply it accepted last, so the
    // node keys it with its own description and tries the ticks of its recent replies.
    NodeKeyIdentity identity;
    // The description is built with tick 0; the candidate ticks are passed separately, oldest
    // first, as the queue holds them.
    const std::vector<std::uint8_t> description = BuildIdentifyReply(node, 0);
    NodeKeyIdentityFromReply(description, identity);
    std::vector<std::uint32_t> ticks;
    for (const auto &tick : node.recentIdentifyTicks)
        ticks.push_back(LoadLE32(tick.data()));
    const NodeEncryptionOutcome outcome =
        DecipherEncryptionRequest(std::span<const std::uint8_t>(request, count), identity, ticks);
    // A refused request leaves keys and record untouched.
    if (outcome.replyCode != ReplyEncryptionEffected)
        return outcome.replyCode;
    // A removal takes the key away; the key the user typed with it is not compared.
    node.trafficKey = outcome.command == CmdEncryptionSet ? outcome.key : std::array<std::uint8_t, 32>{};
    node.receivedKey = outcome.key;
    node.record.SetKeySizeCode(outcome.keySizeCode);
    return ReplyEncryptionEffected;
}

// A value outside the enum falls through to "none".
const char *FaultName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::NoReply: return "noreply";
    case FaultKind::BadChecksum: return "checksum";
    case FaultKind::BadMarker: return "marker";
    case FaultKind::WrongLength: return "length";
    case FaultKind::WrongLengthField: return "lengthfield";
    case FaultKind::DoubleReply: return "double";
    case FaultKind::CloseConnection: return "close";
    }
    return "none";
}

// The kind is named when it is not None, or when nothing else would be written, so a bare None
// fault reads "none" and a delay-only fault reads "delay 200". A negative count is left out.
std::string DescribeFault(const Fault &fault)
{
    std::string text;
    auto add = [&text](const std::string &part) { text += text.empty() ? part : " " + part; };
    if (fault.kind != FaultKind::None || (fault.delayMs == 0 && !fault.replyCode))
        add(FaultName(fault.kind));
    // The length follows the kind's name directly, as in "length 415".
    if (fault.kind == FaultKind::WrongLength || fault.kind == FaultKind::WrongLengthField)
        text += ' ' + std::to_string(fault.length);
    if (fault.delayMs != 0)
        add("delay " + std::to_string(fault.delayMs));
    if (fault.replyCode)
        add("code " + std::to_string(*fault.replyCode));
    if (fault.remaining >= 0)
        add("times " + std::to_string(fault.remaining));
    return text;
}

} // namespace tarnlink::nodesim
