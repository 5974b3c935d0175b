// The flash upgrade: the node is switched into the running mode the upgrade needs, the range
// erased block by block, programmed line by line, verified and finished. Every accepted reply
// of the node sends the next request; timer 2 watches for silence.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "control/wire/reply_codes.h"
#include "platform/ip_address_ctrl.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tarnlink {

namespace {

constexpr int BootPresent = 2;
constexpr std::uint32_t ProgressIntervalMs = 100;

struct TargetCommands {
    std::uint32_t modeSwitch;
    std::uint32_t erase;
    std::uint32_t line;
    std::uint32_t area;
};

TargetCommands CommandsOf(int target)
{
    if (target == 1)
        return {CmdEnterApplicationMode, CmdEraseBoot, CmdProgramBootLine, LineAreaBoot};
    return {CmdEnterBootMode, CmdEraseApplication, CmdProgramApplicationLine, LineAreaApplication};
}

} // namespace

void CTarnlinkDlg::StartUpgrade()
{
    if (!UpdateData(true))
        return;
    StopUpgrade(false);

    auto *files = Ctl<QComboBox>(Id::UpgradeFiles);
    const int item = files ? files->currentIndex() : -1;
    if (item < 0)
        return;
    const int entry = files->itemData(item).toInt();
    if (entry < 0 || entry >= CatalogueSlots)
        return;
    upgrade.selectedFile = entry;
    const std::string &fileName = upgrade.catalogue.entries[static_cast<std::size_t>(entry)].fileName;
    if (!image.LoadImageFile(fileName, discovery.memoryMapClass)) {
        ShowMessage(this, QString::fromLatin1(image.ErrorText().c_str()));
        return;
    }
    // A range that ends below its start, or whose lines lie outside the image, would send
    // bytes that are not in the file: such an image is refused before anything is sent.
    if (!RangeFitsImage(image, RangeOfTarget(image, UpgradeTarget))) {
        ShowMessage(this, QString::fromLatin1(ImageFaultyDataText));
        return;
    }

    NodeRecord *record = discovery.selectedIndex >= 0 ? discovery.table.At(discovery.selectedIndex) : nullptr;
    if (!record) {
        if (!DirectAddressing())
            return;
        // Direct addressing: the node is the one Get Status put into slot 0, at the address
        // typed now, and the image says which hardware it is for.
        discovery.CurrentHardwareCode = image.HardwareCode;
        discovery.selectedIndex = 0;
        Ipv4Address typed{};
        auto *current = Ctl<CIPAddressCtrl>(Id::CurrentIp);
        if (!current || current->GetAddress(typed) != 4) {
            ShowMessage(this, LoadString(Str::EnterNodeAddress));
            if (current)
                current->setFocus();
            return;
        }
        record = discovery.table.At(0);
        if (!record) {
            ShowMessage(this, LoadString(Str::UnableToPerform));
            return;
        }
        record->SetIp(typed);
    }
    targetAddress = QString::fromLatin1(DottedAddress(record->Ip()).c_str());
    if (targetAddress == QLatin1String("0.0.0.0")) {
        ShowMessage(this, LoadString(Str::NoIpAddress));
        return;
    }

    for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::Upgrade})
        if (QWidget *w = MainCtl(id))
            w->setEnabled(false);
    SetWaitCursorOn(1);
    const bool switchMode = upgrade.NodeBootState == BootPresent;
    if (switchMode) {
        ConnectFlashSocket();
        if (!m_FlashSocket || m_FlashSocket->Connected != 1) {
            for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::Upgrade})
                if (QWidget *w = MainCtl(id))
                    w->setEnabled(true);
            SetWaitCursorOn(0);
            return;
        }
    }
    upgrade.UpgradeInProgress = 1;
    upgrade.EraseSequence = 0;
    upgrade.linesTotal = 0;
    upgrade.linesSent = 0;
    upgrade.anyLineSent = false;
    if (switchMode) {
        upgrade.phase = UpgradePhase::SwitchingMode;
        ShowUpgradeProgress();
        SendFlashRequest(CommandsOf(UpgradeTarget).modeSwitch, 0);
    } else {
        NowInBootMode();
    }
}

void CTarnlinkDlg::NowInBootMode()
{
    if (hooks.nowInBootMode)
        hooks.nowInBootMode();
    discovery.holdOff = 10;
    upgrade.phase = UpgradePhase::Erasing;
    ShowUpgradeProgress();
    ConnectFlashSocket();
    if (m_FlashSocket && m_FlashSocket->Connected == 1) {
        SendFlashRequest(CommandsOf(UpgradeTarget).erase, upgrade.EraseSequence);
        ++upgrade.EraseSequence;
        ShowUpgradeProgress();
    }
}

void CTarnlinkDlg::StartProgramming()
{
    m_FlashSocket.reset();
    const FlashRange range = RangeOfTarget(image, UpgradeTarget);
    upgrade.RangeStart = range.start;
    upgrade.LastLineIndex = range.lastLineIndex;
    upgrade.linesTotal = CountNonBlankLines(image, range);
    upgrade.linesSent = 0;
    upgrade.anyLineSent = false;
    upgrade.phase = UpgradePhase::Programming;
    // The display turns to counting lines now and is painted while the connection for the
    // lines is made. Painted once the lines go out, it would hold up the first of them for
    // longer than many lines take.
    ShowUpgradeProgress();
    ConnectFlashSocket();
    if (!upgrade.UpgradeInProgress)
        return; // stopped while the connection was being made
    const TargetCommands commands = CommandsOf(UpgradeTarget);
    upgrade.line = StartLineMessage(commands.line, commands.area, GetTickCount(), discovery.CurrentHardwareCode);
    upgrade.LineIndex = 0;
    // The first line goes out whether or not the new connection came up: a dead connection
    // reports its send failure and the reply time-out ends the upgrade.
    if (!SendNextLine())
        SendTerminateAndVerify();
}

bool CTarnlinkDlg::SendNextLine()
{
    discovery.holdOff = 6;
    // Erased flash reads 0xFF: blank lines need not be sent. A line index keeps counting
    // from the range start, so the node still knows where each line belongs.
    while (upgrade.LineIndex <= upgrade.LastLineIndex && LineIsBlank(image, upgrade.RangeStart, upgrade.LineIndex))
        ++upgrade.LineIndex;
    if (upgrade.LineIndex > upgrade.LastLineIndex)
        return false;
    const std::uint8_t *lineBytes = LineData(image, upgrade.RangeStart, upgrade.LineIndex);
    if (!lineBytes)
        return false; // cannot happen for a range that fits the image, which StartUpgrade checks
    const std::uint32_t address = upgrade.RangeStart + LineSize * upgrade.LineIndex;
    PrepareNextLine(upgrade.line, upgrade.LineIndex, address, lineBytes, GetTickCount());
    if (!upgrade.anyLineSent || upgrade.LineIndex != upgrade.lastSentIndex)
        ++upgrade.linesSent;
    upgrade.anyLineSent = true;
    upgrade.lastSentIndex = upgrade.LineIndex;
    // The line goes out first: the display is updated while the node takes it.
    SendOnFlashSocket(upgrade.line.data(), static_cast<int>(upgrade.line.size()));
    ShowUpgradeProgress();
    ++upgrade.LineIndex;
    return true;
}

void CTarnlinkDlg::SendTerminateAndVerify()
{
    const bool counted = upgrade.phase == UpgradePhase::Programming && upgrade.linesTotal > 0;
    // The request goes out first: the display is updated while the node verifies.
    SendFlashRequest(CmdTerminateAndVerify, 0);
    if (!upgrade.UpgradeInProgress)
        return; // a failed send whose report let the upgrade end meanwhile
    if (counted)
        ShowUpgradeProgress(true);
    upgrade.phase = UpgradePhase::Verifying;
    ShowUpgradeProgress();
}

void CTarnlinkDlg::HandleFlashReply(const std::uint8_t *bytes, int count)
{
    const FlashReplyCheck check = CheckFlashReply(bytes, count > 0 ? static_cast<std::size_t>(count) : 0);
    if (check.verdict == FlashReplyVerdict::Ignored)
        return;
    if (check.verdict != FlashReplyVerdict::Accepted) {
        StopUpgrade(true);
        ShowMessage(this, LoadString(RejectionStringId(check.verdict)));
        return;
    }
    upgrade.ReplyTimeoutCount = 0;
    switch (check.code) {
    case LineDidNotFlashTryRepeat:
        if (upgrade.LineIndex > 0)
            --upgrade.LineIndex; // back to the line just sent
        [[fallthrough]];
    case LineFlashedOK:
        if (!SendNextLine())
            SendTerminateAndVerify();
        break;
    case EnteringBootMode:
    case EnteringApplicationMode:
        // The node restarts in the other running mode; its identify replies tell when.
        if (m_FlashSocket)
            m_FlashSocket->Close();
        upgrade.phase = UpgradePhase::WaitingForRestart;
        ShowUpgradeProgress();
        break;
    case BlockErasedMoreToGo:
        PumpWait(2);
        if (!upgrade.UpgradeInProgress)
            return; // stopped during the wait
        SendFlashRequest(CommandsOf(UpgradeTarget).erase, upgrade.EraseSequence);
        ++upgrade.EraseSequence;
        ShowUpgradeProgress();
        break;
    case AllBlocksErased:
        PumpWait(2);
        if (!upgrade.UpgradeInProgress)
            return;
        StartProgramming();
        break;
    case VerificationOK:
    case VerificationOKAlt:
        SendFlashRequest(CmdFinishUpgrade, 0);
        StopUpgrade(true);
        ShowMessage(this, LoadString(Str::FlashUpgradeDone));
        break;
    default: {
        const QString text = QString::fromLatin1(ReplyCodeText(check.code));
        StopUpgrade(true);
        ShowMessage(this, text);
        break;
    }
    }
}

void CTarnlinkDlg::StopUpgrade(bool forgetNodes)
{
    if (forgetNodes)
        ClearNodeTable();
    upgrade.LastLineIndex = 0;
    upgrade.EraseSequence = 0;
    upgrade.UpgradeInProgress = 0;
    discovery.holdOff = 0;
    SetWaitCursorOn(0);
    if (m_FlashSocket)
        m_FlashSocket->Close();
    if (QWidget *button = MainCtl(Id::Upgrade))
        button->setEnabled(true);
    upgrade.phase = UpgradePhase::Idle;
    ShowUpgradeProgress();
}

void CTarnlinkDlg::OnUpgradeStop()
{
    if (!upgrade.UpgradeInProgress)
        return;
    const MbResult answer = ShowMessage(
        this,
        QStringLiteral("Stop the upgrade now? The node keeps what has been written so far and may not start "
                       "until it has been upgraded completely."),
        MbButtons::YesNo);
    // The upgrade went on while the question was open and may have ended by itself.
    if (answer != MbResult::Yes || !upgrade.UpgradeInProgress)
        return;
    StopUpgrade(true);
    ShowMessage(this, QStringLiteral("The upgrade has been stopped. Upgrade the node again before it is used."));
}

void CTarnlinkDlg::ShowUpgradeProgress(bool finalCount)
{
    const bool running = upgrade.UpgradeInProgress != 0 && upgrade.phase != UpgradePhase::Idle;
    if (running && upgrade.phase == UpgradePhase::Programming) {
        // Lines go out thousands a second; the display follows ten times a second. This test
        // comes first: it is all that a line costs here between two updates. The display
        // turns to counting lines before the first line (while the connection for the lines
        // is made), and shows the last line once it is answered, just before the
        // verification (then painted once the request has gone).
        const std::uint32_t now = GetTickCount();
        const bool first = upgrade.linesSent == 0;
        if (!first && !finalCount && now - upgrade.progressShownAt < ProgressIntervalMs)
            return;
        upgrade.progressShownAt = now;
    }
    auto *phase = Ctl<QLabel>(Id::UpgradePhase);
    auto *bar = Ctl<QProgressBar>(Id::UpgradeProgress);
    auto *stop = Ctl<QPushButton>(Id::UpgradeStop);
    if (!phase || !bar || !stop)
        return;
    phase->setVisible(running);
    bar->setVisible(running);
    stop->setVisible(running);
    stop->setEnabled(running);
    if (!running) {
        bar->setRange(0, 1);
        bar->setValue(0);
        phase->clear();
        return;
    }
    const bool boot = UpgradeTarget == 1;
    QString text;
    switch (upgrade.phase) {
    case UpgradePhase::SwitchingMode:
        text = boot ? QStringLiteral("Switching the node to its application...")
                    : QStringLiteral("Switching the node to its boot program...");
        break;
    case UpgradePhase::WaitingForRestart:
        text = QStringLiteral("Waiting for the node to restart...");
        break;
    case UpgradePhase::Erasing:
        text = upgrade.EraseSequence == 0 ? QStringLiteral("Connecting to the node to erase...")
                                          : QStringLiteral("Erasing block %1...").arg(upgrade.EraseSequence);
        break;
    case UpgradePhase::Programming:
        text = QStringLiteral("Programming line %1 of %2...").arg(upgrade.LineShown()).arg(upgrade.linesTotal);
        break;
    case UpgradePhase::Verifying:
        text = QStringLiteral("Verifying...");
        break;
    case UpgradePhase::Idle:
        break;
    }
    phase->setText(text);
    // The bar measures the lines; before them it stays empty and still. How long the node
    // takes to switch, restart and erase is not known, and an animated busy bar would keep
    // the dialog repainting many times a second throughout those waits; the phase text says
    // what is happening (and counts the erased blocks).
    const bool counting = upgrade.phase == UpgradePhase::Programming && upgrade.linesTotal > 0;
    bar->setTextVisible(counting || upgrade.phase == UpgradePhase::Verifying);
    if (counting) {
        bar->setRange(0, static_cast<int>(upgrade.linesTotal));
        bar->setValue(static_cast<int>(upgrade.linesSent));
    } else {
        bar->setRange(0, 1);
        bar->setValue(upgrade.phase == UpgradePhase::Verifying ? 1 : 0);
    }
    // Told once the whole display shows the phase.
    if (hooks.upgradeProgress)
        hooks.upgradeProgress(text);
}

} // namespace tarnlink
