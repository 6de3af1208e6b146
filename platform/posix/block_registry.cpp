#include "platform/posix/block_registry.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/posix/test_aids.h"

namespace tilechart::platform {
namespace {

// Fresh contents of a block not asked to be zeroed, in the test build:
// non-zero, so code that counts on zeroing shows.
constexpr unsigned char kFreshFill = 0xCD;
constexpr uintptr_t kTokenLowBits = 0x6;
constexpr unsigned kTokenShift = 4;

struct FreeDeleter {
  void operator()(std::byte *memory) const { std::free(memory); }
};
using Memory = std::unique_ptr<std::byte, FreeDeleter>;

// malloc(0) may give null; a block always has a real allocation.
size_t allocatedSize(size_t bytes) { return bytes == 0 ? 1 : bytes; }

Memory obtainMemory(size_t bytes) {
  return Memory(static_cast<std::byte *>(std::malloc(allocatedSize(bytes))));
}

}  // namespace

BlockRegistry::Shard &BlockRegistry::shardOf(HGLOBAL handle) {
  return const_cast<Shard &>(std::as_const(*this).shardOf(handle));
}

const BlockRegistry::Shard &BlockRegistry::shardOf(HGLOBAL handle) const {
  // Addresses and tokens both step by 16: the bits above are mixed.
  const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle) >> 4);
  return shards_[static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits))];
}

std::byte *BlockRegistry::obtain(UINT flags, size_t bytes) {
  if (bytes > kLargestBlock) return nullptr;
  const bool zeroed = (flags & GMEM_ZEROINIT) != 0;
  Memory memory = obtainMemory(bytes);
  if (!memory) return nullptr;
  if (zeroed || kTestAids) std::memset(memory.get(), zeroed ? 0 : kFreshFill, bytes);
  return memory.release();
}

HGLOBAL BlockRegistry::adopt(UINT flags, size_t bytes, std::byte *memory) {
  const bool movable = (flags & GMEM_MOVEABLE) != 0;
  // A discarded block (movable, 0 bytes) is a handle with no memory behind
  // it.
  const HGLOBAL handle = movable ? nextToken() : static_cast<HGLOBAL>(memory);
  Shard &shard = shardOf(handle);
  const std::lock_guard guard(shard.mutex);
  shard.blocks.emplace(handle, Block{memory, memory == nullptr ? 0 : bytes, movable, 0});
  return handle;
}

void *BlockRegistry::lock(HGLOBAL handle, bool &known) {
  known = false;
  if (handle == nullptr) return nullptr;
  Shard &shard = shardOf(handle);
  const std::lock_guard guard(shard.mutex);
  const auto found = shard.blocks.find(handle);
  if (found == shard.blocks.end()) return nullptr;
  known = true;
  Block &block = found->second;
  if (block.data == nullptr || block.locks == INT_MAX) return nullptr;
  ++block.locks;
  return block.data;
}

BlockOutcome BlockRegistry::unlock(HGLOBAL handle, bool moving, bool &stillLocked) {
  stillLocked = false;
  if (handle == nullptr) return BlockOutcome::unknownBlock;
  Shard &shard = shardOf(handle);
  const std::lock_guard guard(shard.mutex);
  const auto found = shard.blocks.find(handle);
  if (found == shard.blocks.end()) return BlockOutcome::unknownBlock;
  Block &block = found->second;
  if (block.locks == 0) return BlockOutcome::notLocked;
  --block.locks;
  stillLocked = block.locks > 0;
  if (block.movable && block.locks == 0 && moving) moveBlock(block);
  return BlockOutcome::done;
}

BlockOutcome BlockRegistry::release(HGLOBAL handle, std::byte *&toFree) {
  toFree = nullptr;
  if (handle == nullptr) return BlockOutcome::unknownBlock;
  Block block{};
  {
    Shard &shard = shardOf(handle);
    const std::lock_guard guard(shard.mutex);
    const auto found = shard.blocks.find(handle);
    if (found == shard.blocks.end()) return BlockOutcome::unknownBlock;
    block = found->second;
    shard.blocks.erase(found);
  }
  if (block.data != nullptr) {
    if constexpr (kTestAids) {
      discard(block.data, allocatedSize(block.size));
    } else {
      toFree = block.data;
    }
  }
  // Windows frees a locked block all the same; the caller hears of it.
  return block.movable && block.locks > 0 ? BlockOutcome::freedWhileLocked : BlockOutcome::done;
}

HGLOBAL BlockRegistry::handleOf(const void *address) const {
  if (address == nullptr) return nullptr;
  // A locked movable block starting there (at most one: live blocks never
  // share memory).
  for (const Shard &shard : shards_) {
    const std::lock_guard guard(shard.mutex);
    for (const auto &[handle, block] : shard.blocks) {
      if (block.movable && block.locks > 0 && block.data == address) return handle;
    }
  }
  // A fixed block's address is its handle.
  const HGLOBAL handle = const_cast<void *>(address);
  const Shard &shard = shardOf(handle);
  const std::lock_guard guard(shard.mutex);
  const auto found = shard.blocks.find(handle);
  return found != shard.blocks.end() && !found->second.movable ? handle : nullptr;
}

size_t BlockRegistry::live() const {
  size_t count = 0;
  for (const Shard &shard : shards_) {
    const std::lock_guard guard(shard.mutex);
    count += shard.blocks.size();
  }
  return count;
}

int BlockRegistry::lockCount(HGLOBAL handle) const {
  const Shard &shard = shardOf(handle);
  const std::lock_guard guard(shard.mutex);
  const auto found = shard.blocks.find(handle);
  return found == shard.blocks.end() ? -1 : found->second.locks;
}

size_t BlockRegistry::sizeOf(HGLOBAL handle) const {
  const Shard &shard = shardOf(handle);
  const std::lock_guard guard(shard.mutex);
  const auto found = shard.blocks.find(handle);
  return found == shard.blocks.end() ? 0 : found->second.size;
}

HGLOBAL BlockRegistry::nextToken() {
  const uintptr_t serial = serial_.fetch_add(1, std::memory_order_relaxed) + 1;
  return reinterpret_cast<HGLOBAL>((serial << kTokenShift) | kTokenLowBits);
}

void BlockRegistry::discard(std::byte *memory, size_t bytes) {
  const std::lock_guard guard(quarantineMutex_);
  quarantine_.release(memory, bytes);
}

void BlockRegistry::moveBlock(Block &block) {
  if (block.data == nullptr) return;
  // The new memory is had before the old is released, so the address
  // really changes. Without memory to move to, the block stays put.
  Memory moved = obtainMemory(block.size);
  if (!moved) return;
  std::memcpy(moved.get(), block.data, block.size);
  discard(block.data, allocatedSize(block.size));
  block.data = moved.release();
}

}  // namespace tilechart::platform
