#include "store/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "store/sqlite_database.h"

namespace zav::store {
namespace {

constexpr const char* kLockFile = "LOCK";
constexpr const char* kDatabaseFile = "zav.db";

Error errnoError(std::string_view op, const std::string& path, int errnum) {
  return base::errorf("{} {}: {}", op, path, std::strerror(errnum));
}

// mkdir -p with fixed permission bits, so the directory mode does not depend on the process umask
// beyond what the kernel applies.
Error mkdirAll(const std::string& dir) {
  std::string prefix;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    prefix = dir.substr(0, next);
    pos = next + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    int errnum = errno;
    struct stat st {};
    if (errnum == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (errnum == EEXIST) errnum = ENOTDIR;
    return errnoError("mkdir", prefix, errnum);
  }
  return {};
}

// An flock on a file inside the directory: held by the open file description, so a second open in
// this process is refused just like one from another process, and the kernel drops it on exit.
Result<int> lockDir(const std::string& dir) {
  std::string path = dir + "/" + kLockFile;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errnoError("open", path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int errnum = errno;
    ::close(fd);
    if (errnum == EWOULDBLOCK) {
      return base::errorf("lock {}: the store is in use by another instance", path);
    }
    return errnoError("lock", path, errnum);
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<Store>> Store::Open(std::string_view dirArg) {
  std::string dir(dirArg.empty() ? kDefaultDir : dirArg);
  if (Error err = mkdirAll(dir)) return base::wrapf(err, "创建数据目录: {}");

  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(dir, ec);
  if (ec) return Error::make(ec.message());
  std::string absDir = abs.lexically_normal().string();
  if (absDir.size() > 1 && absDir.back() == '/') absDir.pop_back();

  auto fd = lockDir(absDir);
  if (fd.err) return base::wrapf(fd.err, "打开 SQLite: {}");
  auto db = SqliteDatabase::open(absDir + "/" + kDatabaseFile);
  if (db.err) {
    ::close(fd.value);
    return base::wrapf(db.err, "打开 SQLite: {}");
  }
  if (Error err = db.value->prepare()) {
    db.value->close();
    ::close(fd.value);
    return base::wrapf(err, "选择 sqlite db: {}");
  }
  return std::unique_ptr<Store>(new Store(std::move(absDir), fd.value, std::move(db.value)));
}

Store::Store(std::string dir, int lockFd, std::unique_ptr<SqliteDatabase> db)
    : dir_(std::move(dir)), lockFd_(lockFd), db_(std::move(db)) {}

Store::~Store() { Close(); }

void Store::Close() {
  if (db_) db_->close();
  if (lockFd_ >= 0) {
    ::close(lockFd_);  // releases the instance lock
    lockFd_ = -1;
  }
}

Database& Store::DB() { return *db_; }

}  // namespace zav::store
