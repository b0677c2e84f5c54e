// Stands in for the libsndfile peer tests on a machine without libsndfile.
#include <gtest/gtest.h>

TEST(Peer, LibsndfileComparisons) {
    GTEST_SKIP() << "libsndfile not found: install libsndfile1-dev to run the peer tests";
}
