/*
 * Routes a decoded job into the engine: to the file conversion when its item carries a format,
 * otherwise to the tool with the item's id.
 */
#include "worker/perform_job.hpp"

#include "domain/ffmpeg.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/image/images.hpp"
#include "engine/tools/run_tool.hpp"

namespace orbel::worker {

void prepare_for_jobs() {
    ensure_image_library();
}

ItemResult perform_job(const WorkerJob& job) {
    // Comes before both branches, so the engine starts with the job's FFmpeg already noted.
    if (job.ffmpeg)
        remember_ffmpeg(*job.ffmpeg);
    if (job.item.format)
        return convert_files(job.files, *job.item.format, job.options);
    return run_tool(job.item.id, job.files, job.options, job.prompt_values);
}

}  // namespace orbel::worker
