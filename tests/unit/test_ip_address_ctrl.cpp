/*
 * Tests of CIPAddressCtrl: GetAddress returns how many of the four fields hold text and writes
 * blank ones as zero, while typed keys move from field to field with each field capped at 255.
 */
#include "platform/ip_address_ctrl.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace tarnlink;

TEST(IpAddressCtrl, FilledFieldCountAndBlankFieldsAsZero)
{
    CIPAddressCtrl ctrl;
    std::array<std::uint8_t, 4> bytes{9, 9, 9, 9};
    // Even with no field filled, the caller's bytes are overwritten: the 9s become 0.
    EXPECT_EQ(ctrl.GetAddress(bytes), 0);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(ctrl.IsBlank());

    ctrl.Field(0)->setText(QStringLiteral("10"));
    ctrl.Field(2)->setText(QStringLiteral("7"));
    // Fields 1 and 3 stay blank, so the count is 2 and they read as 0.
    EXPECT_EQ(ctrl.GetAddress(bytes), 2);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{10, 0, 7, 0}));

    ctrl.SetAddress(192, 168, 1, 44);
    EXPECT_EQ(ctrl.GetAddress(bytes), 4);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{192, 168, 1, 44}));
    ctrl.ClearAddress();
    EXPECT_TRUE(ctrl.IsBlank());
}

TEST(IpAddressCtrl, TypingMovesOnAndRefusesValuesAbove255)
{
    CIPAddressCtrl ctrl;
    // Shown so that focus can move, letting focusWidget follow each field change.
    ctrl.show();
    ctrl.Field(0)->setFocus();
    // Each key goes where the focus is, as typing would.
    for (QChar c : QStringLiteral("10.0.0.300"))
        QTest::keyClick(ctrl.focusWidget(), c.toLatin1());
    std::array<std::uint8_t, 4> bytes{};
    EXPECT_EQ(ctrl.GetAddress(bytes), 4);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 255) << "a field holds one byte: 300 becomes 255";
    EXPECT_EQ(ctrl.Field(3)->text(), QStringLiteral("255"));
}
