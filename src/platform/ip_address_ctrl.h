// The IPv4 address control: four number fields separated by dots. It reports how many
// fields are filled (0 to 4) and reads blank fields as 0.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

namespace tarnlink {

class CIPAddressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CIPAddressCtrl(QWidget *parent = nullptr);

    // Fills `bytes` (blank fields as 0) and returns the number of filled fields.
    int GetAddress(std::array<std::uint8_t, 4> &bytes) const;
    void SetAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    void SetAddress(const std::array<std::uint8_t, 4> &bytes);
    void ClearAddress();
    bool IsBlank() const;

    // Field access for tests and keyboard handling.
    QLineEdit *Field(int index) const { return fields_[static_cast<std::size_t>(index)]; }

signals:
    void AddressChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::array<QLineEdit *, 4> fields_{};
};

} // namespace tarnlink
