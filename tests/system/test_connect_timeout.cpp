// A node connection to an address where nobody answers gives up after about 21 s with the
// 10060 report, the wait the program's users know, instead of Linux's two minutes and more. The
// address has a static neighbour entry to a MAC address that nobody on the lab's bridge
// has, so the connection requests go out and nothing ever answers them.
#include "dialog_fixture.h"
#include "node_control.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTest>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const QString Silent = QStringLiteral("10.0.0.200");
const QString TimedOut = QStringLiteral("The attempt to connect timed out without establishing a connection. \n");

class ConnectTimeout : public DialogFixture {
protected:
    void SetUp() override
    {
        tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("replace"), Silent, QStringLiteral("lladdr"),
                                   QStringLiteral("02:00:00:00:ee:ee"), QStringLiteral("nud"), QStringLiteral("permanent"),
                                   QStringLiteral("dev"), QStringLiteral("eth0")});
        ASSERT_TRUE(Neighbour(Silent).contains(QStringLiteral("PERMANENT")));
    }
    void TearDown() override
    {
        DialogFixture::TearDown();
        tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("del"), Silent, QStringLiteral("dev"),
                                   QStringLiteral("eth0")});
    }
};

} // namespace

// Get Status to the silent address: the connection's own message and the status request's
// report, after 18 to 25 s; the dialog is usable again at once.
TEST_F(ConnectTimeout, SilentAddressGivesUpAfterAbout21Seconds)
{
    OpenDialog();
    auto *direct = dlg->Ctl<QCheckBox>(Id::DirectIp);
    QTest::mouseClick(direct, Qt::LeftButton, {}, QPoint(5, direct->height() / 2));
    ASSERT_TRUE(direct->isChecked());
    EnterAddress(dlg->Ctl<CIPAddressCtrl>(Id::CurrentIp), Silent);
    qint64 shownAfterMs = -1;
    QElapsedTimer clock;
    boxes.onShow = [&](const QString &text) {
        if (text == TimedOut)
            shownAfterMs = clock.elapsed();
    };
    clock.start();
    QTest::mouseClick(dlg->Ctl(Id::GetStatus), Qt::LeftButton);
    const qint64 returnedAfterMs = clock.elapsed();
    EXPECT_EQ(boxes.texts, (QStringList{TimedOut, QStringLiteral("LANMySocket::Connect,TimedOut")}));
    EXPECT_GE(shownAfterMs, 18000);
    EXPECT_LE(shownAfterMs, 25000);
    EXPECT_LE(returnedAfterMs - shownAfterMs, 1000);
    EXPECT_EQ(dlg->ExchangeBusy, 0);
    std::printf("connect to a silent address gave up after %lld ms\n", static_cast<long long>(shownAfterMs));
}
