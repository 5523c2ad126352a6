// A fresh host directory for one test, removed with everything below it when
// the object goes out of scope.
#ifndef KX_TESTS_SUPPORT_TEMPDIR_H_
#define KX_TESTS_SUPPORT_TEMPDIR_H_

#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string Sub(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Reads a whole host file ("" when missing) and writes one (creating parents).
std::string ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& content);

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_TEMPDIR_H_
