/*
 * Supplies the manager behaviour that needs no browser call of its own: the download folder,
 * ending the prediction graphs, and fetching ahead. It works on the manager's lists and hands each
 * file to its own type's code after checking the type.
 */
#include "plugin/pluginmgr.h"

#include <new>
#include <string>

#include "plugin/dirlist.h"
#include "plugin/mapfile.h"
#include "plugin/markov.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/remotefile.h"
#include "plugin/segfile.h"

PluginMgrBase::PluginMgrBase() = default;

// Defined here because unique_ptr needs the complete DirList to delete it.
PluginMgrBase::~PluginMgrBase() = default;

DirList& PluginMgrBase::Folders() {
  if (!folders_) folders_ = std::make_unique<DirList>(this);
  return *folders_;
}

int32_t PluginMgrBase::GetDownloadPath(char* buffer, int32_t size) {
  char runtime[400];
  if (GetRuntimePath(runtime, sizeof runtime) <= 0 || EnsureFolder(runtime) < 0) return -1;
  std::string path = runtime;
  if (path.back() != '\\') path += '\\';
  path += "DOWNLOAD\\";
  EnsureFolder(path.c_str());
  // The terminator needs one byte more than the returned length; the folder is made even when the
  // buffer is too small.
  if (!buffer || path.size() + 1 > static_cast<size_t>(size > 0 ? size : 0)) return -1;
  path.copy(buffer, path.size());
  buffer[path.size()] = '\0';
  return static_cast<int32_t>(path.size());
}

void PluginMgrBase::ShutdownMarkov() {
  for (NetFile* f = MapFiles().Last(); f; f = MapFiles().Previous(f))
    if (f->IsMapFile()) static_cast<MapFile*>(f)->ShutdownMarkov();
}

void PluginMgrBase::PreloadCheck() {
  // Prefetching waits until nothing streams; graphs are asked only when no file is queued.
  if (Streams().count() > 0) return;
  if (NetFile* first = Preload().Last()) {
    StartPreload(first);
    return;
  }
  for (NetFile* f = MapFiles().Last(); f; f = MapFiles().Previous(f)) {
    if (!f->IsMapFile()) continue;
    if (MarkovGraph* graph = static_cast<MapFile*>(f)->graph()) graph->PreloadCheck();
  }
}

void PluginMgrBase::StartPreload(NetFile* file) {
  if (!file) return;
  if (file->IsSegFile()) StartSegmentPreload(file);
  else if (file->IsRemoteFile()) static_cast<RemoteFile*>(file)->StartFromPreload();
}

void PluginMgrBase::WriteSavedProbsToServer() { MarkovWriteSavedProbs(this); }
