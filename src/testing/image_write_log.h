#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/env.h"
#include "image/image_store.h"
#include "image/memory_image_store.h"

namespace dorozov::testing {

// Every write and sync a run makes to an image, in order, for the crash
// model of images: a crash leaves the image as it was with a prefix of the
// writes on the disk, where the writes since the last sync may have reached
// it in any order, or not at all.
struct ImageWriteLog {
  struct Write {
    std::uint64_t offset = 0;
    std::vector<unsigned char> bytes;
    std::size_t synced_before = 0;  // how many writes the last sync before it covered
    std::uint64_t operation = 0;    // the Env call that made it
  };
  std::vector<unsigned char> before;  // the image when the log began
  std::vector<Write> writes;
  std::size_t syncs = 0;
  std::size_t synced = 0;       // how many writes the last sync covered
  std::uint64_t operation = 0;  // the Env call under way (OperationMarkingEnv)
  // The calls that change a directory: a create, a rename, an unlink.
  std::set<std::uint64_t> directory_changes;

  // How many of the first `count` writes were synced when write `count`
  // was about to be made.
  std::size_t SyncedAt(std::size_t count) const;

  // The image a crash after the first `count` writes leaves with all of
  // them on the disk.
  std::vector<unsigned char> Prefix(std::size_t count) const;
  // The image a crash after the first `count` writes leaves where, of the
  // directory changes (creations, renames, removals) since the sync before
  // them, each reached the disk whole or not at all, on its own, as `seed`
  // picks (the one the crash cut with the part it wrote), as the FAT volume
  // test models a FAT volume; every other write is kept.
  std::vector<unsigned char> Reordered(std::size_t count, unsigned seed) const;
};

// An image in memory that logs into `log` every write (with its bytes) and
// every sync made through it.
class LoggedImageStore final : public image::ImageStore {
 public:
  LoggedImageStore(std::string name, std::vector<unsigned char> bytes,
                   std::shared_ptr<ImageWriteLog> log);
  const std::string& name() const override { return memory_.name(); }
  std::uint64_t size() const override { return memory_.size(); }
  bool writable() const override { return true; }
  image::ImageStatus ReadAt(std::uint64_t offset, std::span<unsigned char> out) override {
    return memory_.ReadAt(offset, out);
  }
  image::ImageStatus WriteAt(std::uint64_t offset, std::span<const unsigned char> data) override;
  image::ImageStatus Sync() override;
  image::ImageStatus Lock() override { return {}; }
  const std::vector<unsigned char>& bytes() const { return memory_.bytes(); }

 private:
  image::MemoryImageStore memory_;
  std::shared_ptr<ImageWriteLog> log_;
  std::size_t synced_ = 0;
};

// An Env that passes every call to `inner`, first counting it in `log`, so
// that each write the image is given is known by the call that made it.
class OperationMarkingEnv final : public Env {
 public:
  OperationMarkingEnv(std::shared_ptr<Env> inner, std::shared_ptr<ImageWriteLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  int OpenDirectory(std::string_view path, Dir& dir, bool inheritable) override {
    return Next().OpenDirectory(path, dir, inheritable);
  }
  int CloseDirectory(Dir dir) override { return Next().CloseDirectory(dir); }
  int List(Dir dir, std::vector<ListedEntry>& entries) override {
    return Next().List(dir, entries);
  }
  int SyncDirectory(Dir dir) override { return Next().SyncDirectory(dir); }
  int Lock(Dir dir, long& holder) override { return Next().Lock(dir, holder); }
  int Traits(Dir dir, std::string_view name, FileSystemTraits& traits) override {
    return Next().Traits(dir, name, traits);
  }
  int Stat(Dir dir, std::string_view name, unsigned flags, EntryStat& info) override {
    return Next().Stat(dir, name, flags, info);
  }
  int Access(Dir dir, std::string_view name, unsigned flags) override {
    return Next().Access(dir, name, flags);
  }
  int Canonical(std::string_view path, std::string& canonical) override {
    return Next().Canonical(path, canonical);
  }
  int RenameNoReplace(Dir from_dir, std::string_view from, Dir to_dir,
                      std::string_view to) override {
    return Next(true).RenameNoReplace(from_dir, from, to_dir, to);
  }
  int Rename(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) override {
    return Next(true).Rename(from_dir, from, to_dir, to);
  }
  int Link(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) override {
    return Next().Link(from_dir, from, to_dir, to);
  }
  int Unlink(Dir dir, std::string_view name) override { return Next(true).Unlink(dir, name); }
  int Open(Dir dir, std::string_view name, unsigned flags, File& file) override {
    return Next((flags & kCreate) != 0).Open(dir, name, flags, file);
  }
  int Close(File file) override { return Next().Close(file); }
  int Read(File file, std::uint64_t offset, char* data, std::size_t size,
           std::size_t& done) override {
    return Next().Read(file, offset, data, size, done);
  }
  int Write(File file, std::uint64_t offset, const char* data, std::size_t size,
            std::size_t& done) override {
    return Next().Write(file, offset, data, size, done);
  }
  int Truncate(File file, std::uint64_t length) override { return Next().Truncate(file, length); }
  int Sync(File file) override { return Next().Sync(file); }
  int StatFile(File file, EntryStat& info) override { return Next().StatFile(file, info); }
  int SetBlocking(File file) override { return Next().SetBlocking(file); }

 private:
  Env& Next(bool directory_change = false) {
    ++log_->operation;
    if (directory_change) log_->directory_changes.insert(log_->operation);
    return *inner_;
  }
  std::shared_ptr<Env> inner_;
  std::shared_ptr<ImageWriteLog> log_;
};

}  // namespace dorozov::testing
