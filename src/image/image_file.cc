/*
 * Opens an image on the host and serves reads and writes at given offsets through one descriptor.
 * OpenImageFile takes the size from fstat once and hands it with the descriptor to an ImageFile,
 * which checks each request against that size, so writes never extend the file. Transfers carry
 * their own offset, so calls share no file position. Failures come back as an errno value with a
 * message that starts with the path.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "image/image_store.h"

namespace dorozov::image {
namespace {

std::string Why(const std::string& path, const char* what, int error_number) {
  return path + ": " + what + ": " + std::strerror(error_number);
}

// An image file on the host, through one descriptor.
class ImageFile : public ImageStore {
 public:
  ImageFile(std::string path, UniqueFd fd, std::uint64_t size, bool writable)
      : path_(std::move(path)), fd_(std::move(fd)), size_(size), writable_(writable) {}

  const std::string& name() const override { return path_; }
  std::uint64_t size() const override { return size_; }
  bool writable() const override { return writable_; }

  ImageStatus ReadAt(std::uint64_t offset, std::span<unsigned char> out) override {
    // Subtracting from size_ cannot wrap, as offset + out.size() could. In a 1024-byte image, 24
    // bytes at 1000 pass and 25 fail.
    if (offset > size_ || out.size() > size_ - offset) {
      return ImageStatus::Error(
          EIO, path_ + ": the image ends before byte " + std::to_string(offset + out.size()));
    }
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so each round goes on from `done`.
    while (done < out.size()) {
      const ssize_t got = ::pread(fd_.get(), out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return ImageStatus::Error(errno, Why(path_, "read", errno));
      // End of file inside the recorded size means the file has shrunk since it was opened;
      // without this return the loop would not end.
      if (got == 0) return ImageStatus::Error(EIO, path_ + ": the image was cut short");
      done += static_cast<std::size_t>(got);
    }
    return {};
  }

  ImageStatus WriteAt(std::uint64_t offset, std::span<const unsigned char> data) override {
    if (!writable_) return ImageStatus::Error(EROFS, path_ + ": the image is open read-only");
    if (offset > size_ || data.size() > size_ - offset) {
      return ImageStatus::Error(EIO, path_ + ": a write past the end of the image");
    }
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t put = ::pwrite(fd_.get(), data.data() + done, data.size() - done,
                                   static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return ImageStatus::Error(errno, Why(path_, "write", errno));
      done += static_cast<std::size_t>(put);
    }
    return {};
  }

  ImageStatus Sync() override {
    if (::fdatasync(fd_.get()) != 0) return ImageStatus::Error(errno, Why(path_, "sync", errno));
    return {};
  }

  ImageStatus Lock() override {
    // LOCK_NB turns a held lock into EWOULDBLOCK at once; only an interrupting signal leads to
    // another try.
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        return ImageStatus::Error(EWOULDBLOCK, path_ + ": another run holds the image locked");
      }
      return ImageStatus::Error(errno, Why(path_, "lock", errno));
    }
    return {};
  }

 private:
  std::string path_;
  UniqueFd fd_;
  std::uint64_t size_;
  bool writable_;
};

}  // namespace

// `out` is set only after the checks have passed; on failure it keeps its old value.
ImageStatus OpenImageFile(const std::string& path, bool writable,
                          std::unique_ptr<ImageStore>* out) {
  const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before the S_ISREG
  // check could refuse it.
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK));
  if (!fd) return ImageStatus::Error(errno, Why(path, "open", errno));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return ImageStatus::Error(errno, Why(path, "stat", errno));
  if (!S_ISREG(info.st_mode)) {
    return ImageStatus::Error(EINVAL, path + ": an image must be a regular file");
  }
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags >= 0) ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK);
  *out = std::make_unique<ImageFile>(path, std::move(fd), static_cast<std::uint64_t>(info.st_size),
                                     writable);
  return {};
}

}  // namespace dorozov::image
