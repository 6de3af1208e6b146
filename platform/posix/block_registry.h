// The global-memory blocks alive in the process: what each handle stands
// for, which addresses are locked, and how a movable block moves.
//
// A fixed block's handle is its address. A movable block's handle is a
// token that never addresses anything: a serial number shifted left with
// low bits 0x6, so it can equal neither a block address (malloc aligns to
// 16) nor another token, and a freed token is never handed out again.
// Handles are only ever looked up, never dereferenced.
//
// The registry guards itself, in shards: a block lives in the shard its
// handle picks, so each call on a block takes that shard's lock alone and
// threads working on different blocks (several module instances, each with
// its own) do not wait for each other; each shard has a cache line of its
// own, so neighbours do not slow each other either. Locking and unlocking
// record nothing beyond the block's lock count: only handleOf, which knows
// an address and not a handle, looks through every shard's blocks for a
// locked one starting there; the module asks it only when it closes a
// chart.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/posix/release_quarantine.h"
#include "tilechart/win_shapes.h"

namespace tilechart::platform {

// What GlobalUnlock and GlobalFree found.
enum class BlockOutcome {
  done,
  unknownBlock,     // not a live block handle
  notLocked,        // unlock of a block with no lock
  freedWhileLocked  // a movable block freed with locks outstanding
};

class BlockRegistry {
 public:
  BlockRegistry() = default;
  BlockRegistry(const BlockRegistry &) = delete;
  BlockRegistry &operator=(const BlockRegistry &) = delete;

  // Largest block handed out: no 32-bit process could hold a bigger one.
  static constexpr size_t kLargestBlock = 0x7FFFFFFF;

  // The memory of a new block of `bytes` bytes, filled as `flags` and the
  // build ask; null when it cannot be had. Takes no lock.
  static std::byte *obtain(UINT flags, size_t bytes);

  // Registers a new block on `memory` from obtain (null for a discarded
  // block: movable, 0 bytes); its handle. Throws only when the registry
  // cannot grow, leaving `memory` to the caller.
  HGLOBAL adopt(UINT flags, size_t bytes, std::byte *memory);

  // The block's address with one more lock, or null for an unknown or
  // discarded block. `known` tells the two apart.
  void *lock(HGLOBAL block, bool &known);

  // Ends one lock. With `moving` on, a movable block whose last lock ends
  // goes to a new address and its old memory is poisoned and released.
  // `stillLocked` receives whether locks remain.
  BlockOutcome unlock(HGLOBAL block, bool moving, bool &stillLocked);

  // Forgets a block. Its memory goes to the quarantine (test build), or to
  // `toFree` for the caller to free once no lock is held.
  BlockOutcome release(HGLOBAL block, std::byte *&toFree);

  // The block a locked movable address or a fixed address starts; null
  // for any other address.
  HGLOBAL handleOf(const void *address) const;

  size_t live() const;
  int lockCount(HGLOBAL block) const;
  size_t sizeOf(HGLOBAL block) const;

 private:
  struct Block {
    std::byte *data;  // null for a discarded block
    size_t size;
    bool movable;
    int locks;
  };

  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::unordered_map<HGLOBAL, Block> blocks;
  };
  static constexpr unsigned kShardBits = 6;

  Shard &shardOf(HGLOBAL handle);
  const Shard &shardOf(HGLOBAL handle) const;
  HGLOBAL nextToken();
  // Poisons and releases memory of `bytes` bytes (at least one).
  void discard(std::byte *memory, size_t bytes);
  void moveBlock(Block &block);

  std::array<Shard, size_t{1} << kShardBits> shards_;
  std::atomic<uintptr_t> serial_{0};
  std::mutex quarantineMutex_;
  ReleaseQuarantine quarantine_;
};

}  // namespace tilechart::platform
