// GoogleTest's command line and nothing else: it prints the linked GoogleTest's own help for
// --help, and for a flag that this GoogleTest does not take, and runs nothing. The self-tests
// read from it which flags the GoogleTest that the check program links has.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return 0;
}
