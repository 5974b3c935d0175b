/*
 * Maps each of the 20 coloured result texts to the label number it serves, and draws such a text
 * in a stored colour on a button-face background. ShowColouredResult finds the instance through
 * ColouredTextLabelId and sets the colour before the text, so the repaint that SetText asks for
 * already uses the new colour. FirstUse clears the stored text and colour only on the first setter
 * call.
 */
#include "app/coloured_text.h"

#include <QEvent>
#include <QPainter>

namespace tarnlink {

namespace {
// The index is the instance number, and the last entry is 0, so instance 19 serves no label and
// can never be matched.
constexpr int LabelIds[20] = {1052, 1053, 1054, 1055, 1056, 1060, 1061, 1062, 1181, 1064,
                              1069, 1193, 1182, 1078, 1190, 1191, 1192, 1194, 1195, 0};
} // namespace

int ColouredTextLabelId(int instance)
{
    // An out-of-range instance gives 0, which ShowColouredResult treats as no label.
    return instance >= 0 && instance < 20 ? LabelIds[instance] : 0;
}

bool ShowColouredResult(const std::array<CColouredText *, 20> &instances, int labelId, std::uint32_t colour,
                        const QString &text)
{
    for (int i = 0; i < 20; ++i) {
        // A labelId of 0 matches nothing, not even instance 19. A null pointer at the matching
        // slot is skipped. The nonzero ids are distinct, so at most one instance is updated.
        if (labelId != 0 && ColouredTextLabelId(i) == labelId && instances[static_cast<std::size_t>(i)]) {
            instances[static_cast<std::size_t>(i)]->SetTextColour(colour);
            instances[static_cast<std::size_t>(i)]->SetText(text);
            return true;
        }
    }
    return false;
}

CColouredText::CColouredText(QWidget *parent) : QLabel(parent)
{
    background_ = palette().brush(QPalette::Button);
}

void CColouredText::FirstUse()
{
    if (initialised_ == 0) {
        text_.clear();
        textColour_ = 0;
        initialised_ = 1;
    }
}

void CColouredText::SetTextColour(std::uint32_t colour)
{
    FirstUse();
    textColour_ = colour;
}

void CColouredText::SetText(const QString &text)
{
    FirstUse();
    text_ = text;
    setText(text);
    update();
}

void CColouredText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), background_);
    // Unpacks the Rgb layout. For example, Rgb(255,0,0) is 0x0000FF, which gives QColor(255,0,0).
    p.setPen(QColor(static_cast<int>(textColour_ & 0xFF), static_cast<int>((textColour_ >> 8) & 0xFF),
                    static_cast<int>((textColour_ >> 16) & 0xFF)));
    // Draws QLabel's own text, which SetText keeps equal to text_.
    p.drawText(contentsRect(), static_cast<int>(alignment()), text());
}

void CColouredText::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new colour scheme: keep matching the dialog's button-face background.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        background_ = palette().brush(QPalette::Button);
}

} // namespace tarnlink
