#pragma once
// The worker's whole share of a run: the engine's conversion or tool, exactly as the program
// would call it in-process.

#include "domain/item_result.hpp"
#include "worker/protocol.hpp"

namespace orbel::worker {

ItemResult perform_job(const WorkerJob& job);

}  // namespace orbel::worker
