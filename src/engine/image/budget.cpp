#include "engine/image/budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace orbel {
namespace {

constexpr uint64_t kLargestPicture = (uint64_t{1} << 31) - 1;

uint64_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return UINT64_MAX;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

uint64_t address_space_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace

uint64_t decoded_image_budget() {
    uint64_t budget = std::min({kLargestPicture, physical_memory() / 8, address_space_limit() / 4});
#ifdef ORBEL_IMAGE_BUDGET_BYTES
    budget = std::min<uint64_t>(budget, ORBEL_IMAGE_BUDGET_BYTES);
#endif
    return budget;
}

uint64_t decoded_image_bytes(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
    const uint64_t per_pixel = std::max<uint64_t>(bytes_per_pixel, 4);
    // Whatever a header claims, the product saturates rather than wrapping to a small number.
    if (width != 0 && height > UINT64_MAX / width)
        return UINT64_MAX;
    const uint64_t pixels = width * height;
    if (pixels != 0 && per_pixel > UINT64_MAX / pixels)
        return UINT64_MAX;
    return pixels * per_pixel;
}

Status check_decoded_image_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel,
                                uint64_t source_bytes) {
    constexpr uint64_t kAlwaysPlausible = uint64_t{256} << 20;
    constexpr uint64_t kMostExpansion = uint64_t{1} << 20;
    if (auto fits = check_decoded_image_size(width, height, bytes_per_pixel); !fits)
        return fits;
    const uint64_t decoded = decoded_image_bytes(width, height, bytes_per_pixel);
    if (decoded <= kAlwaysPlausible || decoded / kMostExpansion <= source_bytes)
        return {};
    return fail("the image claims " + std::to_string(width) + " \u00D7 " + std::to_string(height) +
                " pixels, far more than its " + std::to_string(source_bytes) + " bytes can hold.");
}

Status check_decoded_image_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
    if (decoded_image_bytes(width, height, bytes_per_pixel) <= decoded_image_budget())
        return {};
    return fail("the image is " + std::to_string(width) + " \u00D7 " + std::to_string(height) +
                " pixels, more than Orbel can hold in memory.");
}

}  // namespace orbel
