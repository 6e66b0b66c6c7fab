#pragma once

#include <string>
#include <utility>

namespace dorozov::image {

// The outcome of an operation on a disk image: success, or a host error
// number (errno) with a message that names the image and says what is wrong.
// Errors the library reports: EIO for an image or volume that does not hold
// together, ENOENT, EEXIST, ENOTDIR, EISDIR, ENOTEMPTY, ENOSPC, EINVAL for a
// name FAT cannot hold, EBUSY for an open file, EROFS for a read-only image,
// EWOULDBLOCK for an image another run holds locked.
class ImageStatus {
 public:
  ImageStatus() = default;
  static ImageStatus Error(int error_number, std::string message) {
    ImageStatus status;
    status.error_number_ = error_number;
    status.message_ = std::move(message);
    return status;
  }

  bool ok() const { return error_number_ == 0; }
  int error_number() const { return error_number_; }
  const std::string& message() const { return message_; }

 private:
  int error_number_ = 0;
  std::string message_;
};

// Returns from the enclosing function when `expression` fails.
#define DOROZOV_IMAGE_TRY(expression)                     \
  do {                                                    \
    ::dorozov::image::ImageStatus status_ = (expression); \
    if (!status_.ok()) return status_;                    \
  } while (false)

}  // namespace dorozov::image
