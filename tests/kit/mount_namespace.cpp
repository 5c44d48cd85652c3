#include "tests/kit/mount_namespace.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/process/child_process.hpp"

namespace kit_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideVariable = "KIT_TEST_INSIDE_MOUNT_NAMESPACE";
// util-linux, which every Debian system has.
constexpr const char* kUnshare = "/usr/bin/unshare";

struct Outcome {
    int exit_code = -1;
    std::string output;
    std::string error;  // why it could not be run
};

Outcome run(const std::vector<std::string>& args) {
    Outcome outcome;
    kit::ChildProcess child;
    std::error_code error = child.start({kUnshare, args, {{kInsideVariable, "1"}}});
    if (!error) {
        child.close_input();
        kit::ChildOutput output;
        error = child.collect(output);
        outcome.exit_code = output.exit_code;
        outcome.output = output.out + output.err;
    }
    if (error) {
        outcome.error = error.message();
    }
    return outcome;
}

}  // namespace

bool MountNamespaceTest::inside() {
    const char* value = std::getenv(kInsideVariable);
    return value != nullptr && std::string(value) == "1";
}

void MountNamespaceTest::SetUp() {
    if (inside()) {
        return;
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may make a mount namespace and mount in it";
    }
    const std::vector<std::string> namespace_args = {"--mount", "--propagation=private", "--"};
    std::vector<std::string> probe = namespace_args;
    probe.emplace_back("/bin/true");
    if (const Outcome refused = run(probe); refused.exit_code != 0 || !refused.error.empty()) {
        GTEST_SKIP() << "this system refuses a mount namespace: " << refused.error
                     << refused.output;
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error) << "/proc/self/exe: " << error.message();
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> args = namespace_args;
    args.push_back(self.string());
    args.push_back("--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name());
    const Outcome inner = run(args);
    ASSERT_TRUE(inner.error.empty()) << inner.error;
    if (inner.exit_code == 0 && inner.output.find("[  SKIPPED ] 1 test") != std::string::npos) {
        GTEST_SKIP() << "skipped inside the mount namespace:\n" << inner.output;
    }
    EXPECT_EQ(inner.exit_code, 0) << inner.output;
    // A filter that selected nothing would pass as well.
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test."), std::string::npos) << inner.output;
}

}  // namespace kit_test
