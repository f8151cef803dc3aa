#pragma once

#include <cstddef>

// Asks for a store review. This desktop has no store, so a request is only counted.
class SKStoreReviewController {
  public:
    static void requestReview();
    static size_t requestCount();
};
