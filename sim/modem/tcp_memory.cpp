#include "tcp_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

// These are the allocation functions: what operator new gives is malloc's.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace sim {

namespace {

std::atomic<bool> keeping{false};

// Kept blocks by their usable size.
struct block_store {
    std::mutex lock;
    std::map<std::size_t, std::vector<void*>> by_size;
    std::size_t count = 0;
};
block_store& store() {
    static block_store s;  // made at the first use, never destroyed while blocks may come back
    return s;
}

// A kept block of at least `n` bytes and at most 64 KiB more, or null.
void* take(std::size_t n) {
    block_store& s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.by_size.lower_bound(n);
    if (it == s.by_size.end() || it->first > n + (64 << 10) || it->second.empty()) return nullptr;
    void* p = it->second.back();
    it->second.pop_back();
    --s.count;
    return p;
}

void put(void* p, std::size_t usable) {
    block_store& s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    s.by_size[usable].push_back(p);
    ++s.count;
}

}  // namespace

void keep_big_blocks() { keeping = true; }

std::size_t big_blocks_kept() {
    block_store& s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.count;
}

}  // namespace sim

void* operator new(std::size_t n) {
    if (n >= sim::big_block && sim::keeping.load(std::memory_order_relaxed)) {
        if (void* p = sim::take(n)) return p;
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    if (!p) return;
    if (sim::keeping.load(std::memory_order_relaxed)) {
        const std::size_t usable = ::malloc_usable_size(p);
        if (usable >= sim::big_block) {
            sim::put(p, usable);
            return;
        }
    }
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
