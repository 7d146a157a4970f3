// A recording stand-in for the calls the piece opener makes into the run state, the libraries and the
// display (OpenPieceLinksTable), answering chosen codes; the table comes back when it goes. The
// presentation window it is given lands in Display().PresentationWindowHandle, as the display keeps it.
//
//   OpenPieceCallsFake fake;
//   fake.restore = 5001;                 // RestoreRunState's answer
//   OpenPiece(spec, nullptr, 0, 1);
//   EXPECT_EQ(fake.Calls(), "restore(piece.rec) create(piece.rec) window");
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/fspglue.h"
#include "display/services.h"
#include "shell/openpiece_w.h"

class OpenPieceCallsFake {
 public:
  OpenPieceCallsFake() : saved_(OpenPieceLinksTable()) {
    current_ = this;
    OpenPieceLinks& l = OpenPieceLinksTable();
    l.restoreRunState = [](FileSpec* spec, uint32_t) -> int32_t {
      current_->Note("restore", spec);
      return current_->restore;
    };
    l.createRunState = [](FileSpec* spec) -> int32_t {
      current_->Note("create", spec);
      return spec ? current_->create : current_->createInMemory;
    };
    l.endRunState = [] { current_->calls_.push_back("end"); };
    l.resolveLibraryLinks = [](uint16_t, int, int) -> int {
      current_->calls_.push_back("links");
      return current_->linksMissing;
    };
    l.runResumeIconCalc = [] { current_->calls_.push_back("resume"); };
    l.setPresentationWindow = [](plat::HWND window) {
      current_->window = window;
      Display().PresentationWindowHandle = window;  // as the display keeps it
      current_->calls_.push_back("window");
    };
    l.setUpRecordsLocation = [] {};
  }
  ~OpenPieceCallsFake() {
    OpenPieceLinksTable() = saved_;
    current_ = nullptr;
  }
  OpenPieceCallsFake(const OpenPieceCallsFake&) = delete;
  OpenPieceCallsFake& operator=(const OpenPieceCallsFake&) = delete;

  // The calls in order, separated by blanks; a spec shows as its file name, none as "memory".
  std::string Calls() const {
    std::string s;
    for (const std::string& c : calls_) s += (s.empty() ? "" : " ") + c;
    return s;
  }
  void Clear() { calls_.clear(); }

  int32_t restore = 0;
  int32_t create = 0;          // CreateRunState with a records spec
  int32_t createInMemory = 0;  // CreateRunState without one
  int linksMissing = 0;        // ResolveLibraryLinksForWorld: 1 when a library stayed missing
  plat::HWND window = 0;

 private:
  void Note(const char* what, FileSpec* spec) {
    char name[261] = "memory";
    if (spec) FileSpecGetNameText(spec, name, sizeof name);
    calls_.push_back(std::string(what) + "(" + name + ")");
  }

  OpenPieceLinks saved_;
  std::vector<std::string> calls_;
  static inline OpenPieceCallsFake* current_ = nullptr;
};
