// The simulated node's protocol logic, without sockets: request checks, replies of every
// family, state changes, faults, and the text interface that steers it.
#include "discovery/wire/identify.h"
#include "nodesim/node_config.h"
#include "nodesim/node_protocol.h"
#include "transport/wire/message_header.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

using namespace tarnlink;
using namespace tarnlink::nodesim;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every handler call gets this tick, and replies carry it little-endian at offset 16, so its bytes
// show up there as 04 03 02 01. The identify test checks exactly that in recentIdentifyTicks.
constexpr std::uint32_t Tick = 0x01020304;

// Only the header is filled in and the body stays zero; 777 goes into the tick slot of the header.
// The message is sealed last, so a caller that changes any byte afterwards must seal it again, or
// the node refuses it on the checksum.
Bytes Request(std::uint32_t command, std::size_t length, std::uint32_t marker, std::uint32_t hardwareCode = 0)
{
    Bytes r(length);
    BuildHeader(r.data(), command, length, marker, 777, hardwareCode);
    SealMessage(r.data(), length);
    return r;
}

// A configuration request laid out with literal offsets.
Bytes ConfigRequest()
{
    // 336 bytes is the request length of the configuration family, and its reply has the same
    // length. The port sits big-endian at 48, so 0x0FA1 gives 4001.
    Bytes r(336);
    BuildHeader(r.data(), 5, r.size(), 0xCD4391AC, 777, 0);
    const std::uint8_t body[] = {10, 99, 0, 50,     // 32 node IP
                                 255, 255, 0, 0,    // 36 mask
                                 10, 99, 0, 200,    // 40 primary host
                                 10, 99, 0, 254,    // 44 gateway
                                 0x0F, 0xA1};       // 48 port 4001
    std::memcpy(r.data() + 32, body, sizeof body);
    // The name slot runs from 50 to 65. Only six bytes are written and the rest of the slot keeps
    // the vector's zeros, which end the name.
    std::memcpy(r.data() + 50, "Hall 7", 6);
    // Each tagged word carries its tag in the high half and its value in the low half. For
    // example, 0x012C is 300, and a zero low half under the secondary-host tag marks the host as
    // present. That is the same word, 0x23760000, that a host2 line gives.
    const std::uint8_t words[] = {0xF0, 0x71, 0x01, 0x2C,  // 66 remote connection 300
                                  0x92, 0x3D, 0x00, 0x01,  // 70 DHCP on
                                  0x23, 0x76, 0x00, 0x00,  // 74 secondary host present
                                  10, 99, 0, 201};         // 78 secondary host
    std::memcpy(r.data() + 66, words, sizeof words);
    // Sealing comes after both copies, so the checksum covers the finished body.
    SealMessage(r.data(), r.size());
    return r;
}

// Replies from this node carry hardware code 1001 at offset 20, and ExpectReplyHeader checks that
// field against 1001.
SimNode TestNode()
{
    // Lenient, as the strictness table shows, accepts the node's own code and 0 and refuses any
    // other code with 7.
    SimNode node = DefaultNode(0);
    node.record.SetIp({10, 99, 0, 7});
    node.record.SetHardwareCodeWire(1001);
    // Most requests here carry hardware code 0; the check of the code has tests of its own.
    node.hardwareCodeCheck = HardwareCodeCheck::Lenient;
    return node;
}

// There is no bounds check: at + n must not pass the end of b, which is why callers assert the
// reply size first.
Bytes Slice(const Bytes &b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// The header every reply must carry.
void ExpectReplyHeader(const Bytes &reply, std::size_t length, std::uint32_t marker, std::uint32_t command,
                       std::uint32_t code, std::uint32_t hardwareCode)
{
    // ASSERT ends only this helper and not the calling test. Checking the size first keeps the
    // fixed-offset reads below inside the reply.
    ASSERT_EQ(reply.size(), length);
    EXPECT_EQ(LoadBE32(reply.data() + 4), marker);
    EXPECT_EQ(LoadBE32(reply.data() + 8), length);
    // The tick is the one little-endian field of the header; every other field is read big-endian.
    EXPECT_EQ(LoadLE32(reply.data() + 16), Tick);
    EXPECT_EQ(LoadBE32(reply.data() + 20), hardwareCode);
    EXPECT_EQ(LoadBE32(reply.data() + 24), command);
    EXPECT_EQ(LoadBE32(reply.data() + 28), code);
    EXPECT_TRUE(ChecksumMatches(reply.data(), reply.size()));
}

// An encryption request built the way the program builds it, with the block cipher taken
// straight from OpenSSL: the request key from the node's identify reply and the tick T,
// scrambled; the key block enciphered in cipher-feedback mode from an initial value.
Bytes EncryptionRequestFor(const Bytes &identifyReply, std::uint32_t command, std::uint32_t keyBits,
                           const Bytes &key, std::uint32_t tick)
{
    // The scramble makes n passes. In each pass j walks every byte while p steps by 7 modulo n,
    // and p moves before its first use, so j = 0 pairs with p = 7. Since 7 and 32 share no factor,
    // p reaches every position. Bytes change in place, so later steps see earlier results, and the
    // order of the steps is part of the result.
    auto scramble = [](std::uint8_t *b, std::size_t n) {
        for (std::size_t pass = 0; pass < n; ++pass)
            for (std::size_t j = 0, p = 0; j < n; ++j) {
                p = (p + 7) % n;
                b[j] = static_cast<std::uint8_t>(b[j] ^ static_cast<std::uint8_t>(b[p] + 1));
            }
    };
    Bytes requestKey;
    // Seven 4-byte slices make up the first 28 bytes of the key. Offset 16 is the reply's tick, so
    // a reply that carries another tick gives another key. The stale case in the encryption test
    // relies on that.
    for (std::size_t at : {16, 180, 38, 176, 50, 34, 46})
        requestKey.insert(requestKey.end(), identifyReply.begin() + static_cast<long>(at),
                          identifyReply.begin() + static_cast<long>(at) + 4);
    requestKey.resize(32);
    // After the resize, bytes 28 to 31 are zero until the request's tick is stored there
    // little-endian.
    StoreLE32(tick, requestKey.data() + 28);
    scramble(requestKey.data(), 32);

    // The block holds 56 bytes: the initial value in 0 to 15, the key in 16 to 47, the tick at 48
    // and the key bits big-endian at 52. A key shorter than 32 bytes leaves zeros behind it. A key
    // longer than 32 bytes would not fit the block.
    Bytes block(56, 0);
    for (std::size_t i = 0; i < 16; ++i)
        block[i] = static_cast<std::uint8_t>(0x30 + i); // initial value
    std::copy(key.begin(), key.end(), block.begin() + 16);
    StoreLE32(tick, block.data() + 48);
    StoreBE32(keyBits, block.data() + 52);

    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    // AES-256 in ECB mode without padding serves only as the raw block function. The feedback
    // chaining is built by hand below.
    EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, requestKey.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(context, 0);
    std::uint8_t feedback[16];
    // Feedback starts as the initial value. The initial value is enciphered along with the rest,
    // since byte 0 onward is XORed.
    std::copy_n(block.begin(), 16, feedback);
    // Every 16 bytes the feedback is enciphered in place to give the next keystream block. Each
    // cipher byte then replaces its feedback byte, so block k+1 depends on the ciphertext of block
    // k. With 56 bytes there are three full blocks, and the fourth uses only 8 bytes of keystream.
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (i % 16 == 0) {
            int produced = 0;
            EVP_EncryptUpdate(context, feedback, &produced, feedback, 16);
        }
        block[i] ^= feedback[i % 16];
        feedback[i % 16] = block[i];
    }
    EVP_CIPHER_CTX_free(context);

    // In the 224-byte request, tick+1 sits at 32, the enciphered block at 36 to 91 and tick+2 at
    // 92; everything else stays zero. Hardware code 1001 matches TestNode.
    Bytes request(224);
    BuildHeader(request.data(), command, request.size(), 0x5913F105, tick, 1001);
    StoreLE32(tick + 1, request.data() + 32);
    std::copy(block.begin(), block.end(), request.begin() + 36);
    StoreLE32(tick + 2, request.data() + 92);
    SealMessage(request.data(), request.size());
    return request;
}

} // namespace

TEST(NodesimProtocol, ConfigurationChangesTheNextIdentifyReply)
{
    SimNode node = TestNode();
    const Bytes request = ConfigRequest();
    // The node is changed in place through the reference, and that is what the identify reply
    // below reads.
    const Response response = HandleTcpRequest(node, request.data(), request.size(), Tick);
    ExpectReplyHeader(response.bytes, 336, 0xCD4391AC, 5, 19, 1001);
    EXPECT_TRUE(response.addressChanged);

    const Bytes reply = BuildIdentifyReply(node, Tick);
    ExpectReplyHeader(reply, 416, 0xAB9913DE, 4, 18, 1001);
    // The reply lists the gateway before the primary host, while the request gives the primary
    // host first at 40 and the gateway at 44.
    EXPECT_EQ(Slice(reply, 38, 16), (Bytes{10, 99, 0, 50, 255, 255, 0, 0, 10, 99, 0, 254, 10, 99, 0, 200}));
    EXPECT_EQ(Slice(reply, 152, 2), (Bytes{0x0F, 0xA1}));
    EXPECT_EQ(Slice(reply, 118, 8), (Bytes{'H', 'a', 'l', 'l', ' ', '7', 0, 0}));
    // The four words and the secondary host come back in the same order and with the same values
    // as offsets 66 to 81 of the request.
    EXPECT_EQ(Slice(reply, 400, 16),
              (Bytes{0xF0, 0x71, 0x01, 0x2C, 0x92, 0x3D, 0x00, 0x01, 0x23, 0x76, 0, 0, 10, 99, 0, 201}));
    // The MAC and the texts are the node's own and stay.
    EXPECT_EQ(Slice(reply, 32, 6), (Bytes{0x02, 0x54, 0x4C, 0, 0, 1}));
    EXPECT_EQ(Slice(reply, 332, 5), (Bytes{'U', 'n', 'i', 't', 0}));

    // The same address again is no address change.
    const Response again = HandleTcpRequest(node, request.data(), request.size(), Tick);
    EXPECT_FALSE(again.addressChanged);
}

TEST(NodesimProtocol, ConfigurationWithoutTagsOrPortKeepsThoseValues)
{
    // The shape of a DHCP request: every address zero, no secondary-host tag, port 0.
    SimNode node = TestNode();
    // A tag with value 0 plus an address sets a present secondary host. The request below has no
    // tag at 74, so this host must survive.
    node.record.SetSecondaryHostWord(TaggedWord(SecondaryHostTag, 0));
    node.record.SetSecondaryHostAddress({10, 99, 0, 2});
    node.record.SetRemoteConnectionWord(TaggedWord(RemoteConnectionTag, 600));
    Bytes request(336);
    BuildHeader(request.data(), 5, 336, 0xCD4391AC, 1, 0);
    // Only the option word is set, so its value, 0x923D0001, is the one field the request carries
    // besides the header.
    StoreBE32(0x923D0001, request.data() + 70);
    SealMessage(request.data(), 336);

    const Response response = HandleTcpRequest(node, request.data(), request.size(), Tick);
    EXPECT_EQ(response.replyCode, std::optional<std::uint32_t>(19));
    EXPECT_TRUE(response.addressChanged);
    // The zero address and the empty name are written as given, unlike the tagged words and the
    // port.
    EXPECT_EQ(node.record.Ip(), Ipv4Address{});
    EXPECT_EQ(node.record.NetworkName(), "");
    // 3001 is the node's port before the request, and a port of 0 leaves it unchanged.
    EXPECT_EQ(node.record.PortWire(), 3001);
    EXPECT_EQ(node.record.OptionWord(), 0x923D0001u);
    // 0xF0710258 is the tag 0xF071 with 600 (0x258) from the word set above, untouched because the
    // request's word at 66 has no tag.
    EXPECT_EQ(node.record.RemoteConnectionWord(), 0xF0710258u);
    EXPECT_EQ(node.record.SecondaryHost(), std::optional<Ipv4Address>(Ipv4Address{10, 99, 0, 2}));
}

TEST(NodesimProtocol, NameOfSixteenBytesWithoutNulIsTakenWhole)
{
    SimNode node = TestNode();
    Bytes request = ConfigRequest();
    // Sixteen letters fill the whole slot up to 65, leaving no zero byte, and the name still reads
    // as all sixteen.
    std::memcpy(request.data() + 50, "ABCDEFGHIJKLMNOP", 16);
    // The name is changed after ConfigRequest has sealed, so the request is sealed again.
    SealMessage(request.data(), request.size());
    HandleTcpRequest(node, request.data(), request.size(), Tick);
    EXPECT_EQ(node.record.NetworkName(), "ABCDEFGHIJKLMNOP");
}

TEST(NodesimProtocol, EachCommandIsAnsweredInItsFamily)
{
    // Each row gives a command, its request length and marker, and the reply length and code that
    // node must answer with.
    struct Row {
        std::uint32_t command;
        std::size_t requestLength;
        std::uint32_t marker;
        std::size_t replyLength;
        std::uint32_t code;
    };
    // Memory views 7 and 15 take 64 bytes and answer 1060. By the memory-view slices, that is the
    // 32-byte header, a 4-byte address and 1024 bytes of memory.
    const Row rows[] = {
        {4, 416, 0xAB9913DE, 416, 18},   {5, 336, 0xCD4391AC, 336, 19},   {6, 296, 0x51AA7B32, 296, 20},
        {7, 64, 0x9F91DCC8, 1060, 21},   {15, 64, 0x9F91DCC8, 1060, 43},  {16, 64, 0xAB5E14C2, 64, 46},
        {17, 64, 0xAB5E14C2, 64, 47},    {18, 64, 0xAB5E14C2, 64, 48},    {21, 64, 0xAB5E14C2, 64, 53},
        // An encryption request whose key block does not decipher: "incorrect".
        {19, 224, 0x5913F105, 224, 52},  {20, 224, 0x5913F105, 224, 52},
        // Flash requests of a node running its application: it cannot erase it; a boot line
        // of zeros names no range.
        {8, 64, 0xAB5E14C2, 64, 32},     {3, 1080, 0xAB5E14C2, 64, 10},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        // A fresh node for each row keeps faults, restarts and the request log from carrying over
        // between commands.
        SimNode node = TestNode();
        const Bytes request = Request(row.command, row.requestLength, row.marker, 1001);
        const Response response = HandleTcpRequest(node, request.data(), request.size(), Tick);
        ExpectReplyHeader(response.bytes, row.replyLength, row.marker, row.command, row.code, 1001);
        EXPECT_EQ(response.delayMs, 0u);
        EXPECT_FALSE(response.closeConnection);
        // Only 16 and 17 schedule a restart. The 3 seconds is the node's default restartSeconds,
        // and the next test shows the value follows that field.
        EXPECT_EQ(response.restartSeconds, (row.command == 16 || row.command == 17) ? 3u : 0u);
        // The log keeps the raw request bytes next to the code it was answered with.
        ASSERT_EQ(node.requests.size(), 1u);
        EXPECT_EQ(node.requests.back().bytes, request);
        EXPECT_EQ(node.requests.back().replyCode, std::optional<std::uint32_t>(row.code));
    }
}

TEST(NodesimProtocol, CommandsChangeTheNodeAsANodeWould)
{
    SimNode node = TestNode();
    node.restartSeconds = 9;
    // The secondary host is made present here so the reset below can be seen to remove it.
    node.record.SetSecondaryHostWord(TaggedWord(SecondaryHostTag, 0));

    Bytes prod = Request(6, 296, 0x51AA7B32);
    const std::uint8_t mac[] = {0x00, 0x11, 0x22, 0x0A, 0x1B, 0x2C};
    // Command 6 takes the MAC from the six bytes at 32, and the request must be resealed after the
    // copy.
    std::memcpy(prod.data() + 32, mac, 6);
    SealMessage(prod.data(), prod.size());
    HandleTcpRequest(node, prod.data(), prod.size(), Tick);
    EXPECT_EQ(node.record.Mac(), (MacAddress{0x00, 0x11, 0x22, 0x0A, 0x1B, 0x2C}));

    const Bytes cold = Request(17, 64, 0xAB5E14C2);
    // A restart command reports the node's own restartSeconds, here 9 rather than the default.
    EXPECT_EQ(HandleTcpRequest(node, cold.data(), cold.size(), Tick).restartSeconds, 9u);

    // The reset clears every address and the secondary host, and it puts the name back to the
    // node's default.
    const Bytes reset = Request(18, 64, 0xAB5E14C2);
    const Response response = HandleTcpRequest(node, reset.data(), reset.size(), Tick);
    EXPECT_TRUE(response.addressChanged);
    EXPECT_EQ(node.record.Ip(), Ipv4Address{});
    EXPECT_EQ(node.record.Mask(), Ipv4Address{});
    EXPECT_EQ(node.record.Gateway(), Ipv4Address{});
    EXPECT_EQ(node.record.PrimaryHost(), Ipv4Address{});
    EXPECT_FALSE(node.record.SecondaryHost().has_value());
    EXPECT_EQ(node.record.NetworkName(), "Node 1");

    // A memory view answers with the address asked for and erased memory.
    Bytes view = Request(7, 64, 0x9F91DCC8);
    // The asked address is echoed big-endian at 32, and the 1024 bytes after it are all 0xFF.
    StoreBE32(0xFFFFFC20, view.data() + 32);
    SealMessage(view.data(), view.size());
    const Response memory = HandleTcpRequest(node, view.data(), view.size(), Tick);
    EXPECT_EQ(Slice(memory.bytes, 32, 4), (Bytes{0xFF, 0xFF, 0xFC, 0x20}));
    EXPECT_EQ(Slice(memory.bytes, 36, 1024), Bytes(1024, 0xFF));
    EXPECT_TRUE(ChecksumMatches(memory.bytes.data(), memory.bytes.size()));
}

TEST(NodesimProtocol, BadRequestsAreRefusedWithTheirCodeInOrder)
{
    // Each row spoils the configuration request in one way and names the code it must be refused
    // with.
    struct Row {
        const char *what;
        std::function<void(Bytes &)> spoil;
        std::uint32_t code;
    };
    // The rows show the order of the checks: length first, then marker, checksum and hardware
    // code. When two things are wrong, the earlier check's code wins. For example, a short request
    // with a bad marker gets 4, not 5. Rows that do not reseal also carry a bad checksum, which
    // never outranks their first fault.
    const Row rows[] = {
        {"one byte short", [](Bytes &r) { r.pop_back(); }, 4},
        {"one byte long", [](Bytes &r) { r.push_back(0); }, 4},
        {"length field lies", [](Bytes &r) { StoreBE32(337, r.data() + 8); SealMessage(r.data(), r.size()); }, 4},
        {"short and bad marker", [](Bytes &r) { r.pop_back(); StoreBE32(1, r.data() + 4); }, 4},
        {"marker of another family", [](Bytes &r) { StoreBE32(0xAB9913DE, r.data() + 4); SealMessage(r.data(), r.size()); }, 5},
        {"bad marker and checksum", [](Bytes &r) { StoreBE32(0xAB9913DE, r.data() + 4); }, 5},
        {"checksum", [](Bytes &r) { r[100] ^= 0x40; }, 6},
        {"checksum and hardware code", [](Bytes &r) { StoreBE32(3000, r.data() + 20); }, 6},
        {"foreign hardware code", [](Bytes &r) { StoreBE32(3000, r.data() + 20); SealMessage(r.data(), r.size()); }, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SimNode node = TestNode();
        Bytes request = ConfigRequest();
        row.spoil(request);
        const Response response = HandleTcpRequest(node, request.data(), request.size(), Tick);
        // The refusal travels in the family of the command, and nothing is applied.
        ExpectReplyHeader(response.bytes, 336, 0xCD4391AC, 5, row.code, 1001);
        // The address stays the one TestNode set, which shows that a refused configuration is not
        // applied.
        EXPECT_EQ(node.record.Ip(), (Ipv4Address{10, 99, 0, 7}));
        EXPECT_FALSE(response.addressChanged);
    }
}

TEST(NodesimProtocol, HardwareCodeStrictness)
{
    struct Row { HardwareCodeCheck check; std::uint32_t requested; std::uint32_t code; };
    // Strict refuses code 0, which Lenient accepts. Off accepts even 99999, and any foreign code
    // is refused with 7.
    const Row rows[] = {
        {HardwareCodeCheck::Lenient, 1001, 46}, {HardwareCodeCheck::Lenient, 0, 46},
        {HardwareCodeCheck::Lenient, 1002, 7},  {HardwareCodeCheck::Strict, 1001, 46},
        {HardwareCodeCheck::Strict, 0, 7},      {HardwareCodeCheck::Off, 99999, 46},
    };
    for (const Row &row : rows) {
        SimNode node = TestNode();
        node.hardwareCodeCheck = row.check;
        const Bytes request = Request(16, 64, 0xAB5E14C2, row.requested);
        const Response response = HandleTcpRequest(node, request.data(), request.size(), Tick);
        EXPECT_EQ(response.replyCode, std::optional<std::uint32_t>(row.code)) << row.requested;
        // The restart comes only with the success code 46, so a refused command schedules nothing.
        EXPECT_EQ(response.restartSeconds, row.code == 46 ? 3u : 0u);
    }
}

TEST(NodesimProtocol, IdentifyDatagrams)
{
    SimNode node = TestNode();
    // The datagram reply is byte for byte what BuildIdentifyReply gives for the same node and
    // tick.
    const IdentifyRequest good = BuildIdentifyRequest(0, 5, 0);
    Response response = HandleIdentifyDatagram(node, good.data(), good.size(), Tick);
    ExpectReplyHeader(response.bytes, 416, 0xAB9913DE, 4, 18, 1001);
    EXPECT_EQ(response.bytes, BuildIdentifyReply(node, Tick));
    ASSERT_FALSE(node.recentIdentifyTicks.empty());
    // The node keeps the tick bytes as they stand in the reply, little-endian, for later key
    // checks.
    EXPECT_EQ(node.recentIdentifyTicks.back(), (std::array<std::uint8_t, 4>{4, 3, 2, 1}));

    // longReply makes the identify reply 672 bytes instead of 416.
    node.longReply = true;
    response = HandleIdentifyDatagram(node, good.data(), good.size(), Tick);
    ExpectReplyHeader(response.bytes, 672, 0xAB9913DE, 4, 18, 1001);

    // Anything but a well-formed identify request goes unanswered, and is logged.
    Bytes shortOne(good.begin(), good.end() - 1);
    Bytes badMarker(good.begin(), good.end());
    StoreBE32(0xCD4391AC, badMarker.data() + 4);
    SealMessage(badMarker.data(), badMarker.size());
    Bytes badSum(good.begin(), good.end());
    badSum[200] = 1;
    Bytes otherCommand(good.begin(), good.end());
    StoreBE32(5, otherCommand.data() + 24);
    SealMessage(otherCommand.data(), otherCommand.size());
    // Each malformed datagram still counts as a request and gets a log entry with a non-empty
    // note, though nothing is sent back.
    for (const Bytes *bad : {&shortOne, &badMarker, &badSum, &otherCommand}) {
        const std::uint64_t before = node.requestCount;
        EXPECT_TRUE(HandleIdentifyDatagram(node, bad->data(), bad->size(), Tick).bytes.empty());
        EXPECT_EQ(node.requestCount, before + 1);
        EXPECT_FALSE(node.requests.back().note.empty());
    }
}

TEST(NodesimProtocol, IdentifyFilterOnHardwareCode)
{
    struct Row { bool filter; std::uint32_t scope; std::uint32_t requested; bool answered; };
    // Without the filter, every code is answered. With the filter, only scope 0 with a foreign
    // code goes unanswered. Scope 1, code 0 and the node's own 1001 still get replies.
    const Row rows[] = {
        {false, 0, 3000, true}, {true, 0, 3000, false}, {true, 1, 3000, true},
        {true, 0, 0, true},     {true, 0, 1001, true},
    };
    for (const Row &row : rows) {
        SimNode node = TestNode();
        node.identifyFilter = row.filter;
        const IdentifyRequest request = BuildIdentifyRequest(row.scope, 1, row.requested);
        const Response udp = HandleIdentifyDatagram(node, request.data(), request.size(), Tick);
        EXPECT_EQ(!udp.bytes.empty(), row.answered) << row.filter << " " << row.scope << " " << row.requested;
        // Over TCP a filtered status request is refused with code 7 instead.
        const Response tcp = HandleTcpRequest(node, request.data(), request.size(), Tick);
        EXPECT_EQ(tcp.replyCode, std::optional<std::uint32_t>(row.answered ? 18 : 7));
    }
}

TEST(NodesimProtocol, FaultsSpoilExactlyOneThing)
{
    // The unfaulted reply of command 16 is the baseline that each faulted reply is compared with.
    SimNode plain = TestNode();
    const Bytes request = Request(16, 64, 0xAB5E14C2);
    const Bytes normal = HandleTcpRequest(plain, request.data(), request.size(), Tick).bytes;

    // Each call applies one fault to a fresh node. SplitWords and ApplyMisbehave return an empty
    // string on success.
    auto reply = [&](const char *fault) {
        SimNode node = TestNode();
        std::vector<std::string> words;
        EXPECT_EQ(SplitWords(fault, words), "");
        EXPECT_EQ(ApplyMisbehave(node, words), "") << fault;
        return HandleTcpRequest(node, request.data(), request.size(), Tick);
    };

    Response r = reply("16 checksum");
    ASSERT_EQ(r.bytes.size(), 64u);
    // The fault adds one to the first four bytes and leaves bytes 4 to 63 as they were.
    EXPECT_EQ(LoadBE32(r.bytes.data()), LoadBE32(normal.data()) + 1);
    EXPECT_EQ(Slice(r.bytes, 4, 60), Slice(normal, 4, 60));

    r = reply("16 marker");
    // The marker changes, but the reply is resealed, so its checksum still matches.
    EXPECT_NE(LoadBE32(r.bytes.data() + 4), 0xAB5E14C2u);
    EXPECT_TRUE(ChecksumMatches(r.bytes.data(), r.bytes.size()));
    EXPECT_EQ(Slice(r.bytes, 8, 56), Slice(normal, 8, 56));

    // The reply is cut to 60 bytes while the length field still says 64. The checksum over the 60
    // bytes sent still matches.
    r = reply("16 length 60");
    ASSERT_EQ(r.bytes.size(), 60u);
    EXPECT_EQ(LoadBE32(r.bytes.data() + 8), 64u);
    EXPECT_TRUE(ChecksumMatches(r.bytes.data(), 60));

    // Padding to 70 adds zeros after the normal 64 bytes. The comparison starts at 4, leaving the
    // first word out.
    r = reply("16 length 70");
    ASSERT_EQ(r.bytes.size(), 70u);
    EXPECT_EQ(Slice(r.bytes, 4, 60), Slice(normal, 4, 60));
    EXPECT_EQ(Slice(r.bytes, 64, 6), Bytes(6, 0));

    // lengthfield changes only the field and keeps the real size at 64, and the reply is resealed.
    r = reply("16 lengthfield 65");
    ASSERT_EQ(r.bytes.size(), 64u);
    EXPECT_EQ(LoadBE32(r.bytes.data() + 8), 65u);
    EXPECT_TRUE(ChecksumMatches(r.bytes.data(), 64));

    // double sends the normal reply twice, back to back.
    r = reply("16 double");
    ASSERT_EQ(r.bytes.size(), 128u);
    EXPECT_EQ(Slice(r.bytes, 0, 64), normal);
    EXPECT_EQ(Slice(r.bytes, 64, 64), normal);

    r = reply("16 noreply");
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_FALSE(r.replyCode.has_value());
    EXPECT_EQ(r.restartSeconds, 3u); // carried out all the same

    // The target all applies to any command. A delay alone leaves the bytes exactly as normal.
    r = reply("all delay 1500");
    EXPECT_EQ(r.bytes, normal);
    EXPECT_EQ(r.delayMs, 1500u);

    // Two faults can share one target. A forced code other than the success code makes the node
    // skip the command, and the checksum is computed over the new code.
    r = reply("16 code 16 delay 20");
    EXPECT_EQ(LoadBE32(r.bytes.data() + 28), 16u);
    EXPECT_TRUE(ChecksumMatches(r.bytes.data(), r.bytes.size()));
    EXPECT_EQ(r.restartSeconds, 0u); // refused, so no restart
    EXPECT_EQ(r.delayMs, 20u);

    // close sends nothing and the command is not carried out.
    r = reply("16 close");
    EXPECT_TRUE(r.closeConnection);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(r.restartSeconds, 0u);

    // A fault for another command leaves this one alone.
    r = reply("17 checksum");
    EXPECT_EQ(r.bytes, normal);
}

TEST(NodesimProtocol, FaultsThatRefuseLeaveTheNodeUnchanged)
{
    const Bytes request = ConfigRequest();
    // In this loop, close, a forced code 8 and a code 4 on every command each count as a refusal,
    // so the address stays 10.99.0.7.
    for (const char *fault : {"5 close", "5 code 8", "all code 4"}) {
        SimNode node = TestNode();
        std::vector<std::string> words;
        SplitWords(fault, words);
        ASSERT_EQ(ApplyMisbehave(node, words), "");
        HandleTcpRequest(node, request.data(), request.size(), Tick);
        EXPECT_EQ(node.record.Ip(), (Ipv4Address{10, 99, 0, 7})) << fault;
    }
    // A forced success code, a lost or a spoiled reply: the configuration still takes effect.
    for (const char *fault : {"5 code 19", "5 noreply", "5 checksum"}) {
        SimNode node = TestNode();
        std::vector<std::string> words;
        SplitWords(fault, words);
        ASSERT_EQ(ApplyMisbehave(node, words), "");
        HandleTcpRequest(node, request.data(), request.size(), Tick);
        EXPECT_EQ(node.record.Ip(), (Ipv4Address{10, 99, 0, 50})) << fault;
    }
}

TEST(NodesimProtocol, IdentifyFaultsAndCounts)
{
    const IdentifyRequest request = BuildIdentifyRequest(0, 1, 0);
    struct Row { const char *fault; bool longReply; std::size_t size; bool checksumOk; std::uint32_t code; };
    // The length faults give exactly the byte count asked for, on both the normal and the long
    // reply.
    const Row rows[] = {
        {"identify length 415", false, 415, true, 18},  {"identify length 417", false, 417, true, 18},
        {"identify length 671", true, 671, true, 18},   {"identify checksum", false, 416, false, 18},
        {"identify code 17", false, 416, true, 17},     {"identify marker", false, 416, true, 18},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        SimNode node = TestNode();
        node.longReply = row.longReply;
        std::vector<std::string> words;
        SplitWords(row.fault, words);
        ASSERT_EQ(ApplyMisbehave(node, words), "");
        const Response r = HandleIdentifyDatagram(node, request.data(), request.size(), Tick);
        ASSERT_EQ(r.bytes.size(), row.size);
        EXPECT_EQ(ChecksumMatches(r.bytes.data(), r.bytes.size()), row.checksumOk);
        EXPECT_EQ(LoadBE32(r.bytes.data() + 28), row.code);
        // Only the marker fault changes the marker; every other row keeps the identify marker.
        EXPECT_EQ(LoadBE32(r.bytes.data() + 4) == 0xAB9913DE, std::string(row.fault) != "identify marker");
    }

    // "times 2": two silent replies, then normal ones; TCP status is a different target.
    SimNode node = TestNode();
    std::vector<std::string> words;
    SplitWords("identify silent times 2", words);
    ASSERT_EQ(ApplyMisbehave(node, words), "");
    // times counts only identify datagrams. The same request over TCP is not a target of identify,
    // is answered, and uses up no count.
    EXPECT_TRUE(HandleIdentifyDatagram(node, request.data(), request.size(), Tick).bytes.empty());
    EXPECT_FALSE(HandleTcpRequest(node, request.data(), request.size(), Tick).bytes.empty());
    EXPECT_TRUE(HandleIdentifyDatagram(node, request.data(), request.size(), Tick).bytes.empty());
    // After two silent replies the fault is used up, and the third datagram gets a full 416-byte
    // reply.
    EXPECT_EQ(HandleIdentifyDatagram(node, request.data(), request.size(), Tick).bytes.size(), 416u);
}

TEST(NodesimProtocol, GarbageNeverCrashesAndIsAnsweredSoundlyOrNotAtAll)
{
    SimNode node = TestNode();
    // Too short to hold a command: no reply at all.
    const Bytes tiny(27, 0x5A);
    EXPECT_TRUE(HandleTcpRequest(node, tiny.data(), tiny.size(), Tick).bytes.empty());
    EXPECT_TRUE(HandleTcpRequest(node, nullptr, 0, Tick).bytes.empty());
    EXPECT_TRUE(HandleIdentifyDatagram(node, nullptr, 0, Tick).bytes.empty());

    // An unknown command under a known marker is answered "unknown" in that family; under an
    // unknown marker it cannot be answered.
    Bytes unknown = Request(13, 64, 0xAB5E14C2);
    ExpectReplyHeader(HandleTcpRequest(node, unknown.data(), unknown.size(), Tick).bytes, 64, 0xAB5E14C2, 13, 14,
                      1001);
    // With a marker no family owns, the node has no reply shape to answer in.
    StoreBE32(0x12345678, unknown.data() + 4);
    EXPECT_TRUE(HandleTcpRequest(node, unknown.data(), unknown.size(), Tick).bytes.empty());

    // Random requests of every size up to the receive buffer, many with a plausible header.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        // Sizes run from 0 to 2048 bytes.
        Bytes junk(random() % 2049);
        for (auto &b : junk)
            b = static_cast<std::uint8_t>(random());
        // Half the rounds get a real family marker and command. Every fourth round also gets a
        // true length field, and every eighth is sealed as well. Every eighth round is therefore a
        // well-formed header over a random body.
        if (junk.size() >= 28 && round % 2 == 0) {
            static const std::uint32_t commands[] = {4, 5, 6, 7, 15, 16, 17, 18, 19, 20, 21, 3};
            // FamilyOfCommand is dereferenced without a check, so the list holds only commands
            // from the family table.
            const std::uint32_t command = commands[random() % std::size(commands)];
            StoreBE32(FamilyOfCommand(command)->marker, junk.data() + 4);
            StoreBE32(round % 4 == 0 ? static_cast<std::uint32_t>(junk.size()) : static_cast<std::uint32_t>(random()),
                      junk.data() + 8);
            StoreBE32(command, junk.data() + 24);
            if (round % 8 == 0)
                SealMessage(junk.data(), junk.size());
        }
        SimNode target = TestNode();
        const Response tcp = HandleTcpRequest(target, junk.data(), junk.size(), Tick);
        // Any reply at all must carry a matching checksum and a length field equal to its real
        // size.
        if (!tcp.bytes.empty()) {
            EXPECT_TRUE(ChecksumMatches(tcp.bytes.data(), tcp.bytes.size()));
            EXPECT_EQ(LoadBE32(tcp.bytes.data() + 8), tcp.bytes.size());
        }
        const Response udp = HandleIdentifyDatagram(target, junk.data(), junk.size(), Tick);
        // TestNode has no long reply, so an identify answer can only be 416 bytes.
        EXPECT_TRUE(udp.bytes.empty() || udp.bytes.size() == 416);
        // Even for the largest input, the logged copy of a request is held to 2048 bytes.
        ASSERT_LE(target.requests.back().bytes.size(), 2048u);
    }
}

TEST(NodesimProtocol, EncryptionRequestSetsAndRemovesTheKey)
{
    Bytes key(32);
    // The key bytes run from 0xA0 to 0xBF.
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(0xA0 + i);

    SimNode node = TestNode();
    const IdentifyRequest identify = BuildIdentifyRequest(0, 1, 0);
    // The program keys its request with the identify reply it accepted last; the node has
    // answered another one since.
    const Bytes accepted = HandleIdentifyDatagram(node, identify.data(), identify.size(), 5000).bytes;
    HandleIdentifyDatagram(node, identify.data(), identify.size(), 7250);

    Bytes request = EncryptionRequestFor(accepted, 19, 256, key, 90000);
    Response response = HandleTcpRequest(node, request.data(), request.size(), Tick);
    // 49 is the success code of the encryption family, and the key size code then shows in the
    // identify reply at 156.
    ExpectReplyHeader(response.bytes, 224, 0x5913F105, 19, 49, 1001);
    EXPECT_EQ(node.record.KeySizeCode(), KeySizeCode256);
    EXPECT_EQ(LoadBE32(BuildIdentifyReply(node, Tick).data() + 156), KeySizeCode256);
    EXPECT_EQ(Bytes(node.trafficKey.begin(), node.trafficKey.end()), key);

    // A reply the node never sent (another tick) keys a request it cannot read: 52, and
    // nothing changes.
    Bytes stale = accepted;
    // 12345 is a tick the node never sent, so the derived key cannot match any reply it keeps.
    StoreLE32(12345, stale.data() + 16);
    // A 16-byte key with 128 bits is used here, and the block is zero-filled behind it.
    request = EncryptionRequestFor(stale, 19, 128, Bytes(key.begin(), key.begin() + 16), 91000);
    EXPECT_EQ(HandleTcpRequest(node, request.data(), request.size(), Tick).replyCode,
              std::optional<std::uint32_t>(52));
    EXPECT_EQ(node.record.KeySizeCode(), KeySizeCode256);

    // A removal carries what was typed as the current key: the node keeps it for the record.
    Bytes typed(32, 0);
    typed[0] = 0x12;
    typed[1] = 0x34;
    typed[2] = 0x56;
    // A removal is keyed from the accepted reply and asks for 0 bits. It clears the key size and
    // the traffic key, and the typed bytes go into receivedKey.
    request = EncryptionRequestFor(accepted, 20, 0, typed, 92000);
    response = HandleTcpRequest(node, request.data(), request.size(), Tick);
    ExpectReplyHeader(response.bytes, 224, 0x5913F105, 20, 49, 1001);
    EXPECT_EQ(node.record.KeySizeCode(), 0u);
    EXPECT_EQ(node.trafficKey, (std::array<std::uint8_t, 32>{}));
    EXPECT_EQ(Bytes(node.receivedKey.begin(), node.receivedKey.end()), typed);
}

TEST(NodesimProtocol, RequestLogIsBounded)
{
    SimNode node = TestNode();
    const Bytes request = Request(21, 64, 0xAB5E14C2);
    // One hundred identical requests go in, and the log keeps only RequestLogDepth entries while
    // requestCount counts all of them.
    for (int i = 0; i < 100; ++i)
        HandleTcpRequest(node, request.data(), request.size(), Tick);
    EXPECT_EQ(node.requests.size(), RequestLogDepth);
    EXPECT_EQ(node.requestCount, 100u);
}

TEST(NodesimConfig, DescribedNodeReadsBackTheSame)
{
    SimNode original = VariedNode(4, {10, 99, 0, 9});
    original.longReply = true;
    original.listenAddress = {10, 99, 0, 90};
    original.hardwareCodeCheck = HardwareCodeCheck::Strict;
    original.restartSeconds = 5;
    // The text holds a quote, a backslash and byte 0x01, so DescribeNode has to escape it for
    // LoadNodeFile to read it back the same.
    ASSERT_TRUE(original.record.SetUnitText(TextLine::First, "Say \"hi\"\\ \x01"));
    // Sixteen characters fill the slot with no terminator.
    ASSERT_TRUE(original.record.SetApplicationText(TextLine::Third, "0123456789ABCDEF"));
    // The option word is untagged, so it is written out as a raw word.
    original.record.SetOptionWord(0x12340001); // untagged: written as a raw word
    std::vector<std::string> fault;
    // The fault must come back through DescribeFault as the same words it was set with.
    SplitWords("5 length 300 delay 20 times 2", fault);
    ASSERT_EQ(ApplyMisbehave(original, fault), "");

    const std::string description = DescribeNode(original);
    std::vector<SimNode> loaded;
    ASSERT_EQ(LoadNodeFile(description, loaded), "") << description;
    ASSERT_EQ(loaded.size(), 1u);
    const SimNode &copy = loaded[0];
    // The whole record is compared byte for byte, not field by field.
    EXPECT_EQ(copy.record.Bytes(), original.record.Bytes());
    EXPECT_EQ(copy.longReply, original.longReply);
    EXPECT_EQ(copy.listenAddress, original.listenAddress);
    EXPECT_EQ(copy.hardwareCodeCheck, original.hardwareCodeCheck);
    EXPECT_EQ(copy.restartSeconds, original.restartSeconds);
    EXPECT_EQ(copy.tickOffset, original.tickOffset);
    ASSERT_EQ(copy.faults.count(5), 1u);
    EXPECT_EQ(DescribeFault(copy.faults.at(5)), "length 300 delay 20 times 2");
}

TEST(NodesimConfig, NodeFilesInBothForms)
{
    // In the sectioned form each [node] starts a node, and any misbehave line may repeat.
    const char *sections = "# two nodes\n"
                           "[node]\n"
                           "ip = 10.99.0.2\n"
                           "name=\"Front door\"\n"
                           "host2=10.99.0.3\n"
                           "misbehave=16 noreply\n"
                           "misbehave=identify checksum\n"
                           "\n"
                           "[node]\n"
                           "ip=10.99.0.4\n"
                           "remconn=none\n";
    std::vector<SimNode> nodes;
    ASSERT_EQ(LoadNodeFile(sections, nodes), "");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].record.Ip(), (Ipv4Address{10, 99, 0, 2}));
    EXPECT_EQ(nodes[0].record.NetworkName(), "Front door");
    // host2 gives the secondary-host tag with value 0, the same word ConfigRequest uses for a
    // present host.
    EXPECT_EQ(nodes[0].record.SecondaryHostWord(), 0x23760000u);
    EXPECT_EQ(nodes[0].faults.size(), 2u);
    // remconn=none writes a zero word, with no tag at all.
    EXPECT_EQ(nodes[1].record.RemoteConnectionWord(), 0u);
    // Nodes made one after the other differ in MAC address.
    EXPECT_NE(nodes[0].record.Mac(), nodes[1].record.Mac());

    // In the line form, each line is one node made of space-separated key=value pairs. A second
    // load appends to the vector, which already holds two nodes.
    const char *lines = "ip=10.99.0.5 hc=3000 unit1=\"Back gate\" long-reply=1\n"
                        "ip=10.99.0.6 mac=02-00-00-00-00-AA\n";
    ASSERT_EQ(LoadNodeFile(lines, nodes), "");
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[2].record.HardwareCodeWire(), 3000u);
    EXPECT_EQ(nodes[2].record.UnitText(TextLine::First), "Back gate");
    EXPECT_TRUE(nodes[2].longReply);
    EXPECT_EQ(nodes[3].record.Mac(), (MacAddress{2, 0, 0, 0, 0, 0xAA}));
    // An explicit mac replaces the generated one.
    EXPECT_EQ(nodes[3].record.Mac() == nodes[0].record.Mac(), false);

    // Errors name the line, and nothing is added.
    struct Bad { const char *text; const char *error; };
    // Each bad file gives one message naming the line where it failed.
    const Bad bad[] = {
        {"[node]\nip=10.99.0\n", "line 2: expected an IPv4 address a.b.c.d"},
        {"ip=1.2.3.4\n[node]\n", "line 1: key before the first [node]"},
        {"ip=1.2.3.4 colour=red\n", "line 1: unknown key colour"},
        {"unit1=\"0123456789ABCDEFG\"\n", "line 1: text longer than its 16-byte slot"},
        {"name=\"open\n", "line 1: unterminated quote"},
        {"[node]\nmisbehave=16 length\n", "line 2: length needs a byte count up to 65536"},
    };
    // On an error the output vector stays empty, so nothing from a half-read file is kept.
    for (const Bad &b : bad) {
        std::vector<SimNode> none;
        EXPECT_EQ(LoadNodeFile(b.text, none), b.error);
        EXPECT_TRUE(none.empty());
    }
}

TEST(NodesimConfig, MisbehaveWords)
{
    struct Row { const char *words; const char *error; };
    // Rows with an empty error must parse. The others must fail with exactly the given message.
    const Row rows[] = {
        {"5 checksum", ""},
        {"status close", ""},
        {"identify length 671 delay 10", ""},
        {"5 none", ""},
        {"refuse", ""},
        {"refuse off", ""},
        {"", "misbehave needs a target"},
        {"5", "no fault given"},
        {"5 checksum marker", "only one of noreply, checksum, marker, length, lengthfield, double, close"},
        {"5 delay", "delay needs milliseconds (up to 600000)"},
        {"5 times 0", "times needs a count of at least 1"},
        {"5 none checksum", "none stands alone"},
        {"door checksum", "unknown target door (a command number, status, identify, all or refuse)"},
        {"5 wobble", "unknown fault wobble"},
    };
    for (const Row &row : rows) {
        SimNode node = TestNode();
        std::vector<std::string> words;
        ASSERT_EQ(SplitWords(row.words, words), "");
        EXPECT_EQ(ApplyMisbehave(node, words), row.error) << row.words;
    }
    SimNode node = TestNode();
    // A bare refuse sets the node's refuse flag instead of adding a fault.
    std::vector<std::string> words{"refuse"};
    ApplyMisbehave(node, words);
    EXPECT_TRUE(node.refuse);
    // status none removes the fault set with 4, so status and command 4 name the same entry.
    words = {"4", "checksum"};
    ApplyMisbehave(node, words);
    words = {"status", "none"};
    ApplyMisbehave(node, words);
    EXPECT_TRUE(node.faults.empty());
}

TEST(NodesimConfig, ControlLinesAndSelectors)
{
    ControlLine line;
    // For set, the value is the rest of the line after the key, with its quotes removed.
    ASSERT_EQ(ParseControlLine("set 10.99.0.2 name \"Back door\"", line), "");
    EXPECT_EQ(line.verb, "set");
    EXPECT_EQ(line.selector, "10.99.0.2");
    EXPECT_EQ(line.key, "name");
    EXPECT_EQ(line.value, "Back door");
    ASSERT_EQ(ParseControlLine("set 0 unit1 two words", line), "");
    EXPECT_EQ(line.value, "two words");
    // Spaces at the ends are trimmed. After the target, the rest of the line becomes args.
    ASSERT_EQ(ParseControlLine("  misbehave all 5 delay 300  ", line), "");
    EXPECT_EQ(line.args, (std::vector<std::string>{"5", "delay", "300"}));
    ASSERT_EQ(ParseControlLine("silent 3 10", line), "");
    // dump needs no selector and leaves it empty.
    ASSERT_EQ(ParseControlLine("dump", line), "");
    EXPECT_EQ(line.selector, "");
    ASSERT_EQ(ParseControlLine("quit", line), "");

    // Each of these lines is wrong in one way: an unknown verb, a missing key or value, a
    // non-numeric count, extra words, or an open quote.
    for (const char *bad : {"", "fly 3", "set 3", "silent 3", "silent 3 soon", "quit now", "requests",
                            "dump 1 2", "set 0 name \"open"}) {
        ControlLine ignored;
        EXPECT_NE(ParseControlLine(bad, ignored), "") << bad;
    }

    std::vector<SimNode> nodes{VariedNode(0, {10, 99, 0, 2}), VariedNode(1, {10, 99, 0, 3}),
                               VariedNode(2, {10, 99, 0, 3})};
    std::vector<std::size_t> selected;
    ASSERT_EQ(SelectNodes(nodes, "1", selected), "");
    EXPECT_EQ(selected, (std::vector<std::size_t>{1}));
    ASSERT_EQ(SelectNodes(nodes, "10.99.0.3", selected), "");
    EXPECT_EQ(selected, (std::vector<std::size_t>{1, 2}));
    ASSERT_EQ(SelectNodes(nodes, FormatMac(nodes[2].record.Mac()), selected), "");
    EXPECT_EQ(selected, (std::vector<std::size_t>{2}));
    ASSERT_EQ(SelectNodes(nodes, "all", selected), "");
    EXPECT_EQ(selected.size(), 3u);
    // Index 3 is past the three nodes, and an IP or word that matches no node is an error too.
    EXPECT_NE(SelectNodes(nodes, "3", selected), "");
    EXPECT_NE(SelectNodes(nodes, "10.99.0.9", selected), "");
    EXPECT_NE(SelectNodes(nodes, "front", selected), "");
}

TEST(NodesimConfig, ValueParsers)
{
    EXPECT_EQ(ParseIpv4("10.99.0.255"), std::optional<Ipv4Address>(Ipv4Address{10, 99, 0, 255}));
    // The rejected forms are three parts, a part over 255, a trailing dot, an empty part, letters,
    // a sign and hex.
    for (const char *bad : {"10.99.0", "10.99.0.256", "10.99.0.1.", "10..0.1", "a.b.c.d", "10.99.0.-1", "1.2.3.0x4"})
        EXPECT_FALSE(ParseIpv4(bad).has_value()) << bad;
    // ParseMac takes hex digits of either case. It rejects five groups, a non-hex digit, a
    // trailing colon and the dotted form.
    EXPECT_EQ(ParseMac("02:54:4c:00:0A:ff"), std::optional<MacAddress>(MacAddress{2, 0x54, 0x4C, 0, 0x0A, 0xFF}));
    for (const char *bad : {"02:54:4c:00:0a", "02:54:4c:00:0a:fg", "02:54:4c:00:0a:ff:", "0254.4c00.0aff"})
        EXPECT_FALSE(ParseMac(bad).has_value()) << bad;
    // The limit is inclusive: 0x55555555 passes under 0xFFFFFFFF while 65536 fails under 65535,
    // and a bare 0x is no number.
    EXPECT_EQ(ParseUnsigned("0x55555555", 0xFFFFFFFF), std::optional<std::uint64_t>(0x55555555));
    EXPECT_FALSE(ParseUnsigned("65536", 65535).has_value());
    EXPECT_FALSE(ParseUnsigned("-1", 65535).has_value());
    EXPECT_FALSE(ParseUnsigned("0x", 65535).has_value());
    std::vector<std::string> words;
    ASSERT_EQ(SplitWords(R"(a name="x y" "\x41\"\\")", words), "");
    EXPECT_EQ(words, (std::vector<std::string>{"a", "name=x y", "A\"\\"}));
    // An unknown escape and an \x with a single hex digit are both errors.
    EXPECT_NE(SplitWords(R"(bad\q)", words), "");
    EXPECT_NE(SplitWords(R"(bad\x4)", words), "");
}

TEST(NodesimConfig, GeneratedNodesVary)
{
    std::set<MacAddress> macs;
    std::set<std::uint32_t> codes;
    bool sawNoBoot = false;
    // 256 generated nodes must all have different MACs, at least four hardware codes among them,
    // and at least one with no boot program.
    for (std::size_t i = 0; i < 256; ++i) {
        const SimNode node = VariedNode(i, {10, 99, 1, static_cast<std::uint8_t>(i)});
        macs.insert(node.record.Mac());
        codes.insert(node.record.HardwareCodeWire());
        sawNoBoot |= node.record.BootCheckWordB() == NoBootProgramCheckWord;
    }
    EXPECT_EQ(macs.size(), 256u);
    EXPECT_GE(codes.size(), 4u);
    EXPECT_TRUE(sawNoBoot);
}
