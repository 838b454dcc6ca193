/*
 * Opens an import source and wraps it in a decoder chosen by the path's suffix: a plain descriptor
 * reader, a zlib gz reader, or a zstd streaming decoder that pulls compressed bytes from a plain
 * reader it owns. open stats the descriptor first so a regular file carries its size, which each
 * stream offers next to consumed_bytes for progress. Standard input ("-") is descriptor 0 and
 * matches no suffix, so it is always read plain.
 */
#include "vesk_cli/input_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

namespace vesk::cli {

using morvane::Err;
using morvane::Result;

namespace {

// A text shorter than the suffix never matches, so "gz" does not end with ".gz".
bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads a file descriptor as it is; closes it unless it is standard input.
class PlainStream : public InputStream {
 public:
  PlainStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PlainStream() override {
    // Descriptor 0 is standard input, which the stream uses but leaves open.
    if (fd_ > 0) ::close(fd_);
  }
  Result<std::size_t, std::string> read(char* out, std::size_t size) override {
    // A read interrupted by a signal (EINTR) is retried; 0 bytes is end of input, and any other
    // error ends with a message naming the source.
    for (;;) {
      const ssize_t n = ::read(fd_, out, size);
      if (n >= 0) {
        consumed_ += static_cast<uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) return Err(fmt::format("cannot read {}: {}", name_, std::strerror(errno)));
    }
  }
  uint64_t consumed_bytes() const override { return consumed_; }
  void set_total(std::optional<uint64_t> total) { total_bytes_ = total; }

 private:
  int fd_;
  std::string name_;
  uint64_t consumed_ = 0;
};

// Decodes gzip members one after another (zlib's gz* functions also pass
// plain bytes through unchanged).
class GzipStream : public InputStream {
 public:
  GzipStream(gzFile file, std::string name) : file_(file), name_(std::move(name)) {}
  ~GzipStream() override { gzclose(file_); }
  Result<std::size_t, std::string> read(char* out, std::size_t size) override {
    // gzread takes an unsigned count and returns an int, so a request is capped at 2^30 bytes and
    // the caller just sees a short read.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int n = gzread(file_, out, chunk);
    if (n < 0) {
      int code = 0;
      return Err(fmt::format("cannot decompress {}: {}", name_, gzerror(file_, &code)));
    }
    return static_cast<std::size_t>(n);
  }
  uint64_t consumed_bytes() const override {
    // gzoffset is the position in the compressed file, the same measure as total_bytes; a negative
    // (failed) result shows as 0.
    const z_off_t offset = gzoffset(file_);
    return offset < 0 ? 0 : static_cast<uint64_t>(offset);
  }
  void set_total(std::optional<uint64_t> total) { total_bytes_ = total; }

 private:
  gzFile file_;
  std::string name_;
};

// Streams zstd frames (several frames in a row are decoded in turn).
class ZstdStream : public InputStream {
 public:
  ZstdStream(std::unique_ptr<PlainStream> source, std::string name)
      : source_(std::move(source)), name_(std::move(name)), context_(ZSTD_createDCtx()),
        in_buffer_(ZSTD_DStreamInSize()) {
    total_bytes_ = source_->total_bytes();
  }
  ~ZstdStream() override { ZSTD_freeDCtx(context_); }
  Result<std::size_t, std::string> read(char* out, std::size_t size) override {
    ZSTD_outBuffer output{out, size, 0};
    // Loops until at least one decoded byte exists, because a 0 return means end of input to the
    // caller, and a call can consume input without producing output.
    while (output.pos == 0) {
      if (input_.pos == input_.size) {
        MORVANE_ASSIGN_OR_RETURN(std::size_t n, source_->read(in_buffer_.data(), in_buffer_.size()));
        if (n == 0) {
          // frame_done_ starts true, so an empty file reads as empty, while input ending inside a
          // frame is reported as truncated.
          if (!frame_done_) return Err(fmt::format("cannot decompress {}: truncated zstd data", name_));
          return std::size_t{0};
        }
        input_ = ZSTD_inBuffer{in_buffer_.data(), n, 0};
      }
      const std::size_t result = ZSTD_decompressStream(context_, &output, &input_);
      if (ZSTD_isError(result)) {
        return Err(fmt::format("cannot decompress {}: {}", name_, ZSTD_getErrorName(result)));
      }
      // ZSTD_decompressStream returns 0 only when a frame is fully decoded and flushed; any other
      // value means the frame is still open.
      frame_done_ = result == 0;
    }
    return output.pos;
  }
  uint64_t consumed_bytes() const override { return source_->consumed_bytes(); }

 private:
  std::unique_ptr<PlainStream> source_;
  std::string name_;
  ZSTD_DCtx* context_;
  std::vector<char> in_buffer_;
  ZSTD_inBuffer input_{nullptr, 0, 0};
  bool frame_done_ = true;
};

}  // namespace

Result<std::unique_ptr<InputStream>, std::string> InputStream::open(const std::string& path) {
  int fd = 0;
  if (path != "-") {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
  }
  std::optional<uint64_t> total;
  struct stat info {};
  // Pipes and terminals get no total, so no ETA can be computed for them.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) total = static_cast<uint64_t>(info.st_size);

  if (ends_with(path, ".gz")) {
    gzFile file = gzdopen(fd, "rb");
    if (file == nullptr) {
      ::close(fd);
      return Err(fmt::format("cannot open {}: out of memory", path));
    }
    // Sets a 256 KiB buffer before the first gzread, when zlib still allows changing it.
    gzbuffer(file, 1u << 18);
    auto stream = std::make_unique<GzipStream>(file, path);
    stream->set_total(total);
    return std::unique_ptr<InputStream>(std::move(stream));
  }
  auto plain = std::make_unique<PlainStream>(fd, path);
  plain->set_total(total);
  if (ends_with(path, ".zst")) return std::unique_ptr<InputStream>(std::make_unique<ZstdStream>(std::move(plain), path));
  return std::unique_ptr<InputStream>(std::move(plain));
}

}  // namespace vesk::cli
