// What the window and the command line write to the production database besides the run:
// the station, the operator, the run's verdict, and the database the settings name.
#pragma once

#include "app/settings.h"
#include "production/production_database.h"
#include "production/production_record.h"

#include <memory>
#include <string>

namespace tarnlink {

// The setting StationName, else the host's name.
std::string StationNameOf(const Settings &settings);
// The name of the account the program runs under.
std::string LoginName();
// PASS for a complete run whose every ticked row passed (a retry that passed counts), FAIL
// for anything else, a stopped or abandoned run too.
std::string RunVerdict(const std::string &ending, const std::array<std::string, ProductionRecordRows> &rowResults);
// The database the settings name: the SQLite file beside the production record unless
// ProductionDatabase is set. Null with `error` saying why.
std::unique_ptr<ProductionDatabase> OpenProductionDatabase(const Settings &settings, std::string &error);
// The database's record of an ended run (station and operator still to be filled in).
ProductionRunRecord DatabaseRecordOf(const ProductionRun &run, const std::string &ending);

} // namespace tarnlink
