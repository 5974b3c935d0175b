// One main for every test program: a QApplication on whatever platform QT_QPA_PLATFORM
// names (offscreen in the test runs), then GoogleTest. The program's own state (the
// journal of temporary ARP entries) goes to a directory of the test program's, never to
// the home directory of whoever runs the tests, and the ARP entry helper is the one just
// built; a test that wants another names it itself.
#include "platform/neigh_entries.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir state;
    if (!state.isValid())
        return 1;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    tarnlink::SetNeighHelperPath(TARNLINK_NEIGH_HELPER);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
