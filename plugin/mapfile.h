// The map file (".qam"): the short text that names a published piece's runtime version, its segment files,
// content files, libraries and prefetching options. It is read byte by byte as it streams from the browser,
// builds the net files it names, and then stands for the whole piece as one virtual file that the runtime
// opens, reads, seeks and preloads through the channel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "plugin/netfile.h"

class PluginMgr;
class PluginMgrBase;
class SegFile;
class ExtFile;
class LibFile;
class MarkovGraph;

// Parse stages of a map: what the lines read so far amount to.
enum MapParseStage : int32_t {
  kMapNothingRead = 0,
  kMapOnlyBadVersions = 1,
  kMapGoodVersion = 2,
  kMapOnlyOtherPlatforms = 3,
  kMapOwnPlatform = 4,
  kMapErrorReported = 5,
};

// Errors a map shows (caption 3, header 3).
enum MapError : int32_t {
  kMapNoRuntime = 1001,        // only VER lines that were not accepted
  kMapOtherPlatforms = 1002,   // only lines of other platforms
  kMapUnknownWord = 1005,      // no keyword, unknown option, bad BYPASSSECURITYDIALOG value
  kMapEmpty = 1006,            // nothing read at all
  kMapTokenCount = 1009,       // wrong number of tokens
  kMapDuplicateUrl = 1010,     // a SEG, BIN or LIB URL already in its list
  kMapSegmentGap = 1011,       // a SEG offset other than the end of the previous one, or a range whose
                               // end passes 2^31 - 1
  kMapBadUniqueId = 1012,
  kMapPredictiveNotAbsolute = 1013,
  kMapBadInputPredictive = 1014,
  kMapBadOutputPredictive = 1015,
  kMapNeedsEncoding = 1016,    // a server name or GET base with characters that need URL encoding
};

// Pending channel operations of a map file.
enum MapPending : int32_t {
  kPendNone = 0,
  kPendOpen = 1,
  kPendClose = 2,
  kPendRead = 3,
  kPendSeek = 4,
  kPendPreload = 5,
  kPendSearchContent = 6,
  kPendSearchLibrary = 7,
  kPendRetrieve = 8,
};

// The line reader: CR or LF ends a line, tokens are split at blanks, a token that starts with '"' runs to
// the next '"', '#' where a token could start begins a comment (which a '"' ends). A line keeps at most 8
// tokens and 511 stored characters counting one terminator per token.
class MapTokenizer {
 public:
  static constexpr int kMaxTokens = 8;
  static constexpr int kMaxStored = 511;

  // Takes one byte; true when it ended a line that holds at least one token (the tokens stay readable
  // until the next byte).
  bool Feed(char c);
  // Ends the last line (a map's last line needs no line end); true when it held a token.
  bool Finish();
  int count() const { return count_; }
  // Token i, or "" beyond the count.
  const char* token(int i) const { return i >= 0 && i < count_ ? buffer_ + starts_[i] : ""; }
  // The line's tokens joined by blanks (the detail of an error box).
  std::string JoinedLine() const;

 private:
  bool EndLine();
  void EndToken();
  bool Store(char c);

  char buffer_[kMaxStored + 1] = {};
  int starts_[kMaxTokens] = {};
  int count_ = 0;
  int used_ = 0;
  bool in_token_ = false;
  bool quoted_ = false;
  bool comment_ = false;
  bool full_ = false;       // the rest of the line is ignored
  bool line_done_ = false;  // the previous byte ended a line: clear before taking the next
};

// How a map file completes the channel's calls on it. Every completion goes through these, whether it
// happens inside the call (the server then stores the handler's own result over it) or later, after the
// call answered 1 (pending). The channel server gives itself with MapFile::SetAnswers.
class MapFileAnswers {
 public:
  virtual ~MapFileAnswers() = default;
  virtual void OpenReturn(int32_t status, int32_t handle) = 0;
  virtual void CloseReturn(int32_t status) = 0;
  // count: the bytes copied into the buffer Read was given.
  virtual void ReadReturn(int32_t status, int32_t count) = 0;
  virtual void SeekReturn(int32_t status, int32_t position) = 0;
  virtual void PreloadReturn(int32_t status) = 0;
  virtual void RetrieveReturn(int32_t status, const char* local_path) = 0;
  virtual void SearchContentReturn(int32_t status, const char* local_path) = 0;
  virtual void SearchLibraryReturn(int32_t status, const char* url) = 0;
};

// What a map file needs of its manager beyond PluginMgrBase: the running manager gives these through an
// adapter (MapFile::Create); tests give their own.
class MapFileHost {
 public:
  virtual ~MapFileHost() = default;
  // The trust decision for the map's URL: 0, or -13 when the user cancelled.
  virtual int32_t SecurityCheck(const char* url) = 0;
  virtual int32_t RuntimeExists(int32_t major, int32_t minor) = 0;
  virtual int32_t LaunchOnce(int32_t major, int32_t minor) = 0;
  // Starts fetching ahead when nothing streams.
  virtual void PreloadCheck() = 0;
  virtual void WriteSavedProbsToServer() {}
  // Whether the URL is a library entry of an open map file, and that map's unique id 1 (0 when not).
  virtual int32_t UniqueIdOfLibraryOwner(const char* /*url*/) { return 0; }
};

// A map file that fails while it is read (a bad line, a refused trust check, a time-out) answers a pending
// Open with (status, -1) and deletes itself: hold it by net id or URL, never by pointer across messages.
// A completed read also trims the held segments (TrimSegBuffers), so the channel need not.
class MapFile : public NetFile {
 public:
  // A map file of the running manager, with the manager as its host (the map-file factory's product).
  static MapFile* Create(PluginMgr* manager, const char* url);
  // host must outlive the map file. url may be null (Open gives it).
  MapFile(PluginMgrBase* manager, MapFileHost* host, const char* url);
  ~MapFile() override;

  // Net-file operations: the map's own stream.
  int32_t StreamOpen(const char* url, const char* mime_type, uint32_t total_size, uint32_t mod_date,
                     NPStream* stream) override;
  int32_t StreamWrite(int32_t offset, int32_t length, const void* buffer) override;
  int32_t StreamClose(int32_t reason) override;
  // Serves a download request; 30 s without stream activity before the map is read: -6 (and the map
  // file has deleted itself).
  int32_t StreamTimer() override;
  // The end of the map's notified request: one the browser ended without ever giving a stream (a missing
  // file, a refused connection) fails the map at once, as the time-out would 30 s later.
  int32_t UrlNotify(int32_t reason, intptr_t notify_data) override;
  int32_t GetNetId() const override { return net_id_; }
  const char* GetUrl() const override { return url_.c_str(); }
  int IsMapFile() const override { return 1; }
  int HasStream() const override { return stream_open_ ? 1 : 0; }

  // Channel operations. Each gives 1 while pending (the answer then comes through MapFileAnswers), else
  // its status; a completion inside the call also goes through the answers.
  void SetAnswers(MapFileAnswers* answers) { answers_ = answers; }
  MapFileAnswers* answers() const { return answers_; }
  int32_t Open(const char* url);
  int32_t Close();
  // buffer stays the destination until the read completes or is cancelled (it lies in the channel block):
  // CancelPending (or Close) before the block goes away. A read reaching past the end answers the bytes
  // up to the end.
  int32_t Read(void* buffer, int32_t count);
  int32_t Seek(int32_t offset, int32_t origin);
  int32_t Preload(int32_t offset, int32_t count);
  // The bytes of offset..offset + count already held, in map order (-1 when there are no segments).
  int32_t ReadAvail(int32_t offset, int32_t count);
  int32_t Retrieve(const char* url);
  int32_t SearchContent(const char* name, bool preempt);
  int32_t SearchLibrary(const char* name, bool preempt);
  // Forgets the pending operation (a pending Open also marks the file closed); a pending read no longer
  // writes into its buffer.
  void CancelPending();
  void RequestDownloadAsync() { download_request_ = true; }
  void ShutdownMarkov();

  // Serves a pending read from the segments (status 0), or ends it with a non-zero status. 0 when no read
  // is pending, 1 while data is missing.
  int32_t ContinueRead(int32_t status);
  int32_t DownloadAsync();
  // After the map failed: the box of its parse stage (1006, 1001, 1002), then stage 5.
  void ReportMapError();

  // State for the channel and for tests.
  int32_t major() const { return major_; }
  int32_t minor() const { return minor_; }
  int32_t size() const { return size_; }
  int32_t position() const { return position_; }
  int32_t pending() const { return pending_; }
  int32_t parse_status() const { return parse_status_; }
  int32_t parse_stage() const { return parse_stage_; }
  bool opened() const { return opened_; }
  bool closed() const { return closed_; }
  bool parsed() const { return parsed_; }
  bool bypass_dialog() const { return bypass_dialog_; }
  const std::string& input_predictive_url() const { return input_predictive_; }
  const std::string& output_predictive_url() const { return output_predictive_; }
  uint32_t unique_id1() const { return unique_id1_; }
  uint32_t unique_id2() const { return unique_id2_; }
  NetFileList& Segments() { return segments_; }
  NetFileList& Libraries() { return libraries_; }
  NetFileList& Contents() { return contents_; }
  PluginMgrBase* mgr() const { return mgr_; }
  MapFileHost* host() const { return host_; }
  MarkovGraph* graph() const { return graph_.get(); }

 private:
  friend class SegFile;
  int32_t ParseMapChar(char c);
  int32_t FinishMapText();
  int32_t ParseProcess();
  // The common start of SEG, BIN and LIB lines: token count, server name, architecture, URL, duplicate.
  // 1 to go on with *url, 0 for a line of another platform, or the line's error.
  int32_t EntryLine(int min_tokens, int max_tokens, NetFileList& list, std::string* url);
  int32_t ParseSegmentLine();
  int32_t ParseContent();
  int32_t ParseLibrary();
  int32_t ParseGetLine();
  int32_t ParsePutLine();
  int32_t CheckOptLineArch();
  int32_t ParseOptionLine(const char* options);
  // 1 when the word is this platform's; else 0 and the stage moves to 3 unless it is 4 or more.
  int ArchIsOurs(const char* word);
  // The server name resolved against the GET base (itself resolved against the map URL).
  std::string ResolveName(const char* name);
  int32_t LineError(int32_t code, const char* detail, int32_t result);
  // The failure path: the map counts as read, back to DefaultList, a pending Open answered, then the
  // map file deletes itself. Gives status.
  int32_t Fail(int32_t status);
  void AnswerPendingSearch();
  // Fetches a content file a search or retrieve found; op is kPendRetrieve or kPendSearchContent.
  int32_t FetchContent(ExtFile* ext, int32_t op);

  PluginMgrBase* mgr_;
  MapFileHost* host_;
  std::unique_ptr<MapFileHost> owned_host_;
  MapFileAnswers* answers_ = nullptr;
  int32_t net_id_ = 0;
  int32_t major_ = -1, minor_ = -1;
  int32_t size_ = 0;
  int32_t pending_ = kPendNone;
  int64_t last_activity_ = 0;
  bool opened_ = false, closed_ = false;
  bool streaming_ = false, parsed_ = false;  // the stream was requested or opened; the text was read
  bool stream_open_ = false;                 // the browser's stream is open now
  bool version_taken_ = false;  // lines after a valid VER are read
  int32_t position_ = 0;
  int32_t read_count_ = 0;
  uint8_t* read_buffer_ = nullptr;
  std::string url_;
  NetFile* pending_file_ = nullptr;
  NetFileList segments_{ListKind::kSegments};
  NetFileList libraries_{ListKind::kLibraries};
  NetFileList contents_{ListKind::kContents};
  int32_t parse_status_ = -1;
  std::unique_ptr<MapTokenizer> tokenizer_;
  std::string get_base_;
  std::string put_folder_;
  int32_t parse_stage_ = kMapNothingRead;
  bool bypass_dialog_ = false;
  std::string input_predictive_, output_predictive_;
  uint32_t unique_id1_ = 0, unique_id2_ = 0;
  bool download_request_ = false;
  std::unique_ptr<MarkovGraph> graph_;
};

// The map-file factory of the running manager (the default of SetMapFileFactory).
NetFile* MakeMapFile(PluginMgr* manager, const char* url);
// The first read map file (MapFileList) with a library entry of that URL, or null.
MapFile* FindLibraryOwner(PluginMgrBase* manager, const char* url);
