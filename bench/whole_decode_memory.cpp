// What the operations that decode a picture whole hold at their peak, in copies of the decoded
// picture (four bytes a pixel): the factors the image budget counts. Each operation runs on a
// square picture of two sizes, in a child of this program (itself, started again), and its peak
// resident size, less that of a child that only started the image library, is divided by the
// picture's decoded size. Conversions to the formats whose savers hold a picture whole (AVIF,
// WebP, GIF, BMP) are measured beside them.
//
//   bench_whole_decode_memory [side...]        default sides: 4000 8000
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/image/images.hpp"
#include "engine/recognition/ocr.hpp"
#include "engine/tools/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
using orbel::Image;

struct Operation {
    const char* name;
    const char* source_extension;
    // Runs in the child; false when the operation failed.
    bool (*run)(const fs::path& source);
};

bool reported(const orbel::ItemResult& result) {
    if (result.failed())
        std::fprintf(stderr, "%s\n", result.error->c_str());
    return !result.failed();
}

bool tool(const char* id, const fs::path& source, std::vector<std::string> values = {}) {
    return reported(orbel::run_tool(id, {source}, {}, std::move(values)));
}

bool convert_to(const fs::path& source, const char* extension) {
    const orbel::FileFormat format{extension, extension, orbel::FileFamily::image};
    return reported(orbel::convert_files({source}, format, {}));
}

bool recognize(const fs::path& source) {
    const auto text = orbel::recognize_text(source, orbel::RecognitionTime{});
    // A picture of dots holds no text: the engine's answer says so, which is what is measured.
    if (!text && text.error().find("No readable text") == std::string::npos)
        std::fprintf(stderr, "%s\n", text.error().c_str());
    return text.ok() || text.error().find("No readable text") != std::string::npos;
}

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"start only", "png", [](const fs::path&) { return true; }},
        {"rotate PNG", "png", [](const fs::path& s) { return tool("rotate", s); }},
        {"rotate JPEG", "jpg", [](const fs::path& s) { return tool("rotate", s); }},
        {"crop PNG", "png",
         [](const fs::path& s) {
             return tool("cropImage", s, {"1", "1", "100", "100"});
         }},
        {"compress PNG", "png", [](const fs::path& s) { return tool("compressImage", s); }},
        {"strip PNG", "png", [](const fs::path& s) { return tool("stripMetadata", s); }},
        {"images to PDF", "png", [](const fs::path& s) { return tool("imagesPDF", s); }},
        {"read QR", "png",
         [](const fs::path& s) {
             const auto result = orbel::run_tool("readQR", {s}, {}, {});
             return !result.failed() || result.error->find("No QR code") != std::string::npos;
         }},
        {"recognise text", "png", recognize},
        {"rotate AVIF", "avif", [](const fs::path& s) { return tool("rotate", s); }},
        {"compress AVIF", "avif", [](const fs::path& s) { return tool("compressImage", s); }},
        {"convert AVIF to PNG", "avif", [](const fs::path& s) { return convert_to(s, "png"); }},
        {"resize AVIF", "avif", [](const fs::path& s) { return tool("resize", s, {"1600"}); }},
        {"convert PNG to AVIF", "png", [](const fs::path& s) { return convert_to(s, "avif"); }},
        {"convert PNG to WebP", "png", [](const fs::path& s) { return convert_to(s, "webp"); }},
        {"convert PNG to GIF", "png", [](const fs::path& s) { return convert_to(s, "gif"); }},
        {"convert PNG to BMP", "png", [](const fs::path& s) { return convert_to(s, "bmp"); }},
        {"convert PNG to TIFF", "png", [](const fs::path& s) { return convert_to(s, "tiff"); }},
    };
    return all;
}

// White, with a black dot every 40 pixels: little to store, and something for the recognisers.
Image dots(int side) {
    const Image xy = Image::xyz(side, side);
    const Image on = ((xy[0] % 40) < 3) & ((xy[1] % 40) < 3);
    const Image grey = on.ifthenelse(0, 255).cast(VIPS_FORMAT_UCHAR);
    return Image::bandjoin({grey, grey, grey})
        .copy(Image::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void write_source(int side, const fs::path& path) {
    const Image picture = dots(side);
    if (path.extension() == ".avif")
        picture.heifsave(path.c_str(), Image::option()
                                           ->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1)
                                           ->set("effort", 0));
    else
        picture.write_to_file(path.c_str());
}

// Made by a child too: a child started by this process begins with this process's peak as its
// own, so this process stays small.
fs::path make_source(const char* self, const fs::path& dir, int side,
                     const std::string& extension) {
    const fs::path path = dir / ("dots" + std::to_string(side) + "." + extension);
    if (!fs::exists(path))
        (void)orbel::bench::run_command({self, "--make", std::to_string(side), path.string()});
    return path;
}

long run_child(const char* self, const Operation& operation, const fs::path& source) {
    return orbel::bench::run_command({self, "--child", operation.name, source.string()});
}

int child(const std::string& name, const fs::path& source) {
    orbel::ensure_image_library();
    for (const auto& operation : operations()) {
        if (name == operation.name)
            return operation.run(source) ? 0 : 1;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child")
        return child(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--make") {
        orbel::ensure_image_library();
        write_source(std::atoi(argv[2]), argv[3]);
        return 0;
    }
    std::vector<int> sides;
    for (int i = 1; i < argc; ++i)
        sides.push_back(std::atoi(argv[i]));
    if (sides.empty())
        sides = {4000, 8000};

    const fs::path dir = fs::temp_directory_path() / ("orbel-whole-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const int side : sides) {
        const double decoded_kib = 4.0 * side * side / 1024.0;
        long baseline = 0;
        for (const auto& operation : operations()) {
            // Outputs go beside the source: a fresh folder for each run keeps names short.
            const fs::path run_dir =
                dir / (std::to_string(side) + "-" + std::to_string(&operation - &operations()[0]));
            fs::create_directories(run_dir);
            const fs::path source = make_source(argv[0], dir, side, operation.source_extension);
            fs::copy_file(source, run_dir / source.filename(),
                          fs::copy_options::overwrite_existing);
            const auto start = std::chrono::steady_clock::now();
            const long peak = run_child(argv[0], operation, run_dir / source.filename());
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (baseline == 0)
                baseline = peak;
            std::printf("%5d²  %-22s %8.1f s  peak %7ld MiB  copies %5.2f%s\n", side,
                        operation.name, seconds, peak / 1024,
                        static_cast<double>(peak - baseline) / decoded_kib,
                        peak < 0 ? "  (failed)" : "");
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir);
    return 0;
}
