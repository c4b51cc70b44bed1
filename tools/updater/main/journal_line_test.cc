#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/journal.h"

namespace qu {
namespace {

TEST(JournalLine, Format) {
  LocalTime t{2025, 3, 4, 9, 5, 3};
  EXPECT_EQ(journalLine(t, "demarrage"), "2025/03/04 09:05:03 demarrage\n");
  EXPECT_EQ(journalLine(t, "fin\n"), "2025/03/04 09:05:03 fin\n");
  EXPECT_EQ(journalLine(t, ""), "2025/03/04 09:05:03 \n");
  EXPECT_EQ(journalLine(t, "a\nb"), "2025/03/04 09:05:03 a\nb\n");
  EXPECT_EQ(journalLine(t, "a\n\n"), "2025/03/04 09:05:03 a\n\n");
  EXPECT_EQ(journalLine(LocalTime{999, 12, 31, 23, 59, 59}, "x"), "0999/12/31 23:59:59 x\n");
  EXPECT_EQ(journalLine(LocalTime{10000, 1, 1, 0, 0, 0}, "x"), "10000/01/01 00:00:00 x\n");
}

// Short writes are finished; a write that takes nothing ends the loop
// instead of spinning on a device that makes no progress.
TEST(WriteAll, PiecesAndNoProgress) {
  std::string got;
  std::vector<size_t> asked;
  writeAll(std::string_view("abcdefghij"), 4, [&](const char* p, size_t n) -> size_t {
    asked.push_back(n);
    size_t take = n < 3 ? n : 3;  // a console that takes three at most
    got.append(p, take);
    return take;
  });
  EXPECT_EQ(got, "abcdefghij");
  EXPECT_EQ(asked, (std::vector<size_t>{4, 4, 4, 1}));

  int calls = 0;
  writeAll(std::wstring_view(L"stuck"), 100, [&](const wchar_t*, size_t) -> size_t {
    ++calls;
    return 0;
  });
  EXPECT_EQ(calls, 1);
}

// A file that records what reaches it, and whether it was closed.
class FakeFile final : public JournalFile {
 public:
  FakeFile(std::string* got, bool* closed) : got_(got), closed_(closed) {}
  void Write(std::string_view b) override { got_->append(b); }
  void Flush() override {}
  void Close() override { *closed_ = true; }

 private:
  std::string* got_;
  bool* closed_;
};

TEST(Journal, EachLineWholeToBothThenClose) {
  std::vector<std::string> err_writes;
  std::string file;
  bool closed = false;
  Journal j([&](std::string_view b) { err_writes.emplace_back(b); },
            std::make_unique<FakeFile>(&file, &closed),
            [] { return LocalTime{2026, 1, 2, 3, 4, 5}; });
  ASSERT_TRUE(j.hasFile());
  logf(j, "processus %d termine", 42);
  logf(j, "relance=%q", "");
  EXPECT_EQ(err_writes, (std::vector<std::string>{"2026/01/02 03:04:05 processus 42 termine\n",
                                                  "2026/01/02 03:04:05 relance=\"\"\n"}));
  EXPECT_EQ(file, err_writes[0] + err_writes[1]);
  EXPECT_EQ(j.Write("raw"), 3u);

  j.Close();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(j.hasFile());
  logf(j, "apres");
  EXPECT_EQ(err_writes.back(), "2026/01/02 03:04:05 apres\n");
  EXPECT_EQ(file, err_writes[0] + err_writes[1] + "raw");
  j.Close();  // a second close does nothing
}

}  // namespace
}  // namespace qu
