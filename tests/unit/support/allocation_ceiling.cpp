// Replaces the global operator new and delete of the test programs. Without a ceiling they are
// malloc and free, as the library's own are; delete is replaced too, so every block is released
// by the pair that allocated it. Under AddressSanitizer, which brings operators of its own, nothing
// is replaced and the ceiling does nothing: the tests that use it run under an address-space limit,
// which that sanitizer cannot have, and skip there.
#include "support/allocation_ceiling.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ORBEL_OWN_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORBEL_OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef ORBEL_OWN_OPERATOR_NEW
#define ORBEL_OWN_OPERATOR_NEW 1
#endif

namespace orbel::test {
namespace {

std::atomic<std::size_t> ceiling{0};

[[maybe_unused]] void* allocate(std::size_t bytes) {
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

#if ORBEL_OWN_OPERATOR_NEW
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
#endif
