// One main for every test program: a QApplication on whatever platform QT_QPA_PLATFORM
// names (offscreen in the test runs), then GoogleTest.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
