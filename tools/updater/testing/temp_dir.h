// A fresh directory for one test under the system's temporary directory,
// removed with everything in it when the test ends.
#pragma once

#include <string>
#include <string_view>

namespace qu::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name ("/" or "\" separated).
  std::string Sub(std::string_view rel) const;

 private:
  std::string path_;
};

// Small file helpers for test set-up; they abort the test on failure.
void WriteFile(const std::string& path, std::string_view data);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Waits (up to `ms`) until another process has finished putting the file in
// place (it exists and can be opened for reading), then reads it; "" and a
// test failure when it never comes.  Under Wine a file renamed into place
// can still be held by the rename for a moment.
std::string ReadFileWhenReady(const std::string& path, int ms = 20000);
bool IsDir(const std::string& path);
void MakeDirs(const std::string& path);
// Deletes a tree without the relay's own code (read-only bits cleared).
void DeleteTree(const std::string& path);

}  // namespace qu::testing
