// Production configuration: a new node gets its MAC address; the part-number list and the
// MAC prefix of the production layouts.
#include "app/settings.h"
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"
#include "widgets/pic_edit.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <cstdio>

namespace tarnlink {

namespace {

// Production configuration request body: the six-byte MAC address.
constexpr std::size_t ProdConfigPrefixOffset = 32;
constexpr std::size_t ProdConfigSuffixOffset = 35;
constexpr int MacEntryPlaceholders = 6;
constexpr int ProdConfigAcceptedString = 135; // "Production Configuration Accepted."

} // namespace

void CTarnlinkDlg::ShowMacPrefix(const NodeRecord *record)
{
    // The first three bytes come from the settings when "MacPrefix" names them, otherwise
    // from the node's own address: a node on the line already carries its maker's prefix.
    std::array<std::uint8_t, 3> fromSettings{};
    if (ParseMacPrefix(settings.MacPrefix, fromSettings)) {
        production.MacPrefix = fromSettings;
    } else if (record) {
        const MacAddress mac = record->Mac();
        production.MacPrefix = {mac[0], mac[1], mac[2]};
    }
    ShowMacPrefixLabel();
}

void CTarnlinkDlg::ShowMacPrefixLabel()
{
    if (auto *label = Ctl<QLabel>(Id::MacPrefix)) {
        char text[16];
        std::snprintf(text, sizeof text, "%02X-%02X-%02X -", production.MacPrefix[0], production.MacPrefix[1],
                      production.MacPrefix[2]);
        label->setText(QString::fromLatin1(text));
    }
}

void CTarnlinkDlg::FillPartNumberList()
{
    auto *list = Ctl<QComboBox>(Id::PartNumber);
    if (!list || layout_ != DialogLayout::ProductionTest)
        return;
    list->clear();
    list->addItem(LoadString(ProdStr::SelectPartNumber), -1);
    for (std::size_t row = 0; row < PartNumberTable.size() && PartNumberTable[row].stringId != 0; ++row)
        list->addItem(LoadString(PartNumberTable[row].stringId), static_cast<int>(row));
    list->setCurrentIndex(0);
}

void CTarnlinkDlg::SendConfig()
{
    ChoiceProblem why = ChoiceProblem::None;
    const NodeRecord *record = ChosenNode(&why);
    if (!record) {
        if (why != ChoiceProblem::NothingChosen)
            TellChoiceProblem(why);
        return;
    }
    UpdateData(true);
    std::array<std::uint8_t, ProdConfigLength> request{};
    BuildHeader(request.data(), CmdProdConfig, request.size(), ProdConfigMarker, GetTickCount(),
                record->HardwareCode());
    targetAddress = QString::fromLatin1(DottedAddress(record->Ip()).c_str());
    production.lastConfiguredAddress = targetAddress;
    production.lastConfiguredHardwareCode = record->HardwareCode();
    for (std::size_t i = 0; i < production.MacPrefix.size(); ++i)
        request[ProdConfigPrefixOffset + i] = production.MacPrefix[i];
    discovery.holdOff = 1;
    auto *entry = Ctl<CPicEdit>(Id::MacAddress);
    if (!entry || entry->FilledCount() != MacEntryPlaceholders) {
        if (entry)
            entry->setFocus();
        return;
    }
    const QByteArray digits = entry->GetEnteredText(false).toLatin1();
    for (int i = 0; i < 3; ++i) {
        unsigned value = 0;
        const char pair[3] = {digits.at(2 * i), digits.at(2 * i + 1), 0};
        std::sscanf(pair, "%02X", &value);
        request[ProdConfigSuffixOffset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
    SealMessage(request.data(), request.size());
    // The record may be gone after the exchange: what the removal needs is taken now.
    const std::string mac = ColonMacText(record->Mac());
    const std::string interfaceName = NeighbourInterfaceFor(record->Ip());
    std::array<std::uint8_t, 6> sent{};
    std::copy_n(request.begin() + ProdConfigPrefixOffset, sent.size(), sent.begin());
    RequestExchange(request.data(), static_cast<int>(request.size()), ProdConfigReply);
    RemoveResolutionEntry(targetAddress.toStdString(), mac, interfaceName, false);
    // Only the node's acceptance makes the pool's address used: any other reply is shown and
    // leaves the address reserved for the unit.
    if (ShowReplyOutcome(ProdConfigReply, Str::NoConfigurationReply) &&
        replyText[ProdConfigReply] == QLatin1String(ReplyStringById(ProdConfigAcceptedString)))
        ConfirmPoolMac(mac, sent);
    ClearNodeTable();
}

} // namespace tarnlink
