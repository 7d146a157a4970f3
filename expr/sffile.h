// The file and network functions: reading, writing, appending, listing, creating, deleting and renaming
// files (sffile), and reading and posting URLs, downloads, facts about a file at a URL and the measured
// download rate over the channel to the browser plug-in (sfnet). Outcomes go to IOStatus.
#pragma once
#include <cstdint>
#include <string>

#include "base/intl_w.h"
#include "base/mem32_w.h"
#include "expr/eval.h"

void InstallFileFunctions();
void InstallNetFunctions();

// The refusal alert while not trusting (alert 240) and the names its inserts stand for.
constexpr int32_t kAlertNotTrusting = 240;
enum RefusedFunction : int32_t {
  kRefusedAppend = 1,
  kRefusedWrite = 2,
  kRefusedDelete = 3,
  kRefusedCreateFolder = 4,
  kRefusedRename = 5,
  kRefusedLocalRead = 11,
  kRefusedCatalog = 12,
  kRefusedFileType = 13,
  kRefusedDownload = 16,
  kRefusedFileExists = 17,
  kRefusedFileSize = 18,
  kRefusedModDate = 19,
  kRefusedReadUrl = 20,
  kRefusedPostUrl = 21,
};

// IOStatus codes of this family.
constexpr int32_t kIoNoMemory = 8;
constexpr int32_t kIoRefused = 108;
constexpr int32_t kIoNoVolume = 1005;
constexpr int32_t kIoInvalidName = 1118;
constexpr int32_t kIoUrlUnread = 5006;
constexpr int32_t kIoPluginFailed = 8006;
constexpr int32_t kIoNoModDate = 8017;

// Texts read are cut at 512 KB; the reply block holds one byte more for the NUL.
constexpr int32_t kTextReadMax = 524288;
constexpr int32_t kReplyBlock = kTextReadMax + 1;
constexpr int32_t kDefaultUrlTimeout = 30;

bool NotTrusting();
// IOStatus of the calling icon, or of the icon a scope names while it lasts.
void SetIOStatus(int32_t code);
class IOStatusIconScope {
 public:
  explicit IOStatusIconScope(uint32_t icon);
  ~IOStatusIconScope();
  IOStatusIconScope(const IOStatusIconScope&) = delete;
  IOStatusIconScope& operator=(const IOStatusIconScope&) = delete;

 private:
  uint32_t saved_;
};
// The text of argument at (empty when missing or not a text).
std::string ArgumentText(int argc, const Value* argv, int at);

// ReadExtFile: the text of a local file or of an http, https or file URL, line ends made CR; IOStatus
// tells the outcome. 0 for the empty text.
MemHandle ReadExtFileText(const char* path);
// Has the plug-in read (or, with the post bit in flags, post data to) the URL; the reply in Japanese
// mode converted to Shift-JIS, its line ends made CR. 0 with IOStatus 5006 (8 without memory) when
// nothing came.
MemHandle ReadUrlReply(const char* url, const char* data, uint32_t flags);

// A time of the plug-in (seconds since 1970, UTC) as the runtime's date-time (local standard time, shown
// with the summer-time offset of that very instant).
DateTime LocalDateTimeOfUnixTime(uint32_t t);
