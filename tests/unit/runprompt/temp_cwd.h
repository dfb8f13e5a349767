// Runs a test inside a fresh temporary working directory, where the edge certificate files can
// be created or left out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zav::testing {

class TempCwd {
 public:
  TempCwd() : old_(std::filesystem::current_path()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zav-cwd-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    EXPECT_FALSE(dir_.empty());
    std::filesystem::current_path(dir_);
  }
  ~TempCwd() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempCwd(const TempCwd&) = delete;
  TempCwd& operator=(const TempCwd&) = delete;

  // Creates an empty file (and its folders) under the temporary directory.
  static void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).put('x');
  }
  static void writeCerts() {
    touch("certs/localhost.crt");
    touch("certs/localhost.key");
  }

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

}  // namespace zav::testing
