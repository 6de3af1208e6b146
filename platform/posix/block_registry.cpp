#include "platform/posix/block_registry.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/posix/test_aids.h"

namespace tcplat {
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
  blocks_.emplace(handle, Block{memory, memory == nullptr ? 0 : bytes, movable, 0});
  return handle;
}

void *BlockRegistry::lock(HGLOBAL handle, bool &known) {
  Block *block = find(handle);
  known = block != nullptr;
  if (block == nullptr || block->data == nullptr || block->locks == INT_MAX) return nullptr;
  if (block->movable && block->locks == 0) lockedAddresses_.emplace(block->data, handle);
  ++block->locks;
  return block->data;
}

BlockOutcome BlockRegistry::unlock(HGLOBAL handle, bool moving, bool &stillLocked) {
  stillLocked = false;
  Block *block = find(handle);
  if (block == nullptr) return BlockOutcome::unknownBlock;
  if (block->locks == 0) return BlockOutcome::notLocked;
  --block->locks;
  stillLocked = block->locks > 0;
  if (block->movable && block->locks == 0) {
    lockedAddresses_.erase(block->data);
    if (moving) moveBlock(*block);
  }
  return BlockOutcome::done;
}

BlockOutcome BlockRegistry::release(HGLOBAL handle, std::byte *&toFree) {
  toFree = nullptr;
  const auto found = blocks_.find(handle);
  if (found == blocks_.end()) return BlockOutcome::unknownBlock;
  const Block block = found->second;
  blocks_.erase(found);
  if (block.data != nullptr) {
    if (block.movable) lockedAddresses_.erase(block.data);
    if constexpr (kTestAids) {
      quarantine_.release(block.data, allocatedSize(block.size));
    } else {
      toFree = block.data;
    }
  }
  // Windows frees a locked block all the same; the caller hears of it.
  return block.movable && block.locks > 0 ? BlockOutcome::freedWhileLocked : BlockOutcome::done;
}

HGLOBAL BlockRegistry::handleOf(const void *address) const {
  if (address == nullptr) return nullptr;
  const auto locked = lockedAddresses_.find(address);
  if (locked != lockedAddresses_.end()) return locked->second;
  // A fixed block's address is its handle.
  const Block *block = find(const_cast<void *>(address));
  return block != nullptr && !block->movable ? const_cast<void *>(address) : nullptr;
}

int BlockRegistry::lockCount(HGLOBAL handle) const {
  const Block *block = find(handle);
  return block == nullptr ? -1 : block->locks;
}

size_t BlockRegistry::sizeOf(HGLOBAL handle) const {
  const Block *block = find(handle);
  return block == nullptr ? 0 : block->size;
}

const BlockRegistry::Block *BlockRegistry::find(HGLOBAL handle) const {
  if (handle == nullptr) return nullptr;
  const auto found = blocks_.find(handle);
  return found == blocks_.end() ? nullptr : &found->second;
}

BlockRegistry::Block *BlockRegistry::find(HGLOBAL handle) {
  return const_cast<Block *>(std::as_const(*this).find(handle));
}

HGLOBAL BlockRegistry::nextToken() {
  ++serial_;
  return reinterpret_cast<HGLOBAL>((serial_ << kTokenShift) | kTokenLowBits);
}

void BlockRegistry::moveBlock(Block &block) {
  if (block.data == nullptr) return;
  // The new memory is had before the old is released, so the address
  // really changes. Without memory to move to, the block stays put.
  Memory moved = obtainMemory(block.size);
  if (!moved) return;
  std::memcpy(moved.get(), block.data, block.size);
  quarantine_.release(block.data, allocatedSize(block.size));
  block.data = moved.release();
}

}  // namespace tcplat
