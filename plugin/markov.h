// Predictive prefetching: each map file's graph of segment states, with transitions counting how often and
// after how many seconds the piece moved from one segment to another. Prior counts come from a prediction
// server (a ".qab" probabilities file inside the reply of the INPUTPREDICTIVEURL script), the session's
// counts are posted to the OUTPUTPREDICTIVEURL script when the map file goes (under Internet Explorer they
// are kept in session.prb and sent by the next session). While nothing streams the graph fetches the segment
// of highest urgency (probability over expected delay) ahead; without prior counts, or when the graph has
// nothing to offer, the segments after the last one requested in map order. "markov.off" in the plug-in
// folder turns all of it off.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class MapFile;
class NetFile;
class PluginMgrBase;
class SegFile;
class TextFile;

// At most this many bytes are fetched ahead while the current state stays the same.
constexpr int64_t kMarkovAheadBytes = 750000;
// The text request's capacity for the server's reply (the reply keeps one byte less).
constexpr int32_t kMarkovReplyCapacity = 64000;
constexpr uint16_t kQabStamp = 0xEDDE;
constexpr uint16_t kQabVersion = 1;
constexpr uint16_t kQabEnd = 0xFFFF;
constexpr uint32_t kReplyMagic = 0xEDDEC172u;
constexpr uint16_t kPrbMagic = 0xFF68;
constexpr uint16_t kPrbMaxUrl = 2048;
// States are numbered with 16 bits.
constexpr size_t kMarkovMaxStates = 65535;

struct MarkovState;

struct MarkovTransition {
  MarkovState* from = nullptr;
  MarkovState* to = nullptr;
  uint32_t total_delay = 0, session_delay = 0;
  uint32_t count = 0, session_count = 0;
};

// What the prediction reads and writes of each state. The graph keeps these side by side in state number
// order, apart from the states, so that its walks over a large graph touch nothing else.
struct MarkovStateFacts {
  SegFile* file = nullptr;  // the segment, once requested (none when only known from the server)
  int32_t requests = 0;
  int32_t load_round = -1;  // the load round in which it was fetched ahead
  float expected_delay = 0.0f;
  float probability = 0.0f;
};

struct MarkovState {
  int32_t visit_round = -1;
  uint16_t number = 0;
  uint16_t session_number = 0xFFFF;
  uint16_t file_number = 0xFFFF;
  std::vector<MarkovTransition> transitions;  // oldest first; walks go newest first
  std::string url;
};

// The graph's states side by side in large blocks (stable addresses, walked in number order).
class MarkovStateStore {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }
  MarkovState& emplace_back() {
    if (size_ % kBlock == 0) blocks_.push_back(std::make_unique<MarkovState[]>(kBlock));
    return (*this)[size_++];
  }
  MarkovState& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const MarkovState& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  MarkovState& front() { return (*this)[0]; }

 private:
  static constexpr size_t kBlock = 4096;
  std::vector<std::unique_ptr<MarkovState[]>> blocks_;
  size_t size_ = 0;
};

class MarkovGraph {
 public:
  MarkovGraph();
  ~MarkovGraph();
  MarkovGraph(const MarkovGraph&) = delete;
  MarkovGraph& operator=(const MarkovGraph&) = delete;

  // From the map file once it is read: keeps the ids and URLs; with an input URL asks the server for the
  // prior counts (the request is made as trusted). 0, or the request's error.
  int32_t Init(MapFile* map, PluginMgrBase* manager, const char* input_url, const char* output_url,
               int32_t buffer_size, uint32_t unique_id1, uint32_t unique_id2);
  // The server's answer to the GET (the text request's bytes).
  void ReadTextReturn(int32_t status, const char* data, int32_t length);
  // Reads a reply (with header) or a bare probabilities file. Nothing without the read flag.
  void ReadProbsFromBuffer(const uint8_t* data, int32_t length, bool header);
  // A segment was asked for (every SegFile::LoadBuffer).
  void NetFileRequested(NetFile* file);
  // Chooses a segment to fetch ahead and starts it (the manager's timer, each state change). 1 when a fetch
  // was started, else 0.
  int32_t PreloadCheck();
  // The map file goes: the session's counts are posted (when writing and fetching are on).
  int32_t WriteGraph();
  // The probabilities file of the graph (sessionOnly: the states requested in this session under their
  // session numbers, the transitions taken in this session). Empty without the write flag or states.
  std::vector<uint8_t> WriteBinGraph(bool session_only);
  // Posts probabilities data to the script URL with the session id, then forgets the session.
  int32_t PostURL(const std::string& url, const std::vector<uint8_t>& data);
  // Under Internet Explorer, instead of posting at the map's end, appends the session's record to
  // session.prb (kept for the next session). 0, or -1 when nothing could be kept.
  int32_t AppendSavedProbs();
  // The request URL for the script (the final ".qab" replaced by the ids and the session).
  std::string BuildRequestUrl(const std::string& url) const;

  // The walks, over every state reachable from the start (explicit stacks: a server's graph may be a chain
  // of 65535 states). Both raise the round first.
  void ComputeUrgency(MarkovState* start, float delay, float probability);
  MarkovState* ChooseStateToPreload(MarkovState* start, float* best);

  // State for the manager and tests.
  bool fetch_enabled() const { return fetch_; }
  bool read_flag() const { return read_; }
  bool write_flag() const { return write_; }
  bool has_prior() const { return has_prior_; }
  bool valid_header() const { return valid_header_; }
  bool dead_end() const { return dead_end_; }
  bool fallback() const { return valid_header_ && (dead_end_ || !has_prior_); }
  int32_t session_id() const { return session_id_; }
  int32_t graph_number() const { return graph_number_; }
  int64_t fetched_bytes() const { return fetched_bytes_; }
  int32_t load_round() const { return load_round_; }
  MarkovState* current() const { return current_; }
  size_t state_count() const { return states_.size(); }
  MarkovState* state(size_t i) { return i < states_.size() ? &states_[i] : nullptr; }
  // A state's segment, requests, load round mark and urgency (the reference holds until a state is made).
  MarkovStateFacts& facts(const MarkovState* s) { return facts_[s->number]; }
  const MarkovStateFacts& facts(const MarkovState* s) const { return facts_[s->number]; }
  MarkovState* FindState(const std::string& url) const;
  MapFile* map() const { return map_; }
  const std::string& output_url() const { return output_url_; }
  // The replay of session.prb builds a graph without a map file.
  void SetForReplay(PluginMgrBase* manager, const std::string& output_url, int32_t session_id, uint32_t id1,
                    uint32_t id2);

 private:
  void InitServerSession();
  // Stamp, version, states, transitions: a bad field leaves the graph without prior counts.
  void ReadGraph(const uint8_t* data, size_t length);
  void ClearStates();
  MarkovState* MakeState(const std::string& url);
  MarkovTransition* FindOrMakeTransition(MarkovState* from, MarkovState* to);
  void CurrentChanged();
  void PrefetchFileRequested(SegFile* seg);
  int32_t PrefetchCheck();
  // Loads a segment as the graph's own request; on success it counts as fetched ahead.
  int32_t LoadAhead(SegFile* seg);
  SegFile* SegmentOf(const std::string& url);
  // Whether state `number`'s URL names a segment of the map, looked up once per copy of the graph (a state's
  // URL never changes, and the map's index of segments is made once).
  bool HasSegment(uint32_t number);
  // The walks run over a compact copy of the graph (rebuilt after any change of states, transitions or
  // their counts): a state's transitions side by side with their shares and mean delays worked out once,
  // and the walk's marks in arrays by state number; with the states' facts the walks need nothing else.
  void BuildWalkIndex();
  void GraphChanged() { walk_dirty_ = true; }
  std::string MapFolder() const;
  std::string RelativeName(const std::string& url) const;

  MapFile* map_ = nullptr;
  PluginMgrBase* mgr_ = nullptr;
  std::string map_url_, input_url_, output_url_;
  bool read_ = false, write_ = false, fetch_ = false;
  bool has_prior_ = false, valid_header_ = false, dead_end_ = false;
  MarkovStateStore states_;
  std::unordered_map<std::string, MarkovState*> by_url_;
  std::unordered_map<std::string, SegFile*> segments_by_url_;
  MarkovState* current_ = nullptr;
  int64_t current_time_ = 0;
  uint16_t session_states_ = 0;
  int32_t round_ = 0;
  MarkovState* being_fetched_ = nullptr;
  bool fetching_ = false;
  int64_t fetched_bytes_ = 0;
  SegFile* last_requested_ = nullptr;
  SegFile* prefetch_position_ = nullptr;
  int32_t session_id_ = 0;
  uint32_t unique_id1_ = 0, unique_id2_ = 0;
  int32_t graph_number_ = 0;
  int32_t load_round_ = 0;
  TextFile* request_ = nullptr;

  std::vector<MarkovStateFacts> facts_;  // by state number

  struct UrgencyFrame {
    uint32_t state;
    uint32_t next;  // one past the next edge to walk: newest first
    float delay, probability;
  };
  struct ChoiceFrame {
    uint32_t state;
    uint32_t next;
  };
  bool walk_dirty_ = true;
  // Every transition (the choice walks them all) and, apart, those taken (the urgency walk's), each state's
  // in its transitions' order from its first entry; one more entry at the end. State numbers fit 16 bits.
  std::vector<uint32_t> walk_first_, walk_taken_first_;
  std::vector<uint16_t> walk_to_, walk_taken_to_;
  // A taken transition's mean delay and its share of the state's counts (count / the sum as a float). The
  // shares are apart: far down a graph the probability is none and they are not read.
  std::vector<long double> walk_taken_delay_, walk_taken_share_;
  std::vector<int32_t> walk_round_;
  std::vector<uint32_t> walk_mark_;  // the urgency walk's marks
  std::vector<UrgencyFrame> walk_stack_;
  std::vector<ChoiceFrame> walk_choice_stack_;
  std::vector<uint8_t> walk_segment_;  // 0: not looked up yet, 1: a segment, 2: none
};

// Replays session.prb (left by a session under Internet Explorer) to the servers it names, then deletes it.
// 0, or -1 when a record was bad (the records before it were sent).
int32_t MarkovWriteSavedProbs(PluginMgrBase* manager);
// The folder of session.dat and session.prb: the runtime folder, else the plug-in folder ("" for none).
std::string MarkovSessionFolder(PluginMgrBase* manager);
