#include "trust/fetch_pace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(DocumentsAtOnce, LeaveRoomForTheRestOfTheProgramAndNeverExceedTheDocuments) {
  struct Row {
    std::size_t documents;
    std::uint64_t open_files;
    std::size_t at_once;
  };
  const std::vector<Row> rows = {
      {0, 1024, 0},   {3, 1024, 3}, {130, 256, 130}, {270, 256, 192}, {270, 1024, 256},
      {300, 100, 36}, {300, 64, 1}, {300, 10, 1},    {300, 0, 1},     {1000, UINT64_MAX, 256},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.documents) + " documents, " + std::to_string(row.open_files) +
                 " open files");
    EXPECT_EQ(documents_at_once(row.documents, row.open_files), row.at_once);
  }
}

TEST(DocumentsToAdd, MoreStartOnlyWhileTheServerSetsThePace) {
  struct Row {
    std::string what;
    std::size_t in_flight, waiting, most, answered_in_tick, added;
  };
  const std::vector<Row> rows = {
      {"a quick server keeps one request busy", 1, 19, 64, 2, 0},
      {"a slow server: three more for each in flight", 1, 19, 64, 0, 3},
      {"answers slower than two a tick each", 4, 100, 64, 7, 12},
      {"no more than the documents still waiting", 8, 3, 64, 0, 3},
      {"no more than the most at once", 48, 100, 64, 0, 16},
      {"at the most already", 64, 100, 64, 0, 0},
      {"nothing left to start", 5, 0, 64, 0, 0},
      {"none in flight yet", 0, 10, 16, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(documents_to_add(row.in_flight, row.waiting, row.most, row.answered_in_tick),
              row.added);
  }
}

}  // namespace
}  // namespace tolvane
