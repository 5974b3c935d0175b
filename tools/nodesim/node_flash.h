// The node's flash memory and its side of the flash upgrade, free of sockets: switching
// between its boot program and its application, erasing a range block by block, taking
// 1024-byte lines, verifying what was written and taking the new program, plus the memory
// view and the memory test of the engineering requests.
//
// The node reads the flash requests and line messages with its own offsets and byte orders,
// written from the message layouts, and never with the program's message code: a layout
// error on the program's side must show here as a refusal.
#pragma once

#include "nodesim/node_protocol.h"
#include "nodesim/sim_node.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink::nodesim {

// Flash dialogue commands.
constexpr std::uint32_t CmdEraseBoot = 2;
constexpr std::uint32_t CmdEraseApplication = 8;
constexpr std::uint32_t CmdEnterBootMode = 10;
constexpr std::uint32_t CmdEnterApplicationMode = 11;
constexpr std::uint32_t CmdFinishUpgrade = 12;
constexpr std::uint32_t CmdTerminateAndVerify = 14;

// Reply codes of the flash dialogue.
constexpr std::uint32_t ReplyLineFlashedOk = 3;
constexpr std::uint32_t ReplyLineNotFlashed = 10;
constexpr std::uint32_t ReplyNotMeaningful = 16;
constexpr std::uint32_t ReplyMainApplicationLoaded = 17;
constexpr std::uint32_t ReplyEnteringBootMode = 22;
constexpr std::uint32_t ReplyEnteringApplicationMode = 23;
constexpr std::uint32_t ReplyBootLineBelow = 25;
constexpr std::uint32_t ReplyBootLineAbove = 26;
constexpr std::uint32_t ReplyCannotUpgradeBoot = 27;
constexpr std::uint32_t ReplyCannotEraseBoot = 28;
constexpr std::uint32_t ReplyApplicationLineBelow = 29;
constexpr std::uint32_t ReplyApplicationLineAbove = 30;
constexpr std::uint32_t ReplyCannotUpgradeApplication = 31;
constexpr std::uint32_t ReplyCannotEraseApplication = 32;
constexpr std::uint32_t ReplyBlockErasedMoreToGo = 33;
constexpr std::uint32_t ReplyAllBlocksErased = 34;
constexpr std::uint32_t ReplyBlockNotErased = 35;
constexpr std::uint32_t ReplyCannotEnterBootMode = 36;
constexpr std::uint32_t ReplyCannotEnterApplicationMode = 37;
constexpr std::uint32_t ReplyApplicationVerified = 38;
constexpr std::uint32_t ReplyBootVerified = 40;
constexpr std::uint32_t ReplyBgaMemoryFailed = 44;
constexpr std::uint32_t ReplyLineTryAgain = 45;

// Memory-map class of a hardware code (0-4): 1000-1099 give 0, 3000-3999 1, 1100-1999 2,
// 10000 3, 11000-11999 4. Any other code counts as class 0.
int MemoryMapClass(std::uint32_t hardwareCode);

// The ranges a node of this hardware code has unless told otherwise. Class 0 images put every
// byte at its flash address in a 1 MiB space with the image header at 0x200, and their two
// programs both start at address 0 (both ranges then contain the header, and the program's
// file list shows the header's own texts); the other classes have the application at
// 0xFFF00000-0xFFFDBFFF and the boot program at 0xFFFDC000-0xFFFFBFFF.
FlashRange DefaultApplicationRange(std::uint32_t hardwareCode);
FlashRange DefaultBootRange(std::uint32_t hardwareCode);
FlashRange ApplicationRange(const SimNode &node);
FlashRange BootRange(const SimNode &node);

// A node has a boot program unless its boot check word B says it has none; it runs its
// application while its running-mode word is not 0. A node without boot program always runs
// its application.
bool HasBootProgram(const SimNode &node);
bool RunsApplication(const SimNode &node);

// Flash access. Reads wrap at the end of the address space as the memory view does; writes
// and erasures stop at its end.
std::vector<std::uint8_t> ReadFlash(const FlashMemory &memory, std::uint32_t address, std::size_t count);
void WriteFlash(FlashMemory &memory, std::uint32_t address, const std::uint8_t *bytes, std::size_t count);
void EraseFlash(FlashMemory &memory, std::uint32_t first, std::uint32_t last);

// A 32-bit digest of the flash of a range: FNV-1a over the address and bytes of every page
// part in the range that is not blank, in address order. A blank range gives 0x811C9DC5.
std::uint32_t RangeDigest(const FlashMemory &memory, FlashRange range);

// True when two flash memories hold the same bytes throughout the range.
bool RangesEqual(const FlashMemory &a, const FlashMemory &b, FlashRange range);

// Carries out a checked flash dialogue command (2, 3, 8, 9, 10, 11, 12, 14) and returns the
// reply code. Restarts and erase times are set in `response`.
std::uint32_t HandleFlashCommand(SimNode &node, std::uint32_t command, const std::uint8_t *request,
                                 Response &response);

// A line the node answered "try again" without writing it (a fault's reply code): the
// program sends it again, with the tick sum grown once more.
void NoteLineRepeatAsked(SimNode &node, std::uint32_t command);

// The 1024 bytes of a memory view at `address`.
std::vector<std::uint8_t> MemoryView(const SimNode &node, std::uint32_t address);

// Reply code of the memory test.
std::uint32_t MemoryTest(const SimNode &node);

// A restart forgets the upgrade in progress (erase runs, lines, verification).
void ForgetUpgrade(SimNode &node);

// "START-END" in hexadecimal (0x optional), start not above end.
std::string ParseFlashRange(std::string_view text, FlashRange &range);
std::string FormatFlashRange(FlashRange range);

// The flash state words of a `dump` line: the erase and programming runs, the range verified
// last and a digest of each range.
std::string DescribeFlashState(const SimNode &node);

// Control channel: `count` bytes of flash at `address` as hexadecimal, and writing bytes given
// in hexadecimal into the flash without touching anything else (to spoil a programmed range).
std::string FlashHex(const SimNode &node, std::uint32_t address, std::size_t count);
std::string PokeFlash(SimNode &node, std::uint32_t address, std::string_view hex);

} // namespace tarnlink::nodesim
