// Replaces the global operator new and delete of the test programs. Without a ceiling they are
// malloc and free, as the library's own are; delete is replaced too so that a sanitizer sees
// every block allocated and released by the same pair.
#include "support/allocation_ceiling.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace orbel::test {
namespace {

std::atomic<std::size_t> ceiling{0};

void* allocate(std::size_t bytes) {
    const std::size_t limit = ceiling.load(std::memory_order_relaxed);
    if (limit != 0 && bytes >= limit)
        throw std::bad_alloc();
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes))
        return block;
    throw std::bad_alloc();
}

}  // namespace

void set_allocation_ceiling(std::size_t bytes) {
    ceiling.store(bytes, std::memory_order_relaxed);
}

}  // namespace orbel::test

void* operator new(std::size_t bytes) {
    return orbel::test::allocate(bytes);
}
void* operator new[](std::size_t bytes) {
    return orbel::test::allocate(bytes);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
