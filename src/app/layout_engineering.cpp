// Template 104: the engineering layout, for work on a node's flash memory by hand.
#include "app/layout_helpers.h"
#include "app/layout_main.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tarnlink {

// Lays out template 104 on dlg in this order: the located-node row, the upgrade file list, the
// Flash and Memory button grids beside unread controls, and the Hardware Code row. Named, Button,
// Label and Address set each control's number as its objectName.
void BuildEngineeringLayout(QDialog *dlg)
{
    auto *root = new QVBoxLayout(dlg);

    auto *located = Named(new QGroupBox(QStringLiteral("Located Nodes"), dlg), 1019);
    auto *locatedRow = new QHBoxLayout(located);
    auto *nodes = Named(new QComboBox(located), 1008);
    // The 620 px floor keeps long node entries readable.
    nodes->setMinimumWidth(620);
    nodes->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    locatedRow->addWidget(nodes, 1);
    auto *update = Button(QStringLiteral("Update Nodes"), located, 1196);
    // Checkable, so the button holds a pressed or released state instead of acting once per click.
    update->setCheckable(true);
    locatedRow->addWidget(update);
    root->addWidget(located);

    auto *files = new QGroupBox(QStringLiteral("Upgrade filenames and details"), dlg);
    auto *filesRow = new QHBoxLayout(files);
    // Stretch 1 lets the file list fill the row.
    filesRow->addWidget(Named(new QComboBox(files), 1000), 1);
    root->addWidget(files);

    auto *middle = new QHBoxLayout;
    root->addLayout(middle);

    auto *flash = new QGroupBox(QStringLiteral("Flash"), dlg);
    auto *fg = new QGridLayout(flash);
    fg->addWidget(Button(QStringLiteral("Erase Boot"), flash, 1110), 0, 0);
    fg->addWidget(Button(QStringLiteral("Erase App"), flash, 1111), 0, 1);
    fg->addWidget(Button(QStringLiteral("Boot Mode"), flash, 1119), 1, 0);
    fg->addWidget(Button(QStringLiteral("App Mode"), flash, 1120), 1, 1);
    fg->addWidget(Button(QStringLiteral("Program Boot"), flash, 1112), 2, 0);
    fg->addWidget(Button(QStringLiteral("Program App"), flash, 1113), 2, 1);
    fg->addWidget(Button(QStringLiteral("Test BGA"), flash, 1129), 3, 0);
    fg->addWidget(Button(QStringLiteral("Request"), flash, 1134), 3, 1);
    middle->addWidget(flash);

    auto *memory = new QGroupBox(QStringLiteral("Memory"), dlg);
    auto *mg = new QGridLayout(memory);
    const struct {
        const char *caption;
        int id;
    } shows[] = {{"Show200000", 1114}, {"Show 214000", 1123}, {"Show FF4000", 1122}, {"Show 400000", 1121},
                 {"Show 80000", 1124}, {"Show 20000", 1116},  {"Show 3000", 1115},   {"Show 0", 1125}};
    int i = 0;
    // The loop places two buttons per row, in row i/2 and column i%2. For example, the fifth entry
    // (i=4) lands at row 2, column 0. The eight entries fill rows 0–3, so Higher and Lower start
    // at row 4.
    for (const auto &show : shows) {
        mg->addWidget(Button(QString::fromLatin1(show.caption), memory, show.id), i / 2, i % 2);
        ++i;
    }
    mg->addWidget(Button(QStringLiteral("Higher"), memory, 1117), 4, 0);
    mg->addWidget(Button(QStringLiteral("Lower"), memory, 1118), 4, 1);
    mg->addWidget(Button(QStringLiteral("Higher10000"), memory, 1127), 5, 0);
    mg->addWidget(Button(QStringLiteral("Lower10000"), memory, 1126), 5, 1);
    middle->addWidget(memory);

    // Controls of the template that no operation reads or writes.
    auto *other = new QVBoxLayout;
    other->addWidget(Named(new QListWidget(dlg), 1109));
    other->addWidget(Address(dlg, 1133));
    auto *text = Named(new QPlainTextEdit(dlg), 1156);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    other->addWidget(text);
    // Stretch 1 gives this column the spare width beside the two button grids.
    middle->addLayout(other, 1);

    auto *bottom = new QHBoxLayout;
    // The caption takes the spare width, which keeps Help at the right.
    bottom->addWidget(Label(QStringLiteral("Hardware Code"), dlg, 1011), 1);
    // Every layout built in these files ends with a Help button of the same number.
    bottom->addWidget(Button(QStringLiteral("&Help"), dlg, 57670));
    root->addLayout(bottom);
}

} // namespace tarnlink
