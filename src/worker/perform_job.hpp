#pragma once
// The worker's whole share of a run: the engine's conversion or tool, exactly as the program
// would call it in-process.

#include "domain/item_result.hpp"
#include "worker/protocol.hpp"

namespace orbel::worker {

// What jobs need and can be had before one arrives, for a spare worker waiting for its job: the
// image library started with its modules. (FFmpeg comes with the job, as the program knows it.)
void prepare_for_jobs();

ItemResult perform_job(const WorkerJob& job);

}  // namespace orbel::worker
