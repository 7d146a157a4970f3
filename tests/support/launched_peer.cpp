// The launched copy started on the layer's private connection, for tests of two processes talking.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/ipc.h"
#include "tests/support/launched_test.h"

namespace launched {

int SpawnConnected(const std::vector<std::string>& extra) {
  // Set only around the spawn, for the child to find in its environment. Left in place, they would
  // make IsLaunched() true in the parent as well.
  setenv("Q7_LAUNCHED_TEST", "1", 1);
  setenv("Q7_LAUNCHED_FOLDER", Folder().c_str(), 1);
  // Null outside a running test, so call this from a test's body.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> argv{SelfPath(),
                                std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const int pid = plat::ipc::Spawn(argv);
  unsetenv("Q7_LAUNCHED_TEST");
  unsetenv("Q7_LAUNCHED_FOLDER");
  return pid;
}

unsigned long ArgumentNumber(const std::string& name) {
  const std::string line = CommandLine(), key = "--" + name + "=";
  const size_t k = line.find(key);
  // Parsing stops at the first non-digit: for the name "n", "--n=80 --m=1" gives 80.
  return k == std::string::npos ? 0 : std::strtoul(line.c_str() + k + key.size(), nullptr, 10);
}

}  // namespace launched
