// A test fixture for code over record files: a private virtual installation (trusting, so the disk
// may change), the file layer, the spec pool and the record tables made and torn down around each
// test, with helpers for the host bytes of a file and the records a written file holds.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/record.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/raw_record_parse.h"

namespace q7test {

class RecordFileTest : public ::testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  void SetUp() override {
    MemInitLimits();
    FileSpecPoolCreate();
    ASSERT_EQ(FileLayerInit(), 1);
    ASSERT_EQ(RecordTablesInit(), 1);
    SetRecordCacheLimit(500);
  }
  void TearDown() override {
    CloseAllRecordFiles();
    RecordFileIoReset();
    for (FileSpec* s : specs_) FileSpecFree(s);
    FileLayerShutdown();
    FileSpecPoolDestroy();
  }

  // A spec freed when the test ends.
  FileSpec* Spec(const char* path) {
    FileSpec* s = nullptr;
    EXPECT_EQ(FileSpecFromPath(path, &s), 0);
    specs_.push_back(s);
    return s;
  }
  void PutFile(const char* path, const Bytes& bytes) {
    std::ofstream out(vi_.Host(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes GetFile(const char* path) const {
    std::ifstream in(vi_.Host(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The records of a file as written, read by the independent parser; fails the test when the file
  // is not sound.
  std::map<uint32_t, Bytes> FileRecords(const char* path) const {
    ParsedFile parsed = ParseRecordFileBytes(GetFile(path));
    EXPECT_EQ(parsed.error, "") << path;
    return parsed.Contents();
  }
  // The record's bytes through the record cache (its loaded size), or empty when absent.
  static Bytes Cached(RecordId id) {
    MemHandle h = GetRecord(id);
    if (!h) return {};
    const auto* p = static_cast<const uint8_t*>(MemLock(h));
    Bytes out(p, p + RecordSize(id, 1));
    MemUnlock(h);
    ReleaseRecord(id, 0);
    return out;
  }

  plat::test::TempInstallation vi_;
  FileChannelFake channel_;
  std::vector<FileSpec*> specs_;
};

}  // namespace q7test
