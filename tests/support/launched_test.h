// Tests that run as the program a launcher starts: the test's body runs twice, once in the test program
// (which starts the launcher, e.g. the stand-in plug-in, with this very test as the program to launch)
// and once in the launched copy, where the real checks happen. The launched copy reports pass or fail in
// a file, so the outcome is known even when the launcher dies on purpose.
#pragma once
#include <string>
#include <vector>

namespace launched {

// True in the launched copy.
bool IsLaunched();
// A folder of its own for the current test (made by the parent, passed to the launched copy).
const std::string& Folder();
// The launched copy's command line as one text (as the program sees it on Windows).
std::string CommandLine();
// The text of a file in Folder() ("" when missing).
std::string ReadFile(const std::string& name);
void WriteFile(const std::string& name, const std::string& bytes);

// In the launched copy: writes the outcome of the test when it goes out of scope.
class Report {
 public:
  Report() = default;
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
};

struct Outcome {
  int launcher_status = -1;  // exit status of the launcher (-1: it had to be killed)
  std::string result;        // "pass" or "fail" from the launched copy, "" when it reported nothing
  std::string output;        // what the launcher and the launched copy printed
};
// In the parent: runs launcher_argv (the current test's program and filter are appended) with a time
// limit, and waits a little for the launched copy's report.
Outcome Run(const std::vector<std::string>& launcher_argv, int time_limit_ms = 60000);
// The stand-in plug-in's program path.
std::string FakePluginPath();
// In the parent: starts the current test again as a child on the layer's private connection
// (plat::ipc::Spawn), with extra arguments after the test filter; its process id, or -1.
int SpawnConnected(const std::vector<std::string>& extra);
// The number after "--NAME=" on the launched copy's command line (0 when missing).
unsigned long ArgumentNumber(const std::string& name);
// The current test program's path.
std::string SelfPath();

}  // namespace launched
