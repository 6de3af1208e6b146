#include "image/png_inflate_ahead.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace tilechart::image {

namespace {

// Bytes waiting for libpng at most: a few pieces, whatever the image.
constexpr size_t kMostAhead = size_t{4} << 20;
// Bytes of the file read at once.
constexpr size_t kReadPiece = size_t{256} << 10;
// Inflated bytes a re-wrapped IDAT chunk carries (libpng takes IDAT
// chunks of up to 8 MB whatever the image's size).
constexpr size_t kInflatedPiece = size_t{1} << 20;
// The most a stored deflate block holds.
constexpr size_t kStoredBlock = 65535;
// PNG's largest chunk length; libpng refuses longer ones itself.
constexpr uint32_t kMostChunkLength = 0x7FFFFFFF;
// Spent buffers kept for the next chunks.
constexpr size_t kSpareBuffers = 4;

uint32_t BigEndian(const uint8_t *bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

void PutBigEndian(uint8_t *bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

// PNG's CRC-32 (the gzip one), carried on from `crc`.
uint32_t Crc(uint32_t crc, const uint8_t *data, size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

// A critical chunk's type begins with an upper-case letter.
bool Critical(const uint8_t *type) { return (type[0] & 0x20) == 0; }

// ISA-L's failures in zlib's words, which the PNG reader explains.
const char *InflateFailure(int result) {
  switch (result) {
    case ISAL_INCORRECT_CHECKSUM:
      return "IDAT: incorrect data check";
    case ISAL_INVALID_LOOKBACK:
      return "IDAT: invalid distance too far back";
    case ISAL_INVALID_SYMBOL:
      return "IDAT: invalid literal/length or distance code";
    default:
      return "IDAT: invalid block in the compressed data";
  }
}

}  // namespace

// The thread's side: the chunks read, checked and re-wrapped.
class PngInflateAhead::Walker {
 public:
  explicit Walker(PngInflateAhead &feed) : feed_(feed) {
    buffer_.resize(kReadPiece);
    inflated_.resize(kInflatedPiece);
    NewIdat();
  }

  void RunAll() noexcept {
    try {
      Run();
      Ship();
      if (!failed_) feed_.Fail("Read Error");
    } catch (const std::exception &) {
      feed_.Fail("out of memory");
    }
  }

 private:
  enum class Stream {
    kNotStarted,  // no IDAT yet
    kHeader,      // the zlib header's two bytes being gathered
    kInflating,
    kEnded,  // past the stream's end, or a header ISA-L is not given: bytes pass on
    kOver,   // the first run of IDAT chunks is behind
  };

  void Run() {
    uint8_t signature[8];
    const size_t got = std::fread(signature, 1, sizeof signature, feed_.file_);
    Pass(signature, got);
    if (got < sizeof signature) return;
    for (;;) {
      if (feed_.stopping()) return;
      uint8_t head[8];
      const size_t headBytes = std::fread(head, 1, sizeof head, feed_.file_);
      if (headBytes < sizeof head) {
        EndRun();
        Pass(head, headBytes);
        return;
      }
      const uint32_t length = BigEndian(head);
      const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0 && length <= kMostChunkLength;
      if (idat && stream_ != Stream::kOver) {
        if (!InflateChunk(head, length)) return;
        continue;
      }
      EndRun();
      if (!PassChunk(head, length)) return;
      if (std::memcmp(head + 4, "IEND", 4) == 0) return;
    }
  }

  // The first run of IDAT chunks ends (another chunk, or the file's end):
  // what is inflated goes on, without a stream end if the stream had none.
  void EndRun() {
    if (stream_ == Stream::kNotStarted || stream_ == Stream::kOver) return;
    if (stream_ == Stream::kHeader) AppendRaw(header_.data(), headerBytes_);
    FlushInflated();
    FlushIdat();
    stream_ = Stream::kOver;
  }

  // A chunk as it is; false where the walk ends (cut short, bad CRC).
  bool PassChunk(const uint8_t *head, uint32_t length) {
    Pass(head, 8);
    if (length > kMostChunkLength) return false;  // libpng refuses it
    uint32_t crc = Crc(0, head + 4, 4);
    for (uint32_t remaining = length; remaining > 0;) {
      const size_t want = std::min<size_t>(remaining, kReadPiece);
      const size_t got = std::fread(buffer_.data(), 1, want, feed_.file_);
      Pass(buffer_.data(), got);
      if (got < want || feed_.stopping()) return false;
      crc = Crc(crc, buffer_.data(), got);
      remaining -= static_cast<uint32_t>(got);
    }
    uint8_t stored[4];
    const size_t got = std::fread(stored, 1, sizeof stored, feed_.file_);
    if (got == sizeof stored && Critical(head + 4) && BigEndian(stored) != crc) {
      Failure(std::string(reinterpret_cast<const char *>(head + 4), 4) + ": CRC error");
      return false;
    }
    Pass(stored, got);
    return got == sizeof stored;
  }

  // An IDAT chunk of the first run, its data inflated as it is read (as
  // libpng does), its CRC checked at its end.
  bool InflateChunk(const uint8_t *head, uint32_t length) {
    if (stream_ == Stream::kNotStarted) stream_ = Stream::kHeader;
    uint32_t crc = Crc(0, head + 4, 4);
    for (uint32_t remaining = length; remaining > 0;) {
      const size_t want = std::min<size_t>(remaining, kReadPiece);
      const size_t got = std::fread(buffer_.data(), 1, want, feed_.file_);
      if (!Consume(buffer_.data(), got)) return false;
      if (got < want || feed_.stopping()) {
        EndRun();
        return false;
      }
      crc = Crc(crc, buffer_.data(), got);
      remaining -= static_cast<uint32_t>(got);
    }
    uint8_t stored[4];
    const size_t got = std::fread(stored, 1, sizeof stored, feed_.file_);
    if (got < sizeof stored) {
      EndRun();
      return false;
    }
    if (BigEndian(stored) != crc) {
      FlushInflated();
      FlushIdat();
      Failure("IDAT: CRC error");
      return false;
    }
    return true;
  }

  // Bytes of the zlib stream; false on a failure.
  bool Consume(const uint8_t *data, size_t size) {
    while (size > 0) {
      switch (stream_) {
        case Stream::kHeader:
          header_[headerBytes_++] = *data++;
          --size;
          if (headerBytes_ == header_.size()) StartStream();
          break;
        case Stream::kInflating:
          if (!Inflate(data, size)) return false;
          break;
        default:
          AppendRaw(data, size);
          size = 0;
          break;
      }
    }
    return true;
  }

  // The zlib header passes on as it is; one zlib refuses, or one that asks
  // for a preset dictionary, is followed by the stream as it is, for
  // libpng to refuse in its own words.
  void StartStream() {
    const uint8_t method = header_[0];
    const uint8_t flags = header_[1];
    const bool sound = (method & 0x0F) == 8 && (method >> 4) <= 7 &&
                       ((uint32_t{method} << 8) | flags) % 31 == 0 && (flags & 0x20) == 0;
    AppendRaw(header_.data(), header_.size());
    if (!sound) {
      stream_ = Stream::kEnded;
      return;
    }
    state_ = std::make_unique<inflate_state>();
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB_NO_HDR_VER;  // the Adler-32 computed and checked
    state_->hist_bits = (method >> 4) + 8u;   // the window the header declares
    stream_ = Stream::kInflating;
  }

  // Inflates `data`; at the stream's end, leaves in data and size what
  // follows it.
  bool Inflate(const uint8_t *&data, size_t &size) {
    state_->next_in = const_cast<uint8_t *>(data);
    state_->avail_in = static_cast<uint32_t>(size);
    for (;;) {
      state_->next_out = inflated_.data() + inflatedBytes_;
      state_->avail_out = static_cast<uint32_t>(inflated_.size() - inflatedBytes_);
      const uint32_t inBefore = state_->avail_in;
      const uint32_t outBefore = state_->avail_out;
      int result = isal_inflate(state_.get());
      inflatedBytes_ = inflated_.size() - state_->avail_out;
      // A call that takes nothing and gives nothing would never end.
      if (result >= 0 && state_->block_state != ISAL_BLOCK_FINISH && state_->avail_in == inBefore &&
          state_->avail_out == outBefore && inBefore != 0) {
        result = ISAL_INVALID_BLOCK;
      }
      if (result < 0) {
        FlushInflated();
        FlushIdat();
        Failure(InflateFailure(result));
        return false;
      }
      if (state_->block_state == ISAL_BLOCK_FINISH) {
        FlushInflated();
        // A last, empty stored block, and the Adler-32 ISA-L checked.
        uint8_t end[9] = {1, 0, 0, 0xFF, 0xFF};
        PutBigEndian(end + 5, state_->crc);
        AppendRaw(end, sizeof end);
        // ISA-L may have read a few bytes past the stream into its bits.
        const size_t left =
            std::min<size_t>(size, size_t{state_->avail_in} + state_->read_in_length / 8);
        data += size - left;
        size = left;
        stream_ = Stream::kEnded;
        return true;
      }
      if (inflatedBytes_ == inflated_.size()) {
        FlushInflated();
        continue;
      }
      if (state_->avail_in == 0) {
        data += size;
        size = 0;
        return true;
      }
    }
  }

  // The inflated bytes as stored blocks, not the last.
  void FlushInflated() {
    for (size_t at = 0; at < inflatedBytes_;) {
      const size_t block = std::min(kStoredBlock, inflatedBytes_ - at);
      const uint8_t head[5] = {0, static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8),
                               static_cast<uint8_t>(~block), static_cast<uint8_t>(~block >> 8)};
      idat_.insert(idat_.end(), head, head + sizeof head);
      idat_.insert(idat_.end(), inflated_.data() + at, inflated_.data() + at + block);
      at += block;
      if (idat_.size() >= kInflatedPiece) FlushIdat();
    }
    inflatedBytes_ = 0;
  }

  // Stream bytes as they are, into re-wrapped IDAT chunks.
  void AppendRaw(const uint8_t *data, size_t size) {
    idat_.insert(idat_.end(), data, data + size);
    if (idat_.size() >= kInflatedPiece) FlushIdat();
  }

  // The IDAT chunk being filled, framed (length, type, CRC) and sent.
  void FlushIdat() {
    if (idat_.size() == 8) return;
    PutBigEndian(idat_.data(), static_cast<uint32_t>(idat_.size() - 8));
    uint8_t crc[4];
    PutBigEndian(crc, Crc(0, idat_.data() + 4, idat_.size() - 4));
    idat_.insert(idat_.end(), crc, crc + sizeof crc);
    Ship();
    feed_.Push(Piece{std::move(idat_), false});
    NewIdat();
  }

  void NewIdat() {
    idat_ = feed_.Spare();
    idat_.reserve(kInflatedPiece + kStoredBlock + 32);
    idat_.assign({0, 0, 0, 0, 'I', 'D', 'A', 'T'});
  }

  // Bytes passed through as they are.
  void Pass(const uint8_t *data, size_t size) {
    passing_.insert(passing_.end(), data, data + size);
    if (passing_.size() >= kReadPiece) Ship();
  }

  void Ship() {
    if (passing_.empty()) return;
    feed_.Push(Piece{std::move(passing_), false});
    passing_.clear();
  }

  void Failure(std::string text) {
    Ship();
    feed_.Fail(std::move(text));
    failed_ = true;
  }

  PngInflateAhead &feed_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> passing_;
  std::vector<uint8_t> idat_;  // length and type, then the data so far
  std::vector<uint8_t> inflated_;
  size_t inflatedBytes_ = 0;
  Stream stream_ = Stream::kNotStarted;
  std::array<uint8_t, 2> header_{};
  size_t headerBytes_ = 0;
  std::unique_ptr<inflate_state> state_;
  bool failed_ = false;
};

PngInflateAhead::PngInflateAhead(std::FILE *file) : file_(file) {
  spare_.reserve(kSpareBuffers);
  thread_ = std::thread([this] {
    try {
      Walker walker(*this);
      walker.RunAll();
    } catch (const std::exception &) {
      Fail("out of memory");
    }
  });
}

PngInflateAhead::~PngInflateAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool PngInflateAhead::stopping() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void PngInflateAhead::Push(Piece piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || aheadBytes_ < kMostAhead; });
  if (stopping_) return;
  aheadBytes_ += piece.bytes.size();
  ahead_.push_back(std::move(piece));
  changed_.notify_all();
}

void PngInflateAhead::Fail(std::string text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  failure_ = std::move(text);
  ahead_.push_back(Piece{{}, true});
  changed_.notify_all();
}

std::vector<uint8_t> PngInflateAhead::Spare() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<uint8_t> buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

const char *PngInflateAhead::Read(uint8_t *out, size_t size) noexcept {
  while (size > 0) {
    if (taken_ == current_.bytes.size()) {
      if (current_.failure) return failure_.c_str();
      std::unique_lock<std::mutex> lock(mutex_);
      if (spare_.size() < kSpareBuffers && current_.bytes.capacity() >= kInflatedPiece) {
        spare_.push_back(std::move(current_.bytes));
      }
      changed_.wait(lock, [this] { return !ahead_.empty(); });
      current_ = std::move(ahead_.front());
      ahead_.pop_front();
      aheadBytes_ -= current_.bytes.size();
      taken_ = 0;
      changed_.notify_all();
      continue;
    }
    const size_t take = std::min(size, current_.bytes.size() - taken_);
    std::memcpy(out, current_.bytes.data() + taken_, take);
    out += take;
    size -= take;
    taken_ += take;
  }
  return nullptr;
}

}  // namespace tilechart::image
