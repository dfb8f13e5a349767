// Running real client programs from tests.
#pragma once

#include <string>
#include <vector>

namespace zav::testing {

struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;  // standard output
};

// Runs argv[0] with the arguments (no shell), with `input` on standard input; standard error is
// passed through to the test's own.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {});

// A program running in the background, ended (SIGTERM, then SIGKILL) when the object goes.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  // Reads one line of its standard output (blocking).
  std::string readLine();

 private:
  int pid_ = -1;
  int outFd_ = -1;
  std::string pending_;
};

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes a self-signed certificate for "localhost" and 127.0.0.1 (cert.pem, key.pem) into `dir`.
void makeSelfSignedCert(const std::string& dir);

}  // namespace zav::testing
