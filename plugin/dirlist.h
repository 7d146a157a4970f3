// Content folders: the sub-folders of the runtime folder that PUT lines of a map name, and the path rules that
// keep every downloaded file below the runtime folder and away from the places code is loaded from.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core.h"

class PluginMgrBase;

// In place, for a relative folder path with '\' separators: "." segments and empty segments (doubled, leading
// and trailing separators) go, "x\.." folds away; a ".." with nothing before it stays.
void NormalizeFolderPath(std::string* path);

// A name from a downloaded map (a PUT folder or a BIN local name) made into a relative path below its start:
// '/' and ':' become '\', characters no file name holds become '_', then NormalizeFolderPath. Refused (-1):
// an absolute or drive path, a device name in any segment, a ".." that would climb above the start, a name
// longer than 299 characters, and (unless allow_empty) a name that comes out empty. 0 with *out set.
int32_t ConfineRelativePath(const char* name, bool allow_empty, std::string* out);

// Removes the folder (a trailing '\' ignored) when it holds nothing. Paths of 296 characters or more: -1;
// -1 when it could not be removed.
int32_t RemoveEmptyFolder(const char* path);

// Whether a file at this Windows path would be loaded as code: one of the runtime programs the plug-in may
// start, or anything inside a runtime program's KIVOS folder (module search), at any depth.
bool IsCodeLocation(const char* windows_path);

// A stream's next bytes into its open local file: they must start where the bytes so far end (*written),
// which then grows. 0, or -1 for bytes out of order, no file or a failed write.
int32_t AppendStreamBytes(plat::HANDLE file, int64_t* written, int32_t offset, int32_t length, const void* buffer);

// The content sub-folders named by PUT lines, by id 1 to 100.
class DirList {
 public:
  static constexpr int32_t kSlots = 100;
  static constexpr size_t kMaxName = 299;

  explicit DirList(PluginMgrBase* manager) : mgr_(manager) {}
  // The id of the folder (an equal name, compared without case, shares its id), or -1: a refused name, or
  // no free slot.
  int32_t Add(const char* name);
  // The runtime folder (made when missing) + name + '\' (nothing added for an empty name); -1 for an unknown
  // id or a path that does not fit. Gives the length.
  int32_t GetPath(int32_t id, char* buffer, int32_t size);
  // Makes every level of the name below the runtime folder, then GetPath.
  int32_t MakePath(int32_t id, char* buffer, int32_t size);
  // The folder's levels are removed from the deepest up, each only while empty, and the slot is freed.
  void Remove(int32_t id);
  void RemoveAll();
  // Where a file of that local name in the folder would lie (nothing is made): "" for an unknown id or no
  // runtime folder.
  std::string PlannedPath(int32_t id, const std::string& local_name);
  // The stored name of an id ("" for none).
  const std::string& Name(int32_t id) const;

 private:
  bool Used(int32_t id) const { return id >= 1 && id <= kSlots && used_[id - 1]; }
  std::string RuntimeFolder();

  PluginMgrBase* mgr_;
  std::string names_[kSlots];
  bool used_[kSlots] = {};
};
