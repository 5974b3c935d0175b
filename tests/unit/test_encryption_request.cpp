// The encryption request: Scramble, the cipher-feedback encipherment, the request bytes
// for a fixed key, tick, time and node record, and the round trip through the simulated
// node's own decipher check.
#include "crypto/cipher_library.h"
#include "crypto/wire/encryption_request.h"
#include "node_crypto.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tarnlink;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string &hex)
{
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes Slice(const EncryptionRequest &r, std::size_t offset, std::size_t length)
{
    return {r.begin() + static_cast<std::ptrdiff_t>(offset),
            r.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

// A node record whose bytes all differ from their neighbours, so that a piece taken from
// the wrong offset shows.
Bytes PatternRecord()
{
    Bytes record(416);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
    return record;
}

// Tick counter stand-in: the header's tick T, then the tick before and after enciphering.
std::function<std::uint32_t()> Ticks(std::vector<std::uint32_t> values)
{
    auto next = std::make_shared<std::size_t>(0);
    return [values, next]() { return values.at((*next)++); };
}

const UtcStamp FixedTime{2024, 5, 3, 15, 9, 26, 53, 589};  // a Wednesday
constexpr std::uint32_t T = 123456;
constexpr std::uint32_t HardwareCode = 1001;
const std::string Key256 = "0123456789ABCDEFFEDCBA98765432100F1E2D3C4B5A69788796A5B4C3D2E1F0";

const CipherEntryPoints &RealCipher()
{
    static CipherLibrary library({TARNLINK_CIPHER_DIR "/libOrvRijnDael.so"});
    static const CipherLibraryStatus status = library.Load();
    EXPECT_EQ(status, CipherLibraryStatus::Loaded);
    return library.EntryPoints();
}

// A stand-in block function that adds 1 to every byte, and a key setter that records
// what it was given, so the feedback structure can be followed by hand.
int FakeBlockCalls = 0;
std::string FakeKeyText;
int FakeKeyBits = 0;
int FakeInitialiseResult = 1;
int FakeForgetCalls = 0;          // initialisations with a null text: the key is to be wiped
int FakeBlockCallsAtForget = -1;  // block calls made before the key was wiped

int FakeBlockEncrypt(unsigned char *block)
{
    ++FakeBlockCalls;
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<unsigned char>(block[i] + 1);
    return 1;
}

int FakeInitialise(const char *text, int bits)
{
    if (text == nullptr) {
        ++FakeForgetCalls;
        FakeBlockCallsAtForget = FakeBlockCalls;
        return 0;
    }
    FakeKeyText = text;
    FakeKeyBits = bits;
    return FakeInitialiseResult;
}

class FakeCipher : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeBlockCalls = 0;
        FakeKeyText.clear();
        FakeKeyBits = 0;
        FakeInitialiseResult = 1;
        FakeForgetCalls = 0;
        FakeBlockCallsAtForget = -1;
    }
    const CipherEntryPoints fake{FakeInitialise, FakeBlockEncrypt};
};

} // namespace

TEST(Scramble, WorkedValues)
{
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{}, {}},
        // One byte: byte XOR (byte + 1), the sum taken modulo 256.
        {{0x00}, {0x01}},
        {{0x5A}, {0x5A ^ 0x5B}},
        {{0xFF}, {0xFF}},
        // Two bytes, two rounds: [1,2] after the first, [2,1] after the second.
        {{0x00, 0x00}, {0x02, 0x01}},
        // Three bytes; p runs 1, 2, 0: [1,1,2], [3,2,6], [0,5,7].
        {{0x00, 0x00, 0x00}, {0x00, 0x05, 0x07}},
        // The 32-byte length of the request key.
        {Bytes(32, 0), FromHex("61236910357d08c6fa456131784c012afb2c48201c47050edd1c0128586b756c")},
    };
    for (const auto &c : cases) {
        Bytes b = c.in;
        Scramble(b.data(), b.size());
        EXPECT_EQ(b, c.out) << "length " << c.in.size();
    }
}

// Cipher feedback followed by hand with E(x) = x + 1 on every byte, V = 00 01 .. 0F and a
// plain block that is V followed by zeros: the first stretch is V XOR E(V) = i ^ (i+1),
// and every later one is E of the stretch before it, so each adds 1.
TEST_F(FakeCipher, FeedbackFollowsTheCipherText)
{
    CipherBlock v{};
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint8_t>(i);
    KeyBlock block{};
    std::copy(v.begin(), v.end(), block.begin());

    EncipherFeedback(block, v, FakeBlockEncrypt);

    const Bytes first = FromHex("010301070103010F010301070103011F");
    Bytes expected = first;
    for (int k = 1; k <= 3; ++k)
        for (std::size_t j = 0; j < 16 && expected.size() < KeyBlockLength; ++j)
            expected.push_back(static_cast<std::uint8_t>(first[j] + k));
    EXPECT_EQ(Bytes(block.begin(), block.end()), expected);
    EXPECT_EQ(expected[48], 0x04);
    EXPECT_EQ(expected[55], 0x12);
    EXPECT_EQ(FakeBlockCalls, 4);  // 56 bytes: at 0, 16, 32 and 48
}

TEST_F(FakeCipher, LibraryIsKeyedWithTheRequestKeyText)
{
    const Bytes record = PatternRecord();
    EncryptionRequest request{};
    const KeyEntry entry = ParseKeyEntry(256, Key256);
    ASSERT_EQ(BuildEncryptionRequest(request, entry, HardwareCode, record, FixedTime, fake,
                                     Ticks({T, T + 1, T + 4})),
              EncryptionBuildResult::Built);
    // Pieces: record bytes 16-19, 180-183, 38-41, 176-179, 50-53, 34-37, 46-49, then T
    // little-endian (40 e2 01 00); scrambled and written in upper-case hex.
    EXPECT_EQ(FakeKeyText, "DC6F665AF4B475010E80E626161A58F5A5CC6992067BD0B9DE52CC305C25368A");
    EXPECT_EQ(FakeKeyBits, 256);
    RequestKey key{};
    ASSERT_TRUE(BuildRequestKey(record, T, key));
    Bytes pieces = FromHex("5b80a5ca0f34597e89aed3f87ba0c5ea456a8fb4f51a3f64b1d6fb2040e20100");
    Scramble(pieces.data(), pieces.size());
    EXPECT_EQ(Bytes(key.begin(), key.end()), pieces);
}

// The request key is used for the four blocks of the key block and then wiped in the
// library; with the real library no block can be enciphered under it afterwards.
TEST_F(FakeCipher, TheLibraryForgetsTheRequestKeyOnceTheBlockIsEnciphered)
{
    const Bytes record = PatternRecord();
    EncryptionRequest request{};
    ASSERT_EQ(BuildEncryptionRequest(request, ParseKeyEntry(256, Key256), HardwareCode, record, FixedTime, fake,
                                     Ticks({T, T + 1, T + 4})),
              EncryptionBuildResult::Built);
    EXPECT_EQ(FakeForgetCalls, 1);
    EXPECT_EQ(FakeBlockCallsAtForget, 4);
    EXPECT_EQ(FakeBlockCalls, 4);

    ASSERT_EQ(BuildEncryptionRequest(request, ParseKeyEntry(256, Key256), HardwareCode, record, FixedTime,
                                     RealCipher(), Ticks({T, T + 1, T + 4})),
              EncryptionBuildResult::Built);
    std::array<unsigned char, 16> probe{};
    EXPECT_EQ(RealCipher().blockEncrypt(probe.data()), 0) << "the library still held a key";
    EXPECT_EQ(probe, (std::array<unsigned char, 16>{}));
}

TEST_F(FakeCipher, RefusalsSendNothing)
{
    const Bytes record = PatternRecord();
    const KeyEntry entry = ParseKeyEntry(128, Key256.substr(0, 32));
    EncryptionRequest request{};

    FakeInitialiseResult = 0;
    EXPECT_EQ(BuildEncryptionRequest(request, entry, HardwareCode, record, FixedTime, fake,
                                     Ticks({T, T + 1, T + 2})),
              EncryptionBuildResult::InitialiseFailed);
    EXPECT_EQ(FakeBlockCalls, 0);

    FakeInitialiseResult = 1;
    EXPECT_EQ(BuildEncryptionRequest(request, ParseKeyEntry(128, Key256), HardwareCode, record,
                                     FixedTime, fake, Ticks({T, T + 1, T + 2})),
              EncryptionBuildResult::KeyNotAccepted);
    const Bytes shortRecord(RequestKeyRecordLength - 1, 0);
    EXPECT_EQ(BuildEncryptionRequest(request, entry, HardwareCode, shortRecord, FixedTime, fake,
                                     Ticks({T, T + 1, T + 2})),
              EncryptionBuildResult::RecordTooShort);
    EXPECT_EQ(BuildEncryptionRequest(request, entry, HardwareCode, record, FixedTime,
                                     CipherEntryPoints{FakeInitialise, nullptr},
                                     Ticks({T, T + 1, T + 2})),
              EncryptionBuildResult::CipherMissing);
    EXPECT_EQ(FakeBlockCalls, 0);
}

// The whole request for a 256-bit key, byte for byte, with the real cipher library. The
// expected bytes were worked out apart from this code, from the layout, Scramble and the
// feedback rule, with an independent AES implementation.
TEST(EncryptionRequest, SetKeyRequestBytes)
{
    const Bytes record = PatternRecord();
    EncryptionRequest request{};
    request.fill(0xEE);
    ASSERT_EQ(BuildEncryptionRequest(request, ParseKeyEntry(256, Key256), HardwareCode, record,
                                     FixedTime, RealCipher(), Ticks({T, T + 1, T + 4})),
              EncryptionBuildResult::Built);

    // Header: checksum 0x234F, marker, length 224, 0, T little-endian, hardware code 1001,
    // command 19; then 0 and the tick before enciphering.
    EXPECT_EQ(Slice(request, 0, 36), FromHex("0000234f5913f105000000e00000000040e20100000003e9"
                                             "000000130000000041e20100"));
    // V = Scramble of the time fields e8 07 05 00 03 00 0f 00 09 00 1a 00 35 00 4d 02.
    const CipherBlock v = BuildInitialValue(FixedTime);
    EXPECT_EQ(Bytes(v.begin(), v.end()), FromHex("e9791416041b552a1a660b3533150ad8"));
    EXPECT_EQ(Slice(request, EncryptionKeyBlockOffset, KeyBlockLength),
              FromHex("fb3b49e7064fa15310d39a25b578ab03bcc1de7354e9acf8551784cbe360ca7d"
                      "61a4418e7bee928a28b3d1258067c75f809c8d6822c0391d"));
    EXPECT_EQ(Slice(request, EncryptionTickAfterOffset, 4), FromHex("44e20100"));
    EXPECT_EQ(Slice(request, EncryptionTailOffset, EncryptionTailLength), Bytes(128, 0));
    EXPECT_TRUE(ChecksumMatches(request.data(), request.size()));
}

TEST(EncryptionRequest, RemoveWithEmptyKeyCarriesZerosAndSizeZero)
{
    const Bytes record = PatternRecord();
    EncryptionRequest request{};
    const KeyEntry entry = ParseKeyEntry(KeySizeNone, std::string(KeyEditPositions, ' '));
    ASSERT_EQ(BuildEncryptionRequest(request, entry, HardwareCode, record, FixedTime,
                                     RealCipher(), Ticks({7, 8, 9})),
              EncryptionBuildResult::Built);
    EXPECT_EQ(LoadBE32(request.data() + CommandOffset), CmdEncryptionAlt);

    // Decipher by hand with the block function keyed the same way: stretch k of the
    // plain block is cipher text k XOR E(cipher text k-1).
    RequestKey key{};
    ASSERT_TRUE(BuildRequestKey(record, 7, key));
    ASSERT_EQ(RealCipher().initialise(RequestKeyText(key).c_str(), 256), 1);
    const std::uint8_t *c = request.data() + EncryptionKeyBlockOffset;
    Bytes plain;
    for (std::size_t at = 16; at < KeyBlockLength; ++at) {
        CipherBlock r{};
        std::copy(c + (at / 16 - 1) * 16, c + (at / 16) * 16, r.begin());
        RealCipher().blockEncrypt(r.data());
        plain.push_back(c[at] ^ r[at % 16]);
    }
    // 32 zero key bytes, then the tick 7 (little-endian) and key size 0 (big-endian).
    Bytes expected(40, 0);
    expected[32] = 7;
    EXPECT_EQ(plain, expected);
}

// The node's decipher check is written apart from the builder; agreement of the two is
// the test that the request is what a node can read.
class NodeRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        record = PatternRecord();
        ASSERT_TRUE(nodesim::NodeKeyIdentityFromReply(record, identity));
        recordTick = LoadLE32(record.data() + SenderTickOffset);
    }

    EncryptionRequest Build(const KeyEntry &entry, std::uint32_t tick = T)
    {
        EncryptionRequest request{};
        EXPECT_EQ(BuildEncryptionRequest(request, entry, HardwareCode, record, CurrentUtcStamp(),
                                         RealCipher(), Ticks({tick, tick + 3, tick + 9})),
                  EncryptionBuildResult::Built);
        return request;
    }

    nodesim::NodeEncryptionOutcome Decipher(const EncryptionRequest &request)
    {
        // The node has answered several identify broadcasts; the program keyed the
        // request with the one it accepted last.
        const std::uint32_t ticks[] = {recordTick - 2250, recordTick, recordTick + 2250};
        return nodesim::DecipherEncryptionRequest(request, identity, ticks);
    }

    Bytes record;
    nodesim::NodeKeyIdentity identity;
    std::uint32_t recordTick = 0;
};

TEST_F(NodeRoundTrip, RecoversTheTypedKey)
{
    const struct {
        int bits;
        std::string typed;
        std::uint32_t sizeCode;
        std::size_t keyLength;
    } cases[] = {
        {128, "00112233445566778899AABBCCDDEEFF", 2, 16},
        {192, "FFEEDDCCBBAA99887766554433221100F0E1D2C3B4A59687", 4, 24},
        {256, Key256, 8, 32},
        {KeySizeNone, "1234567", 0, 0},
        {KeySizeNone, "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        const KeyEntry entry = ParseKeyEntry(c.bits, c.typed);
        ASSERT_EQ(entry.verdict, KeyEntryVerdict::Accepted);
        const auto outcome = Decipher(Build(entry));
        EXPECT_EQ(outcome.replyCode, nodesim::ReplyEncryptionEffected);
        EXPECT_EQ(outcome.command, entry.command);
        EXPECT_EQ(outcome.keyBits, entry.keyBits);
        EXPECT_EQ(outcome.keySizeCode, c.sizeCode);
        EXPECT_EQ(outcome.keyLength, c.keyLength);
        EXPECT_EQ(Bytes(outcome.key.begin(), outcome.key.end()),
                  Bytes(entry.keyArea.begin(), entry.keyArea.begin() + 32));
        EXPECT_EQ(outcome.identifyTick, recordTick);
    }
}

TEST_F(NodeRoundTrip, RequestsTheNodeCannotReadAreRefused)
{
    const KeyEntry entry = ParseKeyEntry(256, Key256);
    const EncryptionRequest good = Build(entry);
    auto resealed = [](EncryptionRequest r) {
        SealMessage(r.data(), r.size());
        return r;
    };

    // Keyed with a tick the node never sent.
    const std::uint32_t otherTicks[] = {recordTick + 1, recordTick - 1};
    EXPECT_EQ(nodesim::DecipherEncryptionRequest(good, identity, otherTicks).replyCode,
              nodesim::ReplyEncryptionIncorrect);
    EXPECT_EQ(nodesim::DecipherEncryptionRequest(good, identity, {}).replyCode,
              nodesim::ReplyEncryptionIncorrect);
    // Another node's identity.
    nodesim::NodeKeyIdentity other = identity;
    other.ipAddress[3] ^= 1;
    EXPECT_EQ(nodesim::DecipherEncryptionRequest(good, other, std::vector<std::uint32_t>{recordTick})
                  .replyCode,
              nodesim::ReplyEncryptionIncorrect);

    const struct {
        const char *name;
        std::size_t offset;
        std::uint8_t flip;
    } tampered[] = {
        {"header tick", SenderTickOffset, 0x01},
        {"third stretch of the key block", EncryptionKeyBlockOffset + 40, 0x80},
        {"block tick", EncryptionKeyBlockOffset + KeyBlockTickOffset, 0x01},
        {"key size", EncryptionKeyBlockOffset + KeyBlockSizeOffset + 2, 0x02},
    };
    for (const auto &t : tampered) {
        SCOPED_TRACE(t.name);
        EncryptionRequest r = good;
        r[t.offset] ^= t.flip;
        EXPECT_EQ(Decipher(resealed(r)).replyCode, nodesim::ReplyEncryptionIncorrect);
        EXPECT_EQ(Decipher(r).replyCode, nodesim::ReplyChecksumFailure);
    }

    // A set whose block says size 0, and a 128-bit set with bytes after the key.
    KeyEntry noSize = entry;
    noSize.keyBits = 0;
    EXPECT_EQ(Decipher(Build(noSize)).replyCode, nodesim::ReplyEncryptionIncorrect);
    KeyEntry padded = ParseKeyEntry(128, Key256.substr(0, 32));
    padded.keyArea[16] = 0x01;
    EXPECT_EQ(Decipher(Build(padded)).replyCode, nodesim::ReplyEncryptionIncorrect);
    // A remove whose block carries a size.
    KeyEntry sizedRemove = ParseKeyEntry(KeySizeNone, "");
    sizedRemove.keyBits = 128;
    EXPECT_EQ(Decipher(Build(sizedRemove)).replyCode, nodesim::ReplyEncryptionIncorrect);
}

TEST_F(NodeRoundTrip, HeaderChecksComeFirst)
{
    const EncryptionRequest good = Build(ParseKeyEntry(128, Key256.substr(0, 32)));
    EXPECT_EQ(Decipher(good).replyCode, nodesim::ReplyEncryptionEffected);

    const Bytes bytes(good.begin(), good.end());
    EXPECT_EQ(nodesim::DecipherEncryptionRequest(std::span(bytes).first(223), identity,
                                                 std::vector<std::uint32_t>{recordTick})
                  .replyCode,
              nodesim::ReplyIncorrectLength);
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(nodesim::DecipherEncryptionRequest(longer, identity,
                                                 std::vector<std::uint32_t>{recordTick})
                  .replyCode,
              nodesim::ReplyIncorrectLength);
    EXPECT_EQ(nodesim::DecipherEncryptionRequest({}, identity, {}).replyCode,
              nodesim::ReplyIncorrectLength);

    EncryptionRequest marker = good;
    StoreBE32(FlashMarker, marker.data() + MarkerOffset);
    SealMessage(marker.data(), marker.size());
    EXPECT_EQ(Decipher(marker).replyCode, nodesim::ReplyIncorrectMarker);

    EncryptionRequest command = good;
    StoreBE32(CmdWarmstart, command.data() + CommandOffset);
    SealMessage(command.data(), command.size());
    EXPECT_EQ(Decipher(command).replyCode, nodesim::ReplyUnknownCommand);
}
