// Images whose headers promise far more pixels than their bytes hold, steps that run out of
// memory part way, and large legitimate work that must stream rather than grow with its input.
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/hostile/hostile_case.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/recognition/ocr.hpp"
#include "engine/tools/run_tool.hpp"
#include "support/allocation_ceiling.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace orbel::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

const FileFormat kPng{"png", "PNG", FileFamily::image};
const FileFormat kPdf{"pdf", "PDF", FileFamily::document};

std::string from_blob(VipsBlob* blob) {
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

void put_big_endian16(std::string& bytes, size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value & 0xFF);
}

// 35 bytes: a two-colour table and one frame, both declaring 65535 × 65535.
Paths huge_gif(const fs::path& dir) {
    const std::string gif(
        "GIF89a\xFF\xFF\xFF\xFF\x80\x00\x00"
        "\x00\x00\x00\xFF\xFF\xFF"
        "\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00"
        "\x02\x02\x4C\x01\x00\x3B",
        35);
    write_file(dir / "huge.gif", gif);
    return {dir / "huge.gif"};
}

// A grey 8 × 8 JPEG (505 bytes) whose frame header claims side × side.
Paths huge_jpeg(const fs::path& dir, unsigned side) {
    std::string jpeg = from_blob(solid_image(8, 8, {0}).jpegsave_buffer());
    const size_t frame = jpeg.find("\xFF\xC0");
    put_big_endian16(jpeg, frame + 5, side);
    put_big_endian16(jpeg, frame + 7, side);
    write_file(dir / "huge.jpg", jpeg);
    return {dir / "huge.jpg"};
}

// A lossless WebP whose canvas and bitstream claim 16383 × 16383, the most the format holds.
Paths huge_webp(const fs::path& dir) {
    std::string webp =
        from_blob(solid_image(8, 8, {0, 0, 0})
                      .webpsave_buffer(Image::option()->set("lossless", true)->set("strip", true)));
    constexpr uint32_t kSideLess1 = 16382;
    if (webp.compare(12, 4, "VP8X") == 0) {
        for (size_t at : {size_t{24}, size_t{27}}) {
            for (int i = 0; i < 3; ++i)
                webp[at + i] = static_cast<char>((kSideLess1 >> (8 * i)) & 0xFF);
        }
    }
    const size_t bitstream = webp.find("VP8L") + 9;
    uint32_t header = 0;
    for (int i = 0; i < 4; ++i)
        header |= uint32_t{static_cast<uint8_t>(webp[bitstream + i])} << (8 * i);
    header = (header & 0xF0000000u) | kSideLess1 | (kSideLess1 << 14);
    for (int i = 0; i < 4; ++i)
        webp[bitstream + i] = static_cast<char>((header >> (8 * i)) & 0xFF);
    write_file(dir / "huge.webp", webp);
    return {dir / "huge.webp"};
}

std::string big_endian(uint32_t value, int bytes) {
    std::string out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

// An ISO base media box; a full box starts its payload with a version and flags.
std::string box(std::string_view type, std::string_view payload) {
    return big_endian(static_cast<uint32_t>(8 + payload.size()), 4) + std::string(type) +
           std::string(payload);
}
std::string full_box(std::string_view type, uint32_t version_and_flags, std::string_view payload) {
    return box(type, big_endian(version_and_flags, 4) + std::string(payload));
}

// The box of `type`, whole, among the boxes of `boxes`.
std::string_view child_box(std::string_view boxes, std::string_view type) {
    while (boxes.size() >= 8) {
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = (size << 8) | static_cast<uint8_t>(boxes[static_cast<size_t>(i)]);
        if (boxes.substr(4, 4) == type)
            return boxes.substr(0, size);
        boxes.remove_prefix(size);
    }
    throw std::runtime_error("no " + std::string(type) + " box");
}

// An AVIF whose grid of 63 × 63 tiles are 3,969 items that all point at the same coded tile of
// 192² black pixels: 160 KB that decode to 12096 × 12096 pixels. The tile is the library's own
// AVIF, its boxes rewritten: item 1 is the grid, the others the tiles, each with the properties
// of the library's one item.
Paths avif_grid_of_one_tile(const fs::path& dir) {
    ensure_image_library();
    constexpr uint32_t kTiles = 63;
    constexpr uint32_t kTileItems = kTiles * kTiles;
    constexpr uint32_t kTileSide = 192;
    const std::string tile =
        from_blob(solid_image(kTileSide, kTileSide, {0, 0, 0})
                      .heifsave_buffer(Image::option()
                                           ->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1)
                                           ->set("strip", true)));
    const std::string_view whole(tile);
    const std::string_view meta = child_box(whole, "meta").substr(12);
    const std::string_view iprp = child_box(meta, "iprp").substr(8);
    const std::string_view properties = child_box(iprp, "ipco").substr(8);
    // The item's associations: version 0, one item, one byte each.
    const std::string_view tile_links = child_box(iprp, "ipma").substr(12 + 4 + 2);
    const std::string_view coded = child_box(whole, "mdat").substr(8);
    uint32_t property_count = 0;
    for (std::string_view rest = properties; !rest.empty(); ++property_count)
        rest.remove_prefix(child_box(rest, rest.substr(4, 4)).size());

    const uint32_t side = kTiles * kTileSide;
    const std::string grid = big_endian(0, 2) + big_endian(kTiles - 1, 1) +
                             big_endian(kTiles - 1, 1) + big_endian(side, 2) + big_endian(side, 2);
    const auto item = [](uint32_t id, std::string_view type) {
        return full_box("infe", 2u << 24,
                        big_endian(id, 2) + big_endian(0, 2) + std::string(type) + '\0');
    };
    std::string items = big_endian(kTileItems + 1, 2) + item(1, "grid");
    std::string references = big_endian(1, 2) + big_endian(kTileItems, 2);
    std::string links = big_endian(kTileItems + 1, 4) + big_endian(1, 2) + big_endian(1, 1) +
                        big_endian(property_count + 1, 1);  // the grid's own size, added last
    for (uint32_t id = 2; id < kTileItems + 2; ++id) {
        items += item(id, "av01");
        references += big_endian(id, 2);
        links += big_endian(id, 2) + std::string(tile_links);
    }
    const auto file_with_data_at = [&](uint32_t data) {
        // Offsets and lengths of four bytes; each tile's one extent is the same coded bytes.
        const auto location = [](uint32_t id, uint32_t offset, size_t length) {
            return big_endian(id, 2) + big_endian(0, 2) + big_endian(1, 2) + big_endian(offset, 4) +
                   big_endian(static_cast<uint32_t>(length), 4);
        };
        std::string locations =
            big_endian(0x4400, 2) + big_endian(kTileItems + 1, 2) + location(1, data, grid.size());
        for (uint32_t id = 2; id < kTileItems + 2; ++id)
            locations += location(id, data + static_cast<uint32_t>(grid.size()), coded.size());
        const std::string head =
            std::string(child_box(whole, "ftyp")) +
            full_box("meta", 0,
                     full_box("hdlr", 0, std::string(4, '\0') + "pict" + std::string(13, '\0')) +
                         full_box("pitm", 0, big_endian(1, 2)) + full_box("iloc", 0, locations) +
                         full_box("iinf", 0, items) + full_box("iref", 0, box("dimg", references)) +
                         box("iprp",
                             box("ipco", std::string(properties) +
                                             full_box("ispe", 0,
                                                      big_endian(side, 4) + big_endian(side, 4))) +
                                 full_box("ipma", 0, links)));
        return head + box("mdat", grid + std::string(coded));
    };
    const std::string sized = file_with_data_at(0);
    const auto data_at = static_cast<uint32_t>(sized.size() - coded.size() - grid.size());
    write_file(dir / "grid.avif", file_with_data_at(data_at));
    return {dir / "grid.avif"};
}

// Colour noise, whose JPEG inside a PDF takes far more than the ceiling below.
Paths noisy_png(const fs::path& dir) {
    ensure_image_library();
    const auto noise = [] {
        return Image::gaussnoise(1000, 1000, Image::option()->set("sigma", 80.0));
    };
    write_png(noise().bandjoin(noise()).bandjoin(noise()).cast(VIPS_FORMAT_UCHAR),
              dir / "noise.png");
    return {dir / "noise.png"};
}

// A real panorama of 576 million pixels, black, so that it is a few megabytes on disk.
Paths panorama_jpeg(const fs::path& dir) {
    ensure_image_library();
    solid_image(36000, 16000, {0, 0, 0}).jpegsave((dir / "panorama.jpg").c_str());
    return {dir / "panorama.jpg"};
}

// Four photographs of 8000 × 8000: held whole, they and their collage would take 1.5 GB.
Paths big_photographs(const fs::path& dir) {
    ensure_image_library();
    Paths paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir / ("big" + std::to_string(i) + ".jpg"));
        solid_image(8000, 8000, {40.0 * i, 90, 200}).jpegsave(paths.back().c_str());
    }
    return paths;
}

// Grey noise, in which Tesseract finds hundreds of "words" and reads each one slowly.
Paths grey_noise_png(const fs::path& dir) {
    ensure_image_library();
    write_png(
        Image::gaussnoise(1000, 1000, Image::option()->set("sigma", 100.0)).cast(VIPS_FORMAT_UCHAR),
        dir / "noise.png");
    return {dir / "noise.png"};
}

// White with a black dot every 40 pixels, 11000 pixels square: a few megabytes that the
// recognisers hold several times over.
Paths dots_png(const fs::path& dir) {
    ensure_image_library();
    constexpr int kSide = 11000;
    const Image xy = Image::xyz(kSide, kSide);
    const Image dot = ((xy[0] % 40) < 3) & ((xy[1] % 40) < 3);
    write_png(dot.ifthenelse(0, 255).cast(VIPS_FORMAT_UCHAR), dir / "dots.png");
    return {dir / "dots.png"};
}

// Converted to PNG, then resized: both stream, so neither needs the 2.3 GB the pixels take.
ItemResult convert_then_resize(const Paths& sources) {
    const FileFormat png{"png", "PNG", FileFamily::image};
    const ItemResult converted = convert_files(sources, png, {});
    if (converted.failed())
        return converted;
    return run_tool("resize", sources, {}, {"1600"});
}

ItemResult recognize_briefly(const Paths& sources) {
    const auto text = recognize_text(sources.front(), RecognitionTime{std::chrono::seconds(1), {}});
    if (!text)
        return item_result_failed_str(text.error());
    return item_result_text("Recognized Text", std::string(*text));
}

// Far above what the steps allocate before they reserve their output.
constexpr size_t kCeiling = size_t{256} << 10;

}  // namespace

std::vector<HostileCase> image_hostile_cases() {
    const ConvertOptions options;
    return {
        // Streamed, so no budget applies: the 35 bytes cannot hold what the header claims.
        {"GifClaiming65535Square_ConvertRefusesBeforeDecoding", huge_gif,
         [=](const Paths& sources) { return convert_files(sources, kPng, options); },
         "the image claims 65535 \u00D7 65535 pixels, far more than its 35 bytes can hold."},
        // Details reads the header alone and succeeds.
        {"GifClaiming65535Square_DetailsReadsTheHeaderOnly", huge_gif,
         [=](const Paths& sources) { return run_tool("metadata", sources, options, {}); }, ""},
        {"JpegClaiming65000Square_RotateRefuses",
         [](const fs::path& dir) { return huge_jpeg(dir, 65000); },
         [=](const Paths& sources) { return run_tool("rotate", sources, options, {}); },
         "65000 \u00D7 65000 pixels"},
        // Its gigabyte of pixels would be streamed: the few bytes behind it cannot hold them.
        {"WebpClaiming16383Square_ConvertRefuses", huge_webp,
         [=](const Paths& sources) { return convert_files(sources, kPng, options); },
         "the image claims 16383 \u00D7 16383 pixels"},
        {"Jpeg36000By16000_ConvertsAndResizesStreamed", panorama_jpeg, convert_then_resize, "",
         ChildLimits{rlim_t{1} << 31, std::chrono::seconds(240)}},
        {"FourPhotographs8000Square_CollageStreams", big_photographs,
         [=](const Paths& sources) { return run_tool("collage", sources, options, {}); }, "",
         ChildLimits{rlim_t{3} << 29, std::chrono::seconds(240)}},
        {"GreyNoise_RecognitionEndsAtItsDeadline", grey_noise_png, recognize_briefly,
         "recognising its text took too long."},
        // Leptonica under Tesseract cannot hold 23200² RGBA pixels (2^31 bytes or more).
        {"JpegClaiming23200Square_RecognizeTextRefuses",
         [](const fs::path& dir) { return huge_jpeg(dir, 23200); },
         [=](const Paths& sources) { return run_tool("ocr", sources, options, {}); },
         "23200 \u00D7 23200 pixels"},
        // The tests' budget is a quarter of the child's 3 GiB: one copy of these pictures fits it,
        // what their work holds does not.
        {"AvifGridOfOneTile_RotateRefuses", avif_grid_of_one_tile,
         [=](const Paths& sources) { return run_tool("rotate", sources, options, {}); },
         "12096 \u00D7 12096 pixels, more than Orbel can hold in memory."},
        // libheif decodes it whole although the conversion streams.
        {"AvifGridOfOneTile_ConvertRefuses", avif_grid_of_one_tile,
         [=](const Paths& sources) { return convert_files(sources, kPng, options); },
         "12096 \u00D7 12096 pixels, more than Orbel can hold in memory."},
        {"Dots11000Square_RecognizeTextRefuses", dots_png,
         [=](const Paths& sources) { return run_tool("ocr", sources, options, {}); },
         "11000 \u00D7 11000 pixels, more than Orbel can hold in memory."},
        {"Dots11000Square_ReadQrRefuses", dots_png,
         [=](const Paths& sources) { return run_tool("readQR", sources, options, {}); },
         "11000 \u00D7 11000 pixels, more than Orbel can hold in memory."},
        {"OutOfMemoryInAConversion_TakesItsOutputBack", noisy_png,
         [=](const Paths& sources) {
             set_allocation_ceiling(kCeiling);
             return convert_files(sources, kPdf, options);
         },
         "there is not enough memory"},
        {"OutOfMemoryInATool_TakesItsOutputBack", noisy_png,
         [=](const Paths& sources) {
             set_allocation_ceiling(kCeiling);
             return run_tool("imagesPDF", sources, options, {});
         },
         "there is not enough memory"},
    };
}

}  // namespace orbel::test
