// The network functions: everything goes over the channel to the browser plug-in (base/inet_w.h).
#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>

#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/inet_w.h"
#include "base/inetfsp.h"
#include "base/intl_w.h"
#include "base/messag_w.h"
#include "base/netprof.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/sffile.h"
#include "expr/symdict.h"
#include "modules/services.h"

namespace {

// URL length is counted in bytes, and UrlArgument cuts a longer URL to this size instead of
// refusing it.
constexpr int32_t kUrlMax = 2047;
constexpr int32_t kPathBuffer = 261;
constexpr int32_t kNameBuffer = 512;
constexpr uint32_t kWebSchemes = kSchemeHttp | kSchemeHttps;
constexpr uint32_t kFetchSchemes = kSchemeHttp | kSchemeFile | kSchemeHttps;
// The day number of 1 January 1970 in a count whose day 1 is 1 January 1900.
constexpr double kDaysTo1970 = 25568.0;
constexpr int32_t kSecondsPerDay = 86400;

std::string UrlArgument(int argc, Value* argv) {
  std::string url = ArgumentText(argc, argv, 0);
  if (url.size() > kUrlMax) url.resize(kUrlMax);
  return url;
}

bool HasArgument(int argc, Value*, int at) { return at < argc; }

// The time-out argument in seconds: when given and not negative, else 30.
uint32_t TimeoutArgument(int argc, Value* argv, int at) {
  // PostUrlFn ORs its flags into the word returned here, so a given time-out is held to the low 16
  // bits: 70000 seconds becomes 4464, and 65536 becomes 0.
  if (!HasArgument(argc, argv, at)) return kDefaultUrlTimeout;
  const int32_t t = ValueInteger(&argv[at]);
  return t < 0 ? kDefaultUrlTimeout : static_cast<uint32_t>(t) & 0xFFFF;
}

// Which schemes a URL function may reach: all the listed ones when trusting, only http and https when not.
bool Reachable(const std::string& url, uint32_t schemes) {
  // False does not tell an unknown scheme from a refused one. Callers that answer those
  // differently test IsUrlScheme first.
  return IsUrlScheme(url.c_str(), NotTrusting() ? (schemes & kWebSchemes) : schemes) != 0;
}

// Returns the null handle, so a text function can show the alert, set the status and leave in one
// return statement.
MemHandle Refuse(int32_t insert) {
  ShowAlert(kAlertNotTrusting, insert);
  SetIOStatus(kIoRefused);
  return 0;
}

MemHandle ReadUrlFn(int argc, Value* argv) {
  // Cleared first, so a status left by an earlier call is not taken for this one's.
  SetIOStatus(0);
  const std::string url = UrlArgument(argc, argv);
  const uint32_t timeout = TimeoutArgument(argc, argv, 1);
  // A javascript: URL would run the piece's text in the page; it is read only while trusting.
  if (!IsUrlScheme(url.c_str(), kFetchSchemes | kSchemeJavascript)) {
    // An unknown scheme is a bad name and raises no alert; a known scheme that is out of reach
    // goes through Refuse below. The order of the two tests keeps the answers apart.
    SetIOStatus(kIoInvalidName);
    return 0;
  }
  if (!Reachable(url, kFetchSchemes | kSchemeJavascript)) return Refuse(kRefusedReadUrl);
  return ReadUrlReply(url.c_str(), nullptr, timeout);
}

MemHandle PostUrlFn(int argc, Value* argv) {
  SetIOStatus(0);
  const std::string url = UrlArgument(argc, argv);
  // One word carries the time-out and the option bits. Without a fourth argument the default
  // header is on and the file body off.
  uint32_t flags = TimeoutArgument(argc, argv, 2) | kReadTextPost | kReadTextDefaultHeader;
  if (HasArgument(argc, argv, 3)) {
    const int32_t asked = ValueInteger(&argv[3]);
    // A fourth argument replaces both defaults: 0 turns both bits off, 2 gives the header alone, 6
    // gives both. Its other bits are ignored, and the post bit stays set.
    flags &= ~(kReadTextDefaultHeader | kReadTextFileBody);
    if (asked & 2) flags |= kReadTextDefaultHeader;
    if (asked & 4) flags |= kReadTextFileBody;
  }
  if (!IsUrlScheme(url.c_str(), kFetchSchemes)) {
    SetIOStatus(kIoInvalidName);
    return 0;
  }
  // The file bit has the plug-in send a local file named by the data: not while not trusting.
  if (!Reachable(url, kFetchSchemes) || (NotTrusting() && (flags & kReadTextFileBody)))
    return Refuse(kRefusedPostUrl);
  std::string data = ArgumentText(argc, argv, 1);
  if (data.size() > static_cast<size_t>(kTextReadMax - 1)) data.resize(kTextReadMax - 1);
  return ReadUrlReply(url.c_str(), data.c_str(), flags);
}

int32_t GoToNetPageFn(int argc, Value* argv) {
  const std::string url = UrlArgument(argc, argv);
  // Leaves with 0 for an unknown and for a refused scheme alike, without an alert and without
  // touching IOStatus.
  if (!Reachable(url, kFetchSchemes)) return 0;
  const std::string target = argc > 1 ? ArgumentText(argc, argv, 1) : "_self";
  return ChannelGotoUrl(url.c_str(), target.c_str());
}

MemHandle NetDownloadFn(int argc, Value* argv) {
  SetIOStatus(0);
  const std::string url = UrlArgument(argc, argv);
  char name[kNameBuffer] = {};
  // The plug-in stores the URL's content in a local file and writes that file's name into the
  // buffer. A URL out of reach, a failed transfer and an empty name all end in the same status
  // here.
  if (!Reachable(url, kFetchSchemes) || ChannelRetrieve(url.c_str(), name, sizeof name) != 0 || !name[0]) {
    SetIOStatus(kIoNoMemory);
    return 0;
  }
  FileSpec* spec = nullptr;
  // The conversion is optional: if the spec cannot be made, the engine supplies no SpecToPathText
  // or the result is empty, the plug-in's name is returned as it came.
  if (FileSpecFromPath(name, &spec) == 0 && spec && Engine().SpecToPathText) {
    char path[kNameBuffer] = {};
    Engine().SpecToPathText(spec, path, sizeof path);
    // Both buffers have the same size, which this copy relies on; change them together.
    if (path[0]) std::strcpy(name, path);
  }
  if (spec) FileSpecFree(spec);
  MemHandle block = StrNewHandle(name);
  if (!block) SetIOStatus(kIoNoMemory);
  return block;
}

bool HasVolumeRoot(const std::string& path) {
  // "C:\a" and "\\server\a" have a root, "\a" and "a" do not. "C:a" also counts, since only the
  // colon is looked at.
  return (path.size() >= 2 && path[1] == ':') || path.rfind("\\\\", 0) == 0;
}

// The local file a background download goes to: 0 with its full path, or a code.
int32_t DownloadTarget(int argc, Value* argv, std::string* out) {
  std::string buffer(kPathBuffer, '\0');
  const std::string text = ArgumentText(argc, argv, 1);
  if (!StoredPathToNative(text.c_str(), buffer.data(), kPathBuffer)) return kIoNoMemory;
  std::string path = buffer.c_str();
  // A path without a root goes below DOWNLOAD in the program's folder. With the program in C:\App,
  // both "a.txt" and "\a.txt" become C:\App\DOWNLOAD\a.txt.
  if (!HasVolumeRoot(path)) {
    FileSpec* program = nullptr;
    char folder[kPathBuffer] = {};
    if (ProgramFolderSpec(&program) == 0 && program) FileSpecGetFolder(program, folder, sizeof folder);
    if (program) FileSpecFree(program);
    std::string joined = folder;
    if (!joined.empty() && joined.back() != '\\') joined += '\\';
    joined += path[0] == '\\' ? "DOWNLOAD" : "DOWNLOAD\\";
    joined += path;
    // The joined path must fit the path buffer whole; a cut one would name another file.
    if (joined.size() >= static_cast<size_t>(kPathBuffer)) return kIoInvalidName;
    path = joined;
  }
  FileSpec* spec = nullptr;
  // From here each step runs only while code is 0, so the first failure is the one returned, and
  // the spec is freed below on either outcome.
  int32_t code = FileSpecFromPath(path.c_str(), &spec);
  if (code == 0 && !spec) code = kIoNoMemory;
  if (code == 0 && !FileSpecNameIsValid(spec)) code = kIoInvalidName;
  if (code == 0) code = CheckRemovableDiskWritable(spec, 1, 0);
  char full[kPathBuffer] = {};
  if (code == 0) code = FileSpecGetFullPath(spec, full, sizeof full);
  if (code == 0) {
    // Tries the target before the transfer starts. A file that opens for writing is just closed
    // again; otherwise one is created, and it stays there even if the download then fails to
    // start.
    OpenFileHandle f = FileOpen(spec, kOpenWrite);
    if (IsNoFile(f))
      code = FileCreate(spec);
    else
      FileClose(f);
  }
  if (spec) FileSpecFree(spec);
  if (code == 0) *out = full;
  return code;
}

// Folds the codes of the steps above into the negative results a piece sees. Several codes share
// one result, for example 5 and 108 both give -9, and a code not listed gives -1.
int32_t DownloadCodeResult(int32_t code) {
  switch (code) {
    case 108:
    case 5:
      return -9;
    case 1118:
    case 1005:
    case 2:
    case 3:
      return -14;
    case 8004:
      return -2;
    case 8005:
      return -11;
    case 8020:
      return -13;
    case 8:
      return -4;
    default:
      return -1;
  }
}

int32_t NetDownloadBackgroundFn(int argc, Value* argv) {
  if (argc < 1 || ValueType(&argv[0]) != kValueString) return DownloadCodeResult(kIoNoMemory);
  // Stands before the scheme test and DownloadTarget, so while not trusting even an http URL is
  // refused and no file is opened or created.
  if (NotTrusting()) {
    ShowAlert(kAlertNotTrusting, kRefusedDownload);
    return DownloadCodeResult(kIoRefused);
  }
  const std::string url = UrlArgument(argc, argv);
  if (!IsUrlScheme(url.c_str(), kFetchSchemes)) return DownloadCodeResult(kIoPluginFailed);
  std::string file;
  // Without a second argument the file name stays empty and no local path is checked; the channel
  // call then gets the empty text.
  if (argc > 1)
    if (const int32_t code = DownloadTarget(argc, argv, &file)) return DownloadCodeResult(code);
  uint32_t id = 0;
  if (ChannelDownloadBackground(url.c_str(), file.c_str(), &id) != 0) return DownloadCodeResult(kIoPluginFailed);
  // This id is what the percent, error, name and abort functions below take as their first
  // argument.
  return static_cast<int32_t>(id);
}

uint32_t DownloadId(int argc, Value* argv) { return argc > 0 ? static_cast<uint32_t>(ValueInteger(&argv[0])) : 0; }

int32_t NetPercentDoneFn(int argc, Value* argv) {
  int32_t percent = 0;
  // A failed query answers 100, so a piece that loops until 100 does not wait for ever. NetErrorFn
  // has to be asked whether the download succeeded.
  return ChannelDownloadPercent(DownloadId(argc, argv), &percent) == 0 ? percent : 100;
}

int32_t NetErrorFn(int argc, Value* argv) {
  int32_t error = 0;
  // The channel's own error number is passed on unmapped; -15 means that the query itself failed.
  return ChannelDownloadError(DownloadId(argc, argv), &error) == 0 ? error : -15;
}

MemHandle NetDownloadNameFn(int argc, Value* argv) {
  char name[kNameBuffer] = {};
  if (ChannelDownloadName(DownloadId(argc, argv), name, sizeof name) != 0 || !name[0]) return 0;
  return StrNewHandle(name);
}

int32_t NetAbortFn(int argc, Value* argv) {
  return ChannelDownloadAbort(DownloadId(argc, argv)) == 0 ? 0 : kIoPluginFailed;
}

// The URL file-information query: 0 with the four words, or a code; IOStatus := the code.
int32_t FileInfoQuery(int argc, Value* argv, int32_t insert, uint32_t info[4]) {
  // Callers zero info beforehand, as only the last branch fills it. They read bit 0 of word 0 as
  // existence, word 1 as the size and word 2 as the modification time in Unix seconds.
  int32_t code = 0;
  const std::string url = UrlArgument(argc, argv);
  if (argc < 1 || ValueType(&argv[0]) != kValueString) {
    code = kIoNoMemory;
  } else if (!IsUrlScheme(url.c_str(), kFetchSchemes)) {
    code = kIoPluginFailed;
  } else if (NotTrusting() && IsUrlScheme(url.c_str(), kSchemeFile)) {
    ShowAlert(kAlertNotTrusting, insert);
    code = kIoRefused;
  } else {
    const int32_t timeout = argc >= 2 ? ValueInteger(&argv[1]) : kDefaultUrlTimeout;
    if (ChannelFileInfo(url.c_str(), timeout, info) != 0) code = kIoPluginFailed;
  }
  SetIOStatus(code);
  return code;
}

int32_t NetFileExistsFn(int argc, Value* argv) {
  uint32_t info[4] = {};
  // Three answers: 1 or 0 from the query, and -1 when it could not be made, with the reason in
  // IOStatus.
  return FileInfoQuery(argc, argv, kRefusedFileExists, info) == 0 ? static_cast<int32_t>(info[0] & 1) : -1;
}

int32_t NetFileSizeFn(int argc, Value* argv) {
  uint32_t info[4] = {};
  return FileInfoQuery(argc, argv, kRefusedFileSize, info) == 0 ? static_cast<int32_t>(info[1]) : -1;
}

}  // namespace

DateTime LocalDateTimeOfUnixTime(uint32_t t) {
  // The runtime keeps local standard time; whether summer time was in force at that instant is the
  // formatting's concern (it shows the date-time through localtime_r), so no hour is added here.
  tzset();
  // tzset has filled timezone with the seconds west of UTC: one hour east it is -3600, so t = 0
  // gives 3600 plus the epoch offset. The 64-bit casts keep a small t in a western zone from
  // wrapping below zero.
  return static_cast<DateTime>(static_cast<int64_t>(t) - static_cast<int64_t>(timezone) + kDateTimeEpochOffset);
}

namespace {

// The result is a day number when the third argument is 1, otherwise a long date and a time as
// text. Failure gives -1.0 or the empty text.
Value* NetLastModDateFn(Value* result, int argc, Value* argv) {
  uint32_t info[4] = {};
  int32_t code = FileInfoQuery(argc, argv, kRefusedModDate, info);
  const uint32_t t = info[2];
  // A time of 0 counts as "no date known", so it becomes an error and not a date in 1970.
  if (code == 0 && t == 0) code = kIoNoModDate;
  // The fraction is the time of day in UTC, whereas the text form is local: t = 43200 gives
  // 25568.5.
  const double day = code == 0 ? t / static_cast<double>(kSecondsPerDay) + kDaysTo1970 : -1.0;
  if (argc > 2 && ValueInteger(&argv[2]) == 1) {
    SetValueReal(day, result);
  } else {
    std::string text;
    if (code == 0) {
      char date[128] = {}, time[128] = {};
      const DateTime local = LocalDateTimeOfUnixTime(t);
      FormatLongDate(date, sizeof date, local);
      FormatTime(time, sizeof time, local, 1);
      text = std::string(date) + " " + time;
    }
    // An empty text is left out of the test so that the code that caused it is not replaced.
    if (SetValueText(result, text.c_str()) == 0 && !text.empty()) code = kIoNoMemory;
  }
  // Set again because code may have changed since FileInfoQuery stored its own.
  SetIOStatus(code);
  return result;
}

// The network-profiling counter a Bandwidth argument selects; -1 for a symbol that names none.
int32_t BandwidthCounter(int argc, Value* argv) {
  // No argument selects counter 0, the same as the symbol piece.
  if (argc < 1) return 0;
  Value which;
  ClearValue(&which);
  // Works on a copy, so converting to a symbol leaves the caller's argument as it was.
  CopyValue(&which, &argv[0]);
  if (ValueType(&which) == kValueInteger) return ValueInteger(&which);
  if (ValueType(&which) != kValueSymbol) ConvertValue(&which, kValueSymbol);
  int32_t counter = -1;
  char name[64] = {};
  if (ValueType(&which) == kValueSymbol && SymbolName(ValueU32(&which, 2), name, sizeof name)) {
    static const char* const kCounters[] = {"piece", "external", "plugin"};
    // The position in the table is the counter number and case is ignored, so External gives 1.
    // Reordering the names would change which counter is read.
    for (int32_t i = 0; i < 3; ++i)
      if (strcasecmp(name, kCounters[i]) == 0) counter = i;
  }
  FreeValue(&which);
  return counter;
}

int32_t BandwidthFn(int argc, Value* argv) {
  const int32_t counter = BandwidthCounter(argc, argv);
  if (counter < 0) return 0;
  int32_t statistic = argc > 1 && ValueType(&argv[1]) == kValueInteger ? ValueInteger(&argv[1]) : 0;
  // The runtime's own figure wins; a zero there means nothing was counted, and the plug-in is
  // asked instead.
  if (const int32_t own = NetProfGetStat(static_cast<uint32_t>(counter), statistic)) return own;
  int32_t rate = 0;
  // A negative statistic must not reach the channel, where ResetBandwidthFn uses -1 to reset the
  // counter.
  if (statistic < 0) statistic = 0;
  return ChannelBandwidth(counter, statistic, 0, &rate) == 0 ? rate : 0;
}

int32_t ResetBandwidthFn(int argc, Value* argv) {
  const int32_t counter = BandwidthCounter(argc, argv);
  if (counter < 0) return 0;
  // Resets the side BandwidthFn would read by default: the runtime's counter if its statistic 0 is
  // not zero, else the plug-in's. The rate that comes back is dropped.
  if (NetProfGetStat(static_cast<uint32_t>(counter), 0) != 0) {
    NetProfResetCounter(static_cast<uint32_t>(counter));
  } else {
    int32_t rate = 0;
    ChannelBandwidth(counter, -1, 0, &rate);
  }
  return 0;
}

MemHandle VorlindStatusFn(int, Value*) { return StrNewHandle("Zelvatine Runtime enabled"); }

// Hands back the second argument unchanged, or 0 without one; the first is not looked at.
Value* TestPlatformFn(Value* result, int argc, Value* argv) {
  if (argc < 2)
    SetValueInteger(0, result);
  else
    CopyValue(result, &argv[1]);
  return result;
}

}  // namespace

// Handlers that return a MemHandle go through SetSysFuncTextHandler, those that return an integer
// or fill a Value through SetSysFuncHandler. Keep to that pairing when adding one.
void InstallNetFunctions() {
  SetSysFuncTextHandler(31193, ReadUrlFn);
  SetSysFuncTextHandler(31049, PostUrlFn);
  SetSysFuncHandler(31182, GoToNetPageFn);
  SetSysFuncTextHandler(31183, NetDownloadFn);
  SetSysFuncHandler(31184, NetDownloadBackgroundFn);
  SetSysFuncHandler(31185, NetPercentDoneFn);
  SetSysFuncHandler(31186, NetErrorFn);
  SetSysFuncTextHandler(31187, NetDownloadNameFn);
  SetSysFuncHandler(31189, NetAbortFn);
  SetSysFuncHandler(31190, NetFileExistsFn);
  SetSysFuncHandler(31191, NetFileSizeFn);
  SetSysFuncHandler(31192, NetLastModDateFn);
  SetSysFuncHandler(31048, BandwidthFn);
  SetSysFuncHandler(31047, ResetBandwidthFn);
  SetSysFuncTextHandler(31188, VorlindStatusFn);
  SetSysFuncHandler(31198, TestPlatformFn);
}
