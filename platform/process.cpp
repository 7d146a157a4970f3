/*
 * Answers Windows calls about the running program and its system from a few globals, the host's
 * /proc link and the cpuid instruction. GetVersion and GetVersionExA both encode the one g_version
 * record, so changing it through the test functions changes both answers together. The program
 * path is worked out afresh on each call, while the file version has to be set before it can be
 * read.
 */
#include "platform/process.h"

#include <climits>
#include <cstring>
#include <string>

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace plat {
namespace {

struct Version {
  DWORD major = 4, minor = 10, build = 1998, platform = VER_PLATFORM_WIN32_WINDOWS;
};

Version g_version;
std::string g_program_override;
// Kept apart from the string so that an empty override still counts as one.
bool g_program_overridden = false;
bool g_file_version_known = false;
DWORD g_file_version[2] = {0, 0};

std::string ProgramPath() {
  std::string host = g_program_override;
  if (!g_program_overridden) {
    char buf[PATH_MAX];
    // readlink writes no terminator, so the returned count alone marks where the path ends.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    host.assign(buf, static_cast<size_t>(n));
  }
  const std::string win = vinstall::HostToWindows(host);
  return win.empty() ? host : win;
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (module != 0 || buffer == nullptr || size == 0) {
    SetLastError(module != 0 ? ERROR_INVALID_HANDLE : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string path = ProgramPath();
  // The terminator needs a byte too: a 10-character path with size 10 is cut to 9 and gives 10,
  // while size 11 holds it whole and also gives 10. An uncut result is therefore always below
  // size.
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

BOOL GetProgramFileVersion(DWORD* most_significant, DWORD* least_significant) {
  if (!g_file_version_known) return FALSE_;
  if (most_significant) *most_significant = g_file_version[0];
  if (least_significant) *least_significant = g_file_version[1];
  return TRUE_;
}

void SetProgramFileVersion(DWORD most_significant, DWORD least_significant) {
  g_file_version[0] = most_significant;
  g_file_version[1] = least_significant;
  g_file_version_known = true;
}

DWORD GetVersion() {
  const Version& v = g_version;
  DWORD word = (v.major & 0xFF) | ((v.minor & 0xFF) << 8);
  if (v.platform == VER_PLATFORM_WIN32_NT) {
    // The build is held to 15 bits so that bit 31 stays clear, which marks NT: 5.0 build 2195
    // gives 0x08930005. The default record takes the other branch and gives 0x80000A04.
    word |= (v.build & 0x7FFF) << 16;
  } else {
    word |= 0x80000000u;
  }
  return word;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE_;
  }
  info->dwMajorVersion = g_version.major;
  info->dwMinorVersion = g_version.minor;
  // Off NT the version is packed above the build: 4.10 build 1998 becomes 0x040A07CE.
  info->dwBuildNumber = g_version.platform == VER_PLATFORM_WIN32_NT
                            ? g_version.build
                            : (g_version.major << 24) | (g_version.minor << 16) | (g_version.build & 0xFFFF);
  info->dwPlatformId = g_version.platform;
  info->szCSDVersion[0] = '\0';
  return TRUE_;
}

namespace {
DWORD g_processor_type = 0;
int g_processor_id_calls = 0;
}  // namespace

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  info->dwPageSize = 4096;
  info->dwAllocationGranularity = 65536;
  info->dwActiveProcessorMask = 1;
  info->dwNumberOfProcessors = 1;
  info->dwProcessorType = g_processor_type ? g_processor_type : PROCESSOR_INTEL_PENTIUM;
  // Whole division turns the type into the family digit: 586 gives 5, 486 gives 4.
  info->wProcessorLevel = static_cast<WORD>(info->dwProcessorType / 100);
}

bool ProcessorId(DWORD leaf, DWORD regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  ++g_processor_id_calls;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(leaf, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
  return true;
#else
  (void)leaf;
  return false;
#endif
}

namespace test {
void SetProcessorType(DWORD type) { g_processor_type = type; }
int ProcessorIdCalls() { return g_processor_id_calls; }
void ResetProcessorIdCalls() { g_processor_id_calls = 0; }
void ClearProgramFileVersion() { g_file_version_known = false; }
void SetProgramPath(const char* path) {
  g_program_overridden = path != nullptr;
  // A null path must not reach std::string, which cannot be built from one.
  g_program_override = path != nullptr ? path : "";
}
void SetWindowsVersion(DWORD major, DWORD minor, DWORD build, DWORD platform) {
  g_version = Version{major, minor, build, platform};
}
void ResetWindowsVersion() { g_version = Version{}; }
}  // namespace test

}  // namespace plat
