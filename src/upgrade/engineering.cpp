// The engineering layout: single flash commands, memory views and the memory test, each one
// request and one reply over a fresh connection to the selected node.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"

#include <QAbstractButton>
#include <functional>

namespace tarnlink {

namespace {

constexpr std::uint32_t MemoryViewStep = 0x3E0; // 992 bytes: the view overlaps the last one a little
constexpr std::uint32_t MemoryViewBigStep = 0x10000;

} // namespace

// The selected node as the target of an engineering request, or nullptr after telling the
// user there is none: a request without a node would go nowhere.
static const NodeRecord *EngineeringTarget(CTarnlinkDlg &dlg, bool holdOff)
{
    CTarnlinkDlg::ChoiceProblem why = CTarnlinkDlg::ChoiceProblem::None;
    const NodeRecord *record = dlg.ChosenNode(&why);
    if (!record) {
        dlg.TellChoiceProblem(why);
        return nullptr;
    }
    dlg.targetAddress = QString::fromLatin1(DottedAddress(record->Ip()).c_str());
    if (holdOff)
        dlg.discovery.holdOff = 1;
    return record;
}

// What an engineering exchange left in its slot: silence is reported with `noReplyString`,
// "OK" and "Error" say nothing more, anything else is the node's answer.
static void JudgeEngineeringReply(CTarnlinkDlg &dlg, ReplySlot slot, int noReplyString)
{
    const QString reply = dlg.replyText[slot];
    if (reply.isEmpty())
        ShowMessage(&dlg, LoadString(noReplyString));
    else if (reply != QLatin1String("OK") && reply != QLatin1String("Error"))
        ShowMessage(&dlg, reply);
}

void CTarnlinkDlg::SendEngineeringFlashCommand(std::uint32_t command)
{
    const NodeRecord *record = EngineeringTarget(*this, true);
    if (!record)
        return;
    const FlashRequest request = BuildFlashRequest(command, upgrade.EraseSequence, GetTickCount(),
                                                   record->HardwareCode());
    ++upgrade.EraseSequence;
    RequestExchange(request.data(), static_cast<int>(request.size()), FlashReplyA);
    JudgeEngineeringReply(*this, FlashReplyA, Str::NoUpgradeCommandReply);
}

void CTarnlinkDlg::SendEngineeringTestLine(std::uint32_t command, std::uint32_t address)
{
    const NodeRecord *record = EngineeringTarget(*this, false);
    if (!record)
        return;
    const LineMessage line = BuildTestLine(command, address, GetTickCount(), record->HardwareCode());
    RequestExchange(line.data(), static_cast<int>(line.size()), FlashReplyB);
    JudgeEngineeringReply(*this, FlashReplyB, Str::NoUpgradeCommandReply);
}

void CTarnlinkDlg::ShowMemory()
{
    const NodeRecord *record = EngineeringTarget(*this, true);
    if (!record)
        return;
    const EngineeringRequest request = BuildEngineeringRequest(CmdShowMemory, upgrade.memoryViewAddress, GetTickCount(),
                                                               record->HardwareCode());
    RequestExchange(request.data(), static_cast<int>(request.size()), MemoryReply);
    JudgeEngineeringReply(*this, MemoryReply, Str::NoCommandReply);
}

void CTarnlinkDlg::TestBGA()
{
    const NodeRecord *record = EngineeringTarget(*this, true);
    if (!record)
        return;
    const EngineeringRequest request = BuildEngineeringRequest(CmdTestBGA, 0, GetTickCount(), record->HardwareCode());
    RequestExchange(request.data(), static_cast<int>(request.size()), MemoryReply);
    JudgeEngineeringReply(*this, MemoryReply, Str::NoCommandReply);
}

void CTarnlinkDlg::ShowMemoryAt(std::uint32_t address)
{
    upgrade.memoryViewAddress = address;
    ShowMemory();
}

void CTarnlinkDlg::StepMemoryView(std::int64_t delta)
{
    // Unsigned 32-bit arithmetic: "Lower" from 0 wraps to the top of the address space.
    upgrade.memoryViewAddress = static_cast<std::uint32_t>(upgrade.memoryViewAddress + static_cast<std::uint32_t>(delta));
    ShowMemory();
}

void CTarnlinkDlg::ConnectEngineeringLayout()
{
    auto click = [this](int id, std::function<void()> handler) {
        if (auto *button = Ctl<QAbstractButton>(id))
            connect(button, &QAbstractButton::clicked, this, [handler] { handler(); });
    };
    click(Id::EraseBoot, [this] { SendEngineeringFlashCommand(CmdEraseBoot); });
    click(Id::EraseApp, [this] { SendEngineeringFlashCommand(CmdEraseApplication); });
    click(Id::BootMode, [this] { SendEngineeringFlashCommand(CmdEnterBootMode); });
    click(Id::AppMode, [this] { SendEngineeringFlashCommand(CmdEnterApplicationMode); });
    click(Id::ProgramBoot, [this] { SendEngineeringTestLine(CmdProgramBootLine, 0x3000); });
    click(Id::ProgramApp, [this] { SendEngineeringTestLine(CmdProgramApplicationLine, 0x20000); });
    const std::pair<int, std::uint32_t> shows[] = {
        {Id::Show200000, 0x200000}, {Id::Show214000, 0x214000}, {Id::ShowFF4000, 0xFF4000}, {Id::Show400000, 0x400000},
        {Id::Show80000, 0x80000},   {Id::Show20000, 0x20000},   {Id::Show3000, 0x3000},     {Id::Show0, 0}};
    for (const auto &[id, address] : shows)
        click(id, [this, address = address] { ShowMemoryAt(address); });
    click(Id::Higher, [this] { StepMemoryView(MemoryViewStep); });
    click(Id::Lower, [this] { StepMemoryView(-static_cast<std::int64_t>(MemoryViewStep)); });
    click(Id::Higher10000, [this] { StepMemoryView(MemoryViewBigStep); });
    click(Id::Lower10000, [this] { StepMemoryView(-static_cast<std::int64_t>(MemoryViewBigStep)); });
    click(Id::TestBga, [this] { TestBGA(); });
    // "Request" sends nothing.
}

} // namespace tarnlink
