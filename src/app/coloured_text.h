// A static text drawn in a colour of the program's choosing on the dialog's own background.
// The production-test layout shows its results with it.
#pragma once

#include <QBrush>
#include <QLabel>
#include <array>
#include <cstdint>

namespace tarnlink {

// Colour value as the program keeps it: red in the lowest byte, then green, then blue.
constexpr std::uint32_t Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16);
}

class CColouredText : public QLabel {
    Q_OBJECT
public:
    explicit CColouredText(QWidget *parent = nullptr);

    void SetTextColour(std::uint32_t colour);
    void SetText(const QString &text);

    std::uint32_t TextColour() const { return textColour_; }
    QString StoredText() const { return text_; }
    bool Initialised() const { return initialised_ != 0; }
    QBrush BackgroundBrush() const { return background_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FirstUse();

    std::uint32_t textColour_ = 0;
    QBrush background_;
    QString text_;
    int initialised_ = 0;
};

// The label each of the 20 instances serves in the production-test layout; 0 for none.
int ColouredTextLabelId(int instance);

// Shows a result on the instance that serves `labelId`: colour first, then text. An id
// that no instance serves changes nothing; returns whether one did.
bool ShowColouredResult(const std::array<CColouredText *, 20> &instances, int labelId, std::uint32_t colour,
                        const QString &text);

} // namespace tarnlink
