/*
 * Decides from an image's dimensions and its file's size whether decoding may go ahead. Both check
 * functions pass through judge_image_size, which gives a verdict, and verdict_status, which turns
 * a refusal into a sentence. They differ only in the budget and copies they supply. Size
 * arithmetic saturates at UINT64_MAX, so an absurd header ends up refused.
 */
#include "engine/image/budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace orbel {
namespace {

constexpr uint64_t kLargestPicture = (uint64_t{1} << 31) - 1;
constexpr uint64_t kAlwaysPlausible = uint64_t{256} << 20;
constexpr uint64_t kMostExpansion = uint64_t{1} << 20;
constexpr uint64_t kNoBudget = UINT64_MAX;

uint64_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell; the maximum then drops out of the minimum taken
    // in decoded_image_budget.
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

Status verdict_status(const ImageSize& size, uint64_t source_bytes, SizeVerdict verdict) {
    if (verdict == SizeVerdict::fits)
        return {};
    return fail(size_refusal_reason(size, source_bytes, verdict));
}

}  // namespace

uint64_t decoded_image_budget() {
    // With 8 GiB of memory and no address-space limit this is 1 GiB; from 16 GiB upwards
    // kLargestPicture decides.
    uint64_t budget = std::min({kLargestPicture, physical_memory() / 8, address_space_limit() / 4});
#ifdef ORBEL_IMAGE_BUDGET_BYTES
    budget = std::min<uint64_t>(budget, ORBEL_IMAGE_BUDGET_BYTES);
#endif
    return budget;
}

uint64_t decoded_image_bytes(const ImageSize& size) {
    // Three-byte RGB is counted as four bytes, so 1000 × 1000 pixels make 4,000,000 bytes.
    const uint64_t per_pixel = std::max<uint64_t>(size.bytes_per_pixel, 4);
    // Whatever a header claims, the product saturates rather than wrapping to a small number.
    if (size.width != 0 && size.height > UINT64_MAX / size.width)
        return UINT64_MAX;
    const uint64_t pixels = size.width * size.height;
    if (pixels != 0 && per_pixel > UINT64_MAX / pixels)
        return UINT64_MAX;
    return pixels * per_pixel;
}

SizeVerdict judge_image_size(const ImageSize& size, uint64_t source_bytes, uint64_t budget,
                             uint64_t copies) {
    const uint64_t decoded = decoded_image_bytes(size);
    // Saturates like the product above; with kNoBudget the comparison below can never refuse.
    const uint64_t held =
        copies != 0 && decoded > UINT64_MAX / copies ? UINT64_MAX : decoded * copies;
    if (held > budget)
        return SizeVerdict::too_large_for_memory;
    // Judged on one copy, however many are held. For 16383 × 16383 pixels at 4 bytes, decoded /
    // 2^20 rounds down to 1023, so a 246-byte file is refused and one of 1023 bytes passes.
    if (decoded <= kAlwaysPlausible || decoded / kMostExpansion <= source_bytes)
        return SizeVerdict::fits;
    return SizeVerdict::too_few_bytes;
}

// Every verdict except too_few_bytes gets the memory wording, so fits must be ruled out first, as
// verdict_status does.
std::string size_refusal_reason(const ImageSize& size, uint64_t source_bytes, SizeVerdict verdict) {
    const std::string pixels =
        std::to_string(size.width) + " \u00D7 " + std::to_string(size.height) + " pixels";
    if (verdict == SizeVerdict::too_few_bytes)
        return "the image claims " + pixels + ", far more than its " +
               std::to_string(source_bytes) + " bytes can hold.";
    return "the image is " + pixels + ", more than Orbel can hold in memory.";
}

Status check_whole_image_size(const ImageSize& size, uint64_t source_bytes, uint64_t copies) {
    return verdict_status(size, source_bytes,
                          judge_image_size(size, source_bytes, decoded_image_budget(), copies));
}

Status check_streamed_image_size(const ImageSize& size, uint64_t source_bytes) {
    return verdict_status(size, source_bytes, judge_image_size(size, source_bytes, kNoBudget));
}

}  // namespace orbel
