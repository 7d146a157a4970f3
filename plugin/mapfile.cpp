#include "plugin/mapfile.h"

#include "plugin/extfile.h"
#include "plugin/libfile.h"
#include "plugin/markov.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/segfile.h"

bool MapTokenizer::Feed(char) { return false; }
bool MapTokenizer::Finish() { return false; }
std::string MapTokenizer::JoinedLine() const { return {}; }

MapFile* MapFile::Create(PluginMgr*, const char*) { return nullptr; }
MapFile::MapFile(PluginMgrBase* manager, MapFileHost* host, const char* url)
    : NetFile(manager), mgr_(manager), host_(host), url_(url ? url : "") {}
MapFile::~MapFile() = default;
int32_t MapFile::StreamOpen(const char*, const char*, uint32_t, uint32_t, NPStream*) { return -1; }
int32_t MapFile::StreamWrite(int32_t, int32_t, const void*) { return -1; }
int32_t MapFile::StreamClose(int32_t) { return -1; }
int32_t MapFile::StreamTimer() { return 0; }
int32_t MapFile::Open(const char*) { return -1; }
int32_t MapFile::Close() { return -1; }
int32_t MapFile::Read(void*, int32_t) { return -1; }
int32_t MapFile::Seek(int32_t, int32_t) { return -1; }
int32_t MapFile::Preload(int32_t, int32_t) { return -1; }
int32_t MapFile::ReadAvail(int32_t, int32_t) { return -1; }
int32_t MapFile::Retrieve(const char*) { return -3; }
int32_t MapFile::SearchContent(const char*, bool) { return -3; }
int32_t MapFile::SearchLibrary(const char*, bool) { return -3; }
void MapFile::CancelPending() {}
void MapFile::ShutdownMarkov() {}
int32_t MapFile::ContinueRead(int32_t) { return 0; }
int32_t MapFile::DownloadAsync() { return 0; }
void MapFile::ReportMapError() {}
NetFile* MakeMapFile(PluginMgr* manager, const char* url) { return MapFile::Create(manager, url); }
void InstallMapFileFactory() {}
