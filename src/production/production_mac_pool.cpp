// The MAC pool in the production configuration layout: choosing a unit fills the MAC entry
// with an address of the pool (the unit's own when the database knows it already), reserved
// for it until the node confirms the configuration or the window closes.
#include "app/tarnlink_dlg.h"
#include "discovery/wire/node_details.h"
#include "platform/message_box.h"
#include "production/production_store.h"
#include "transport/wire/printable_text.h"
#include "widgets/pic_edit.h"

#include <QUuid>

namespace tarnlink {

namespace {

const char *const PoolUsedUpText =
    "The MAC pool is used up: every address of the setting MacPool is taken by a unit or reserved. Add a range "
    "to MacPool before you configure more units.";

} // namespace

void CTarnlinkDlg::OfferPoolMac(const NodeRecord *record)
{
    std::vector<MacRange> pool;
    const std::string poolProblem = ParseMacPool(settings.MacPool, pool);
    if (pool.empty() && poolProblem.empty())
        return; // no pool: the operator types the address
    const std::string unit = CanonicalMac(MacText(*record));
    if (unit == production.offeredUnit)
        return; // the same unit chosen again (the list refreshed): what was typed stays
    production.offeredUnit = unit;
    production.offeredMac.clear();
    auto *entry = Ctl<CPicEdit>(Id::MacAddress);
    if (!poolProblem.empty()) {
        ShowMessage(this, QString::fromStdString(poolProblem));
        return;
    }
    std::string failure;
    ProductionDatabase *db = ProductionDb(failure);
    std::string mac;
    if (db) {
        // A unit back for rework keeps the address it was given.
        ProductionUnit known;
        MacAllocation allocation;
        if (db->FindUnit(unit, "", known, failure) ||
            (failure.empty() && db->FindAllocation(unit, allocation, failure) && allocation.state == "used")) {
            mac = unit;
        } else if (failure.empty()) {
            if (production.macSession.empty())
                production.macSession = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            failure = db->ReserveMac(pool, {unit, StationNameOf(settings), production.macSession}, mac);
            if (failure.empty() && mac.empty()) {
                if (entry)
                    entry->ResetToTemplate();
                ShowMessage(this, QString::fromLatin1(PoolUsedUpText));
                return;
            }
        }
    }
    if (!failure.empty()) {
        production.database.reset();
        production.offeredUnit.clear(); // tried again when the unit is chosen again
        ShowMessage(this, QStringLiteral("The MAC pool cannot be read from the production database: %1. Type the "
                                         "address yourself, or choose the unit again.")
                              .arg(QString::fromStdString(PrintableUtf8(failure))));
        return;
    }
    std::uint64_t address = 0;
    if (!ParseMacAddress(mac, address))
        return;
    production.offeredMac = mac;
    production.MacPrefix = {static_cast<std::uint8_t>(address >> 40), static_cast<std::uint8_t>(address >> 32),
                            static_cast<std::uint8_t>(address >> 24)};
    ShowMacPrefixLabel();
    if (entry)
        entry->Fill(QString::fromStdString(mac.substr(9)).remove(QLatin1Char('-')));
}

void CTarnlinkDlg::ConfirmPoolMac(const std::string &unit, const std::array<std::uint8_t, 6> &sent)
{
    std::vector<MacRange> pool;
    if (!ParseMacPool(settings.MacPool, pool).empty() || pool.empty())
        return;
    std::uint64_t address = 0;
    for (const std::uint8_t byte : sent)
        address = address << 8 | byte;
    if (production.macSession.empty())
        production.macSession = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    std::string failure;
    if (ProductionDatabase *db = ProductionDb(failure))
        failure = db->ConfirmMac(pool, MacAddressText(address), {CanonicalMac(unit), StationNameOf(settings),
                                                                 production.macSession});
    // The unit has its new address: choosing a node afterwards is a new unit.
    production.offeredUnit.clear();
    production.offeredMac.clear();
    if (!failure.empty()) {
        production.database.reset();
        ShowMessage(this, QStringLiteral("The node took %1, but the production database could not record it: %2. "
                                         "Check that no other unit has this address.")
                              .arg(QString::fromStdString(MacAddressText(address)),
                                   QString::fromStdString(PrintableUtf8(failure))));
    }
}

void CTarnlinkDlg::FreePoolReservations()
{
    if (production.macSession.empty() || !production.database)
        return;
    production.database->FreeReservations(production.macSession);
}

} // namespace tarnlink
