// Tests that mount: each runs again in a mount namespace of its own (`unshare --mount`, as
// root), where its mounts reach nobody else and end with it. The outer run checks the inner
// run's verdict, or skips when this user or system cannot have such a namespace.
#pragma once

#include <gtest/gtest.h>

namespace kit_test {

class MountNamespaceTest : public testing::Test {
  protected:
    // In the outer run: skips, or runs this test again inside and fails when that run did not
    // pass. Inside: nothing.
    void SetUp() override;

    // True in the run inside the namespace: the body does its work only there.
    static bool inside();
};

}  // namespace kit_test
