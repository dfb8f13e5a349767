/*
 * Runs external programs for tests through posix_spawnp with no shell. One pipe feeds the child's
 * standard input and another carries its standard output, while standard error is inherited.
 * runCommand writes the input on a separate thread while it reads all output, then reaps the
 * child. BackgroundProcess keeps only the output pipe, reads it a line at a time, and ends the
 * child when destroyed. TempDir and makeSelfSignedCert give tests a scratch directory and a
 * certificate made by the openssl command.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zav::testing {
namespace {

// The pointers point into argv's strings, so argv must outlive the result; the trailing null ends
// the list, as posix_spawn expects.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int spawnWithPipes(const std::vector<std::string>& argv, int* inFd, int* outFd) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, the read end of in becomes fd 0 and the write end of out becomes fd 1; the
  // parent's ends are closed there.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = -1;
  auto args = cArgs(argv);
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends, so its reader sees end of file once the child closes its
  // output and exits.
  close(in[0]);
  close(out[1]);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
  *inFd = in[1];
  *outFd = out[0];
  return pid;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input) {
  int inFd = -1, outFd = -1;
  int pid = spawnWithPipes(argv, &inFd, &outFd);
  // Input is written on its own thread while this thread reads. A child that answers as it reads,
  // such as curl echoing megabytes, therefore cannot fill both pipes and block both sides.
  std::thread writer([inFd, input] {
    std::size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(inFd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    // Closing after the last byte gives the child end of file on its input.
    close(inFd);
  });
  CommandResult r;
  char buf[65536];
  for (;;) {
    ssize_t n = read(outFd, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(outFd);
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 when the child did not exit normally, for example when a signal killed it.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  int inFd = -1;
  pid_ = spawnWithPipes(argv, &inFd, &outFd_);
  // Standard input is closed at once, so the child reads end of file if it reads at all.
  close(inFd);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Polls up to 50 times, 20 ms apart (about one second), for the child to exit after SIGTERM
    // before sending SIGKILL.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (outFd_ >= 0) close(outFd_);
}

std::string BackgroundProcess::readLine() {
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    ssize_t n = read(outFd_, buf, sizeof buf);
    // At end of output or on error, whatever is left without a newline is returned; the result is
    // empty once the output is used up.
    if (n <= 0) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/zav-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in tmpl in place, so tmpl then holds the new path.
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void makeSelfSignedCert(const std::string& dir) {
  // Makes a P-256 EC key without a passphrase and a self-signed certificate whose names cover
  // localhost and 127.0.0.1.
  auto r = runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                       dir + "/key.pem", "-out", dir + "/cert.pem"});
  if (r.status != 0) throw std::runtime_error("openssl req failed");
}

}  // namespace zav::testing
