// The running program and the system it runs on: the program file's path and the Windows version the
// layer reports (Windows 98, 4.10, unless a test or the installation's settings say otherwise).
#pragma once
#include "platform/core.h"
#include "platform/vinstall.h"

namespace plat {

// The program file's path for module 0 (the only module so far): its Windows path when it lies in a
// mapped drive, else its host path. A path that does not fit is cut to size - 1 characters, gives
// size and sets ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};

// Low byte the major version, next byte the minor; the high word the build on NT, and bit 31 set
// on the Windows 95 family.
DWORD GetVersion();
// Fills the record; its size field must be set first, else the call fails.
BOOL GetVersionExA(OSVERSIONINFOA* info);

// The processor as the system describes it: an Intel Pentium-class processor (586) unless a test says
// otherwise; the other fields as a one-processor machine with 4 KB pages.
constexpr DWORD PROCESSOR_INTEL_386 = 386;
constexpr DWORD PROCESSOR_INTEL_486 = 486;
constexpr DWORD PROCESSOR_INTEL_PENTIUM = 586;
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
void GetSystemInfo(SYSTEM_INFO* info);
// The processor's identification instruction: the four registers of a leaf (all 0 where the host has no
// such instruction). Gives false when the host cannot run it.
bool ProcessorId(DWORD leaf, DWORD regs[4] /* eax, ebx, ecx, edx */);

// The file version of the running program's version resource (VS_FIXEDFILEINFO's two words). The layer's
// programs carry none unless their launcher or a test gives one: FALSE then.
BOOL GetProgramFileVersion(DWORD* most_significant, DWORD* least_significant);
void SetProgramFileVersion(DWORD most_significant, DWORD least_significant);

namespace test {
void ClearProgramFileVersion();
void SetProcessorType(DWORD type);  // 0: back to the default
// Counts the identification instructions run since the last reset.
int ProcessorIdCalls();
void ResetProcessorIdCalls();
void SetProgramPath(const char* host_path);  // null: the real program file again
void SetWindowsVersion(DWORD major, DWORD minor, DWORD build, DWORD platform);
void ResetWindowsVersion();
}  // namespace test

}  // namespace plat
