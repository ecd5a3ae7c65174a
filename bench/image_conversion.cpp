// Image conversion benchmark: a dozen 12-megapixel photographs (JPEGs, and PNGs with alpha)
// converted to PNG, to JPEG and resized to 1600 pixels, by Orbel's engine, by the vips command
// line and by ImageMagick, in one run. Prints times, ratios and each tool's peak memory.
// Then Orbel alone on large inputs, whose memory must not grow with them: a collage of eight
// 8000 × 8000 photographs, and a 36000 × 16000 JPEG converted to PNG and resized to 1600.
//
//   bench_image_conversion [repetitions] [--large-only]
//
// Orbel's work runs in a child process of this program (itself, started again), so that its
// memory is measured the same way as the command lines': the peak resident size of the child.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/image/images.hpp"
#include "engine/tools/run_tool.hpp"
#include "synthetic_images.hpp"

namespace {

namespace fs = std::filesystem;
using orbel::Image;
using orbel::bench::alpha_mask;
using orbel::bench::convert_program;
using orbel::bench::photograph;
using orbel::bench::run_command;
using orbel::bench::RunStats;

// Twelve million pixels a picture. The width must stay the longer side, because vips_plan divides
// kLongestSide by it to get the scale.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kCount = 12;
constexpr int kLongestSide = 1600;

// The large inputs.
constexpr int kCollageSide = 8000;
// The labels in run_large spell out this count and the sizes as plain text, so they have to be
// edited along with these constants.
constexpr int kCollageCount = 8;
// 36000 × 16000 is 576 million pixels, about 1.6 GiB at three bytes each, so a peak of a few
// hundred MiB shows that the picture was never held whole.
constexpr int kPanoramaWidth = 36000;
constexpr int kPanoramaHeight = 16000;

// Runs the commands one after another. The time is their total, process starts included, while the
// peak is the largest single one, since only one child is alive at a time.
RunStats run_all(const std::vector<std::vector<std::string>>& commands) {
    RunStats stats;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& command : commands) {
        const long peak = run_command(command);
        // A failed command reports -1, which cannot raise the maximum below. The remaining
        // commands still run, and the time still includes the failed one.
        if (peak < 0)
            stats.ok = false;
        stats.peak_kib = std::max(stats.peak_kib, peak);
    }
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return stats;
}

// Runs only in the --generate child. The file names depend on the parity of the index, and
// run_small builds the same names again without looking in the folder, so the two must change
// together.
void make_sources(const fs::path& dir) {
    orbel::ensure_image_library();
    fs::create_directories(dir);
    std::vector<fs::path> sources;
    const Image mask = alpha_mask(kWidth, kHeight);
    for (int i = 0; i < kCount; ++i) {
        // Each photograph a little different.
        const Image photo = photograph(kWidth, kHeight, {60.0 + i, 90.0, 45.0 + i});
        // Index 0 gives photo0.jpg, 1 gives cutout1.png and so on: six of each kind.
        if (i % 2 == 0) {
            sources.push_back(dir / ("photo" + std::to_string(i) + ".jpg"));
            photo.jpegsave(sources.back().c_str(), Image::option()->set("Q", 90));
        } else {
            sources.push_back(dir / ("cutout" + std::to_string(i) + ".png"));
            // The mask becomes the last band, which the PNG stores as alpha.
            Image::bandjoin({photo, mask}).pngsave(sources.back().c_str());
        }
    }
}

// Runs only in the --generate-large child. The names big0.jpg to big7.jpg and panorama.jpg are
// repeated in run_large.
void make_large_sources(const fs::path& dir) {
    orbel::ensure_image_library();
    fs::create_directories(dir);
    for (int i = 0; i < kCollageCount; ++i)
        photograph(kCollageSide, kCollageSide, {70.0 + i, 90.0, 45.0 + i})
            .jpegsave((dir / ("big" + std::to_string(i) + ".jpg")).c_str(),
                      Image::option()->set("Q", 85));
    photograph(kPanoramaWidth, kPanoramaHeight, {80.0, 110.0, 50.0})
        .jpegsave((dir / "panorama.jpg").c_str(), Image::option()->set("Q", 85));
}

// Turns sources/photo0.jpg into out/photo0.png. The result is a string, not a path, so that vips
// save options such as [Q=85] can be appended. Two sources with the same stem would write to the
// same output.
std::string stem_in(const fs::path& out, const fs::path& source, const char* extension) {
    return (out / source.stem()).string() + "." + extension;
}

using Plan = std::vector<std::vector<std::string>>;

// One command for all the sources, so Orbel starts once for the dozen and its peak covers the
// whole batch. The argument order (task, output folder, then files) is what main takes apart for
// --orbel.
Plan orbel_plan(const std::string& self, const std::string& task, const fs::path& out,
                const std::vector<fs::path>& sources) {
    std::vector<std::string> command = {self, "--orbel", task, out.string()};
    for (const auto& source : sources)
        command.push_back(source.string());
    return {command};
}

// One command for each source, as the tool is used in a shell loop, so its start-up time counts
// once a file.
Plan vips_plan(const std::string& task, const fs::path& out, const std::vector<fs::path>& sources) {
    Plan plan;
    // 1600 / 4000 gives "0.400000", which makes 4000 × 3000 into 1600 × 1200.
    const std::string scale = std::to_string(static_cast<double>(kLongestSide) / kWidth);
    for (const auto& source : sources) {
        const std::string in = source.string();
        // The extension is enough to tell, because make_sources gives alpha to the PNGs and not to
        // the JPEGs. For PNG output, a JPEG source needs an opaque band of 255 added; for JPEG
        // output, a PNG source has to be flattened on white, since JPEG has no alpha.
        const bool alpha = source.extension() == ".png";
        // The same outputs as Orbel's: RGBA PNG at zlib level 4.
        if (task == "png" && alpha)
            plan.push_back({"vips", "copy", in, stem_in(out, source, "png") + "[compression=4]"});
        else if (task == "png")
            plan.push_back({"vips", "bandjoin_const", in,
                            stem_in(out, source, "png") + "[compression=4]", "255"});
        else if (task == "jpeg" && alpha)
            plan.push_back({"vips", "flatten", in, stem_in(out, source, "jpg") + "[Q=85]",
                            "--background", "255"});
        else if (task == "jpeg")
            plan.push_back({"vips", "jpegsave", in, stem_in(out, source, "jpg"), "--Q", "85"});
        else
            plan.push_back({"vips", "resize", in, stem_in(out, source, "png") + "[compression=4]",
                            scale, "--kernel", "lanczos3"});
    }
    return plan;
}

// Also one command for each source. Here the operators follow the input name, because ImageMagick
// applies them to the pictures already read.
Plan magick_plan(const std::string& convert, const std::string& task, const fs::path& out,
                 const std::vector<fs::path>& sources) {
    Plan plan;
    // "1600x1600" is a box to fit within, not an exact size: the proportions are kept, so the
    // result is 1600 × 1200.
    const std::string box = std::to_string(kLongestSide) + "x" + std::to_string(kLongestSide);
    for (const auto& source : sources) {
        const std::string in = source.string();
        // PNG32: RGBA like Orbel's outputs; ImageMagick keeps its own compression settings.
        if (task == "png")
            plan.push_back({convert, in, "PNG32:" + stem_in(out, source, "png")});
        else if (task == "jpeg")
            plan.push_back({convert, in, "-background", "white", "-flatten", "-quality", "85",
                            stem_in(out, source, "jpg")});
        else
            plan.push_back({convert, in, "-filter", "Lanczos", "-resize", box,
                            "PNG32:" + stem_in(out, source, "png")});
    }
    return plan;
}

// The child's side: one task through Orbel's engine.
int run_orbel_task(const std::string& task, const fs::path& out, int argc, char** argv) {
    // Here argc counts only the files: main has already taken off the program, the flag, the task
    // and the output folder.
    std::vector<fs::path> files(argv, argv + argc);
    orbel::ItemResult result;
    if (task == "collage") {
        orbel::ConvertOptions options;
        options.output_directory = out;
        result = orbel::run_tool("collage", files, options, {});
    } else if (task == "resize") {
        result = orbel::resize_images(files, kLongestSide, out);
    } else {
        // Any task other than collage, resize and png ends up as JPEG.
        const orbel::FileFormat target =
            task == "png" ? orbel::FileFormat{"png", "PNG", orbel::FileFamily::image}
                          : orbel::FileFormat{"jpg", "JPEG", orbel::FileFamily::image};
        orbel::ConvertOptions options;
        options.output_directory = out;
        // The counterpart of the 85 given to vips and ImageMagick, as a fraction. Changing one
        // without the others would compare different work.
        options.quality = 0.85;
        result = orbel::convert_files(files, target, options);
    }
    // The exit status is how a failure reaches the parent: run_command turns a nonzero one into
    // -1, and run_all then clears ok.
    if (result.failed()) {
        std::fprintf(stderr, "%s\n", result.error->c_str());
        return 1;
    }
    return 0;
}

RunStats best_of(int repetitions, const fs::path& out, const Plan& plan) {
    RunStats best;
    for (int i = 0; i < repetitions; ++i) {
        // The folder is emptied before each repetition, outside the timed part, so every run
        // writes new files. Everything below `out` is deleted, so it must never be a folder that
        // holds the sources.
        fs::remove_all(out);
        fs::create_directories(out);
        const RunStats stats = run_all(plan);
        // The first repetition has to be taken as it is: best.seconds starts at 0, and no run
        // would be faster than that.
        if (i == 0 || stats.seconds < best.seconds)
            best = stats;
        best.peak_kib = std::max(best.peak_kib, stats.peak_kib);
        best.ok = best.ok && stats.ok;
    }
    return best;
}

}  // namespace

// The dozen photographs, through Orbel, vips and ImageMagick.
bool run_small(int repetitions, const std::string& self, const std::string& convert,
               const fs::path& root) {
    std::printf("Generating %d photographs of %d x %d (half JPEG, half PNG with alpha)...\n",
                kCount, kWidth, kHeight);
    // Generated by a child: a child's peak memory starts from its parent's size, so this
    // process stays small and every measured command starts from the same floor.
    if (run_command({self, "--generate", (root / "sources").string()}) < 0)
        return false;
    std::vector<fs::path> sources;
    // The same names, in the same order, as make_sources wrote them.
    for (int i = 0; i < kCount; ++i)
        sources.push_back(root / "sources" /
                          (i % 2 == 0 ? "photo" + std::to_string(i) + ".jpg"
                                      : "cutout" + std::to_string(i) + ".png"));

    std::printf("\n%-8s %10s %10s %10s %12s %12s %10s %10s %10s\n", "task", "orbel s", "vips s",
                "magick s", "orbel/vips", "magick/orbel", "orbel MiB", "vips MiB", "magick MiB");
    bool all_ok = true;
    for (const std::string task : {"png", "jpeg", "resize"}) {
        // Each tool has its own output folder, and the tools run in turn, never side by side, so
        // they don't compete for the processor.
        const RunStats ours =
            best_of(repetitions, root / "orbel", orbel_plan(self, task, root / "orbel", sources));
        const RunStats vips =
            best_of(repetitions, root / "vips", vips_plan(task, root / "vips", sources));
        const RunStats magick = best_of(repetitions, root / "magick",
                                        magick_plan(convert, task, root / "magick", sources));
        all_ok = all_ok && ours.ok && vips.ok && magick.ok;
        // The two ratios run in opposite directions: a low orbel/vips and a high magick/orbel both
        // favour Orbel. With 2 s for Orbel and 10 s for ImageMagick, the second reads 5.00. A row
        // is printed even when a tool failed.
        std::printf("%-8s %10.2f %10.2f %10.2f %12.2f %12.2f %10.0f %10.0f %10.0f\n", task.c_str(),
                    ours.seconds, vips.seconds, magick.seconds, ours.seconds / vips.seconds,
                    magick.seconds / ours.seconds, ours.peak_kib / 1024.0, vips.peak_kib / 1024.0,
                    magick.peak_kib / 1024.0);
    }
    // The goals are printed for the reader and not checked: the returned value tells only whether
    // the commands succeeded.
    std::printf("\nGoals: orbel/vips <= 1.2, magick/orbel >= 3, orbel MiB < magick MiB.\n");
    return all_ok;
}

// Orbel alone on the large inputs: time and peak memory of one run each.
bool run_large(const std::string& self, const fs::path& root) {
    std::printf("\nGenerating %d photographs of %d x %d and one of %d x %d (JPEG)...\n",
                kCollageCount, kCollageSide, kCollageSide, kPanoramaWidth, kPanoramaHeight);
    const fs::path sources = root / "large";
    // A child makes these too, for the same reason as in run_small: building pictures of this size
    // here would raise the floor of every peak measured afterwards.
    if (run_command({self, "--generate-large", sources.string()}) < 0)
        return false;
    std::vector<fs::path> pictures;
    for (int i = 0; i < kCollageCount; ++i)
        pictures.push_back(sources / ("big" + std::to_string(i) + ".jpg"));
    const std::vector<fs::path> panorama = {sources / "panorama.jpg"};
    struct Run {
        const char* label;
        const char* task;
        // A reference, so the vectors named in `runs` must outlive it, as `pictures` and
        // `panorama` do.
        const std::vector<fs::path>& files;
    };
    const Run runs[] = {
        {"collage of 8 x 8000^2", "collage", pictures},
        {"36000x16000 to png", "png", panorama},
        {"36000x16000 resize", "resize", panorama},
    };
    std::printf("\n%-24s %10s %10s\n", "large input", "orbel s", "orbel MiB");
    bool all_ok = true;
    for (const Run& run : runs) {
        // A single repetition, whatever was asked on the command line, since peak memory is the
        // point here and each run is long.
        const RunStats ours =
            best_of(1, root / "orbel", orbel_plan(self, run.task, root / "orbel", run.files));
        all_ok = all_ok && ours.ok;
        std::printf("%-24s %10.2f %10.0f%s\n", run.label, ours.seconds, ours.peak_kib / 1024.0,
                    ours.ok ? "" : "  (failed)");
    }
    std::printf("\nGoal: the peaks stay a few hundred MiB, whatever the pictures' size.\n");
    return all_ok;
}

int main(int argc, char** argv) {
    // The child modes must be recognised before the options are read. Otherwise "--orbel" would
    // pass through atoi as 0, count as one repetition, and each child would start the whole
    // benchmark again.
    if (argc >= 4 && std::string(argv[1]) == "--orbel")
        return run_orbel_task(argv[2], argv[3], argc - 4, argv + 4);

    if (argc == 3 && std::string(argv[1]) == "--generate") {
        make_sources(argv[2]);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--generate-large") {
        make_large_sources(argv[2]);
        return 0;
    }

    int repetitions = 1;
    bool large_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--large-only")
            large_only = true;
        else
            repetitions = std::max(1, std::atoi(argv[i]));
    }
    // The real path of the running binary, so that the children are this same program whatever the
    // current folder or the name it was started by.
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string convert = convert_program();

    const fs::path root =
        fs::temp_directory_path() / ("orbel-bench-images-" + std::to_string(getpid()));
    // With --large-only the left side is already true, so run_small is skipped and counts as
    // passed.
    bool all_ok = large_only || run_small(repetitions, self, convert, root);
    // run_large stands on the left of && so that it still runs after a failure in the small part.
    all_ok = run_large(self, root) && all_ok;
    fs::remove_all(root);
    return all_ok ? 0 : 1;
}
