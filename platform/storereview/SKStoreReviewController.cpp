/*
 * Keeps a process-wide atomic count of review requests, readable from any thread.
 */
#include "SKStoreReviewController.h"

#include <atomic>

namespace {
std::atomic<size_t> requests{0};
}

void SKStoreReviewController::requestReview() {
    ++requests;
}
size_t SKStoreReviewController::requestCount() {
    return requests;
}
