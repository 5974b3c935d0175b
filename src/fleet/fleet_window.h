// The Fleet window: the located nodes with a check box each, a firmware file, the wave
// settings, Start and Stop, and a row per node that follows its upgrade. It runs the same
// fleet job as `tarnlink fleet upgrade`, beside the main window, and exports what it shows.
#pragma once

#include "fleet/fleet_journal.h"
#include "fleet/fleet_runner.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

namespace tarnlink {

class CTarnlinkDlg;

class FleetWindow : public QDialog {
public:
    explicit FleetWindow(CTarnlinkDlg &dlg);
    ~FleetWindow() override;

    // Fills the table with the nodes located now (their check boxes as they were).
    void Refresh();
    void Start();
    // Stop: no further node starts; a second Stop stops the running ones as Stop does.
    void Stop();
    // Writes what the table shows as CSV; "" or what failed.
    std::string ExportCsv(const std::string &path) const;
    bool Running() const { return runner_ && !runner_->Over(); }

    // Tests: the file a file chooser would give (unset: the platform's chooser).
    std::function<std::optional<std::string>()> pickFile;

    // Columns of the table.
    enum Column { Choose, Mac, Address, HardwareCode, Version, Phase, Progress, Result, ColumnCount };
    QTableWidget *Table() const { return table_; }
    QLineEdit *FileEdit() const { return file_; }
    QSpinBox *CanaryBox() const { return canary_; }
    QSpinBox *ParallelBox() const { return parallel_; }
    QSpinBox *MaxFailuresBox() const { return maxFailures_; }
    QRadioButton *BootButton() const { return boot_; }
    QPushButton *StartButton() const { return start_; }
    QPushButton *StopButton() const { return stop_; }
    QLabel *StatusLabel() const { return status_; }
    const FleetRunner *Runner() const { return runner_.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void ShowRow(int row);
    void Finished();
    void Lock(bool running);

    CTarnlinkDlg &dlg_;
    QTableWidget *table_ = nullptr;
    QLineEdit *file_ = nullptr;
    QRadioButton *boot_ = nullptr;
    QSpinBox *canary_ = nullptr;
    QSpinBox *parallel_ = nullptr;
    QSpinBox *maxFailures_ = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QPushButton *choose_ = nullptr;
    QPushButton *export_ = nullptr;
    QLabel *status_ = nullptr;
    std::unique_ptr<FleetJournal> journal_;
    std::unique_ptr<FleetRunner> runner_;
    std::vector<int> tableRowOfPlan_; // the table row of each plan row
    int stops_ = 0;
};

} // namespace tarnlink
