#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests of code that needs Qt's event loop, without a window.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
